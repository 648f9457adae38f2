// What one block of each flagging loop costs on this CPU, in cycles: every
// kernel set this CPU can run, over a run of 2,048 blocks that raises no
// alarm (as most blocks in a real run), medians of repeated passes, with the
// clock read from a chain of dependent additions (one a cycle). Compare with
// the multiply limits of bench/kernel-model for this core.
//
//   block_timing [passes]                       (default: 201)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "prime_list/kernels/kernels.hpp"
#include "timing.hpp"

namespace {

constexpr std::size_t blocks = 2048;

// Cycles per second, from additions that each wait for the one before.
double cycles_per_second() {
#if defined(__x86_64__)
    constexpr long additions = 200000000;
    std::vector<double> rates;
    for (int r = 0; r < 5; ++r) {
        long counter = additions, sum = 0, step = 1;
        const double start = thread_seconds();
        // Register operands: some cores fold additions of an immediate at
        // rename, with no latency to wait for.
        asm volatile("1: add %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\tsub $4, %1\n\tjnz 1b"
                     : "+r"(sum), "+r"(counter)
                     : "r"(step));
        rates.push_back(static_cast<double>(additions) / (thread_seconds() - start));
    }
    return median(rates);
#else
    return 0;
#endif
}

// A run that no candidate meets: odd inverses, every bound 0.
template <typename Lane>
struct quiet_run {
    std::vector<Lane> inverses, bounds;
    explicit quiet_run(std::size_t lanes) : inverses(blocks * lanes + 64), bounds(blocks * lanes + 64) {
        std::uint32_t x = 12345;
        for (Lane& v : inverses) v = static_cast<Lane>((x = x * 1103515245U + 12345U) | 1U);
    }
    // Every block on a 64-byte line, as the driver lays them out.
    const Lane* at(const std::vector<Lane>& v) const {
        const auto address = reinterpret_cast<std::uintptr_t>(v.data());
        return v.data() + (64 - address % 64) % 64 / sizeof(Lane);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::atoi(argv[1]) : 201;
    if (passes < 1) {
        std::fprintf(stderr, "usage: block_timing [passes]\n");
        return 2;
    }
    const double hz = cycles_per_second();
    const quiet_run<std::uint32_t> wide(wide_lanes);
    const quiet_run<std::uint16_t> narrow(narrow_lanes);
    std::uint32_t candidates[group_size];
    std::uint16_t candidates16[group_size];
    for (std::size_t i = 0; i < group_size; ++i) {
        candidates[i] = 999001 + 2 * static_cast<std::uint32_t>(i);
        candidates16[i] = static_cast<std::uint16_t>(candidates[i]);
    }
    std::vector<std::uint32_t> flagged(blocks);
    std::printf("clock: %.2f GHz, from dependent additions\n", hz / 1e9);
    std::printf("| set | narrow block, cycles | wide block, cycles |\n|---|---|---|\n");
    for (const kernel_set& kernels : usable_kernels()) {
        const narrow_run n{narrow.at(narrow.inverses), narrow.at(narrow.bounds), blocks};
        const wide_run w{wide.at(wide.inverses), wide.at(wide.bounds), blocks};
        std::vector<double> narrow_s, wide_s;
        std::size_t alarms = 0;
        for (int p = 0; p < passes; ++p) {
            double start = thread_seconds();
            alarms += kernels.flag_narrow(n, candidates16, flagged.data());
            narrow_s.push_back(thread_seconds() - start);
            start = thread_seconds();
            alarms += kernels.flag_wide(w, candidates, flagged.data());
            wide_s.push_back(thread_seconds() - start);
        }
        if (alarms != 0) std::fprintf(stderr, "%s: %zu alarms in a quiet run\n", kernels.name, alarms);
        std::printf("| %s | %.1f | %.1f |\n", kernels.name, median(narrow_s) * hz / blocks,
                    median(wide_s) * hz / blocks);
    }
    return 0;
}
