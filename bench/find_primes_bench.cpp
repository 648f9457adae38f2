// Times the list builder on every divisibility path this CPU can run against
// the straightforward loop, side by side in one run, and prints the ratios.
//
//   build/bench/bench/find_primes_bench [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "prime_list/trial_division.hpp"

namespace {

constexpr std::int32_t limits[] = {10'000, 100'000, 1'000'000};

std::string name_of(const char* path, std::int32_t n) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/%d", path, n);
    return name;
}

// The whole job as find_primes does it: the zero-filled table, then the list.
template <typename Fill>
void run(benchmark::State& state, Fill fill) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        const prime_table table(static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(n), 4)));
        fill(table.get(), n);
        benchmark::DoNotOptimize(table[0]);
    }
}

void register_all(const kernel_list& paths) {
    for (const std::int32_t n : limits) {
        benchmark::RegisterBenchmark("plain", [](benchmark::State& s) { run(s, fill_primes_plain); })
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        for (const kernel_set& path : paths) {
            benchmark::RegisterBenchmark(
                path.name,
                [&path](benchmark::State& s) {
                    run(s, [&path](std::int32_t* t, std::int32_t k) { fill_primes_fast(t, k, path, allocate_zeroed); });
                })
                ->Arg(n)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

// Collects each benchmark's real time (the median when repeated) so the
// ratios can be printed once everything has run.
struct ratio_reporter : benchmark::ConsoleReporter {
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool repeated = r.repetitions > 1;
            if (repeated && r.aggregate_name != "median") continue;
            if (!repeated && r.run_type != Run::RT_Iteration) continue;
            seconds[r.run_name.str()] = r.GetAdjustedRealTime();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const kernel_list paths = usable_kernels();  // outlives every registered benchmark
    register_all(paths);
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nspeed-up over the plain loop (same run, %s):\n", "median where repeated");
    for (const std::int32_t n : limits) {
        const auto plain = reporter.seconds.find(name_of("plain", n));
        if (plain == reporter.seconds.end()) continue;
        for (const kernel_set& path : paths) {
            const auto fast = reporter.seconds.find(name_of(path.name, n));
            if (fast != reporter.seconds.end())
                std::printf("  N=%-8d %-9s %7.1fx\n", n, path.name, plain->second / fast->second);
        }
    }
    benchmark::Shutdown();
}
