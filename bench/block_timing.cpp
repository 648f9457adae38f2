// What one block of each flagging loop costs on this CPU, in cycles: every
// kernel set this CPU can run, over a run of 2,048 blocks that raises no
// alarm (as most blocks in a real run), medians of repeated readings, with
// the clock read from a chain of dependent additions (one a cycle). Each
// reading times as many passes over the run as keep the CPU-time clock's own
// cost, measured first, under 1% of it: on a virtual machine one reading of
// that clock can cost as much as a fifth of a pass. Compare with the multiply
// limits of bench/kernel-model for this core.
//
//   block_timing [readings]                     (default: 201)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "prime_list/kernels/kernels.hpp"
#include "timing.hpp"

namespace {

constexpr std::size_t blocks = 2048;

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
    const int readings = argc > 1 ? std::atoi(argv[1]) : 201;
    if (readings < 1) {
        std::fprintf(stderr, "usage: block_timing [readings]\n");
        return 2;
    }
    const double hz = cycles_per_second();
    const double cost = clock_cost();
    const quiet_run<std::uint32_t> wide(wide_lanes);
    const quiet_run<std::uint16_t> narrow(narrow_lanes);
    std::uint32_t candidates[group_size];
    std::uint16_t candidates16[group_size];
    for (std::size_t i = 0; i < group_size; ++i) {
        candidates[i] = 999001 + 2 * static_cast<std::uint32_t>(i);
        candidates16[i] = static_cast<std::uint16_t>(candidates[i]);
    }
    std::vector<flagged_block> flagged(blocks);
    std::printf("clock: %.2f GHz, from dependent additions; one reading of the CPU-time clock: %.2f us\n", hz / 1e9,
                cost * 1e6);
    std::printf(
        "| set | narrow block, cycles | passes a reading | wide block, cycles | passes a reading |\n"
        "|---|---|---|---|---|\n");
    for (const kernel_set& kernels : usable_kernels()) {
        const narrow_run n{narrow.at(narrow.inverses), narrow.at(narrow.bounds), blocks};
        const wide_run w{wide.at(wide.inverses), wide.at(wide.bounds), blocks};
        std::size_t alarms = 0;
        const auto narrow_pass = [&] { alarms += kernels.flag_narrow(n, candidates16, flagged.data()); };
        const auto wide_pass = [&] { alarms += kernels.flag_wide(w, candidates, flagged.data()); };
        const int narrow_passes = passes_per_reading(narrow_pass, cost);
        const int wide_passes = passes_per_reading(wide_pass, cost);
        const double narrow_s = seconds_per_pass(narrow_pass, narrow_passes, readings);
        const double wide_s = seconds_per_pass(wide_pass, wide_passes, readings);
        if (alarms != 0) std::fprintf(stderr, "%s: %zu alarms in a quiet run\n", kernels.name, alarms);
        std::printf("| %s | %.1f | %d | %.1f | %d |\n", kernels.name, narrow_s * hz / blocks, narrow_passes,
                    wide_s * hz / blocks, wide_passes);
    }
    return 0;
}
