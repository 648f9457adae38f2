#pragma once

// What the driver asks of the kernels while it builds one list: blocks
// handed to each flagging kernel, the blocks and lanes they flagged.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "prime_list/trial_division.hpp"

// The alarm fields count flagged blocks; lanes sums the flagged lanes of both widths.
struct kernel_work {
    std::size_t wide_blocks = 0, narrow_blocks = 0, wide_alarms = 0, narrow_alarms = 0, lanes = 0;
};

namespace work_counts {
inline kernel_work g_work;
inline kernel_set g_real;

inline std::size_t count_lanes(const flagged_block* flagged, std::size_t alarms) {
    std::size_t lanes = 0;
    // One flagged block can hold several lanes: a mask of 0b101 adds 2 here but 1 to the alarms.
    for (std::size_t k = 0; k < alarms; ++k) lanes += static_cast<std::size_t>(std::popcount(flagged[k].lanes));
    return lanes;
}
template <typename Run, typename Lane>
std::size_t counted(std::size_t (*kernel)(const Run&, const Lane*, flagged_block*), std::size_t& blocks,
                    std::size_t& alarms, const Run& run, const Lane* candidates, flagged_block* flagged) {
    // Adds the whole run's length, whether or not anything in it is flagged.
    blocks += run.blocks;
    const std::size_t flagged_count = kernel(run, candidates, flagged);
    alarms += flagged_count;
    // Must follow the kernel call, which returns how many entries of flagged to read.
    g_work.lanes += count_lanes(flagged, flagged_count);
    return flagged_count;
}
inline std::size_t counted_wide(const wide_run& run, const std::uint32_t* candidates, flagged_block* flagged) {
    return counted(g_real.flag_wide, g_work.wide_blocks, g_work.wide_alarms, run, candidates, flagged);
}
inline std::size_t counted_narrow(const narrow_run& run, const std::uint16_t* candidates, flagged_block* flagged) {
    return counted(g_real.flag_narrow, g_work.narrow_blocks, g_work.narrow_alarms, run, candidates, flagged);
}
}  // namespace work_counts

// The work of the list for n with `kernels`, counted on one run.
inline kernel_work work_of(const kernel_set& kernels, std::int32_t n) {
    work_counts::g_real = kernels;
    work_counts::g_work = {};
    // The bound and offset are passed on unchanged, so the counts reflect the caller's narrow
    // settings.
    const kernel_set counted{kernels.name,
                             kernels.divided,
                             work_counts::counted_wide,
                             work_counts::counted_narrow,
                             kernels.narrow_max_bound,
                             kernels.narrow_bound_offset};
    std::vector<std::int32_t> table(static_cast<std::size_t>(n));
    fill_primes_fast(table.data(), n, counted, allocate_zeroed);
    return work_counts::g_work;
}
