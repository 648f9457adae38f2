// The bound that sends primes to 16-bit lanes, measured: for every kernel set
// this CPU can run and each bound, the list at N with that set, in rounds
// that take the sets and bounds in turn so noise falls on all alike; the
// thread's CPU time, medians, against bound 16; and what the
// driver asked of the kernels: wide and narrow blocks tested, false alarms
// settled.
//
//   narrow_bound_timing [N [rounds]]            (default: 1000000 11)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "prime_list/trial_division.hpp"
#include "timing.hpp"

namespace {

constexpr std::uint32_t bounds[] = {8, 16, 32, 64, 128};

struct work {
    std::size_t wide_blocks = 0, narrow_blocks = 0, wide_alarms = 0, narrow_alarms = 0;
};
work g_work;
kernel_set g_real;

std::size_t counted_wide(const wide_run& run, const std::uint32_t* candidates, flagged_block* flagged) {
    g_work.wide_blocks += run.blocks;
    const std::size_t alarms = g_real.flag_wide(run, candidates, flagged);
    g_work.wide_alarms += alarms;
    return alarms;
}
std::size_t counted_narrow(const narrow_run& run, const std::uint16_t* candidates, flagged_block* flagged) {
    g_work.narrow_blocks += run.blocks;
    const std::size_t alarms = g_real.flag_narrow(run, candidates, flagged);
    g_work.narrow_alarms += alarms;
    return alarms;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int32_t n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
    if (n < 2 || n > 1000000 || rounds < 1) {
        std::fprintf(stderr, "usage: narrow_bound_timing [N (2 to 1000000) [rounds]]\n");
        return 2;
    }
    const kernel_list sets = usable_kernels();
    constexpr std::size_t count = sizeof bounds / sizeof bounds[0];
    std::vector<std::vector<double>> seconds(sets.count * count);
    std::vector<std::int32_t> table(static_cast<std::size_t>(n));
    for (int r = 0; r < rounds; ++r) {
        // Each round starts one step further on, so no pair keeps its order.
        for (std::size_t step = 0; step < seconds.size(); ++step) {
            const std::size_t i = (step + static_cast<std::size_t>(r)) % seconds.size();
            kernel_set kernels = sets.sets[i / count];
            kernels.narrow_max_bound = bounds[i % count];
            std::fill(table.begin(), table.end(), 0);
            const double start = thread_seconds();
            fill_primes_fast(table.data(), n, kernels, allocate_zeroed);
            seconds[i].push_back(thread_seconds() - start);
        }
    }
    std::printf("N=%d, thread CPU time, median of %d rounds\n", n, rounds);
    std::printf(
        "| set | bound | ms | against bound 16 | wide blocks | narrow blocks | wide alarms | narrow alarms |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (std::size_t s = 0; s < sets.count; ++s) {
        const double at16 = median(seconds[s * count + 1]);  // bounds[1]
        for (std::size_t b = 0; b < count; ++b) {
            g_real = sets.sets[s];
            g_real.narrow_max_bound = bounds[b];
            const kernel_set counted{g_real.name, g_real.divided, counted_wide, counted_narrow, bounds[b]};
            g_work = {};
            std::fill(table.begin(), table.end(), 0);
            fill_primes_fast(table.data(), n, counted, allocate_zeroed);
            const double ms = median(seconds[s * count + b]) * 1e3;
            std::printf("| %s | %u | %.1f | %.3f | %zu | %zu | %zu | %zu |\n", sets.sets[s].name, bounds[b], ms,
                        ms / (at16 * 1e3), g_work.wide_blocks, g_work.narrow_blocks, g_work.wide_alarms,
                        g_work.narrow_alarms);
        }
    }
    return 0;
}
