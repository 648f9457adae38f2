// The bound that sends primes to 16-bit lanes, measured: for every kernel set
// this CPU can run and each bound, the list at N with that set, in rounds
// that take the sets and bounds in turn so noise falls on all alike; the
// thread's CPU time, medians, against bound 16; and what the
// driver asked of the kernels: wide and narrow blocks tested, blocks
// flagged, and the flagged lanes settled.
//
//   narrow_bound_timing [N [rounds]]            (default: 1000000 11)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "prime_list/trial_division.hpp"
#include "timing.hpp"
#include "work_counts.hpp"

namespace {

constexpr std::uint32_t bounds[] = {8, 16, 32, 64, 128};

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
        "| set | bound | ms | against bound 16 | wide blocks | narrow blocks | wide alarms | narrow alarms | lanes "
        "settled |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (std::size_t s = 0; s < sets.count; ++s) {
        const double at16 = median(seconds[s * count + 1]);  // bounds[1]
        for (std::size_t b = 0; b < count; ++b) {
            kernel_set kernels = sets.sets[s];
            kernels.narrow_max_bound = bounds[b];
            const kernel_work w = work_of(kernels, n);
            const double ms = median(seconds[s * count + b]) * 1e3;
            std::printf("| %s | %u | %.1f | %.3f | %zu | %zu | %zu | %zu | %zu |\n", sets.sets[s].name, bounds[b], ms,
                        ms / (at16 * 1e3), w.wide_blocks, w.narrow_blocks, w.wide_alarms, w.narrow_alarms, w.lanes);
        }
    }
    return 0;
}
