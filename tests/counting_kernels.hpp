#pragma once

// Kernel sets that count their calls and pass each on to the set they wrap,
// to see which set a caller runs and how often it calls each kernel.

#include <cstddef>
#include <utility>

#include "prime_list/kernels/kernels.hpp"

struct kernel_calls {
    std::size_t divided = 0, flag_wide = 0, flag_narrow = 0;
    // The blocks the flagging kernels were handed, over all their calls.
    std::size_t wide_blocks = 0, narrow_blocks = 0;
};

// One slot per place in a kernel list: what slot K wraps, and its calls.
inline kernel_set g_wrapped[kernel_sets_held];
inline kernel_calls g_calls[kernel_sets_held];

template <std::size_t K>
unsigned counted_divided(const exact_run& run, const std::uint32_t* candidates) {
    ++g_calls[K].divided;
    return g_wrapped[K].divided(run, candidates);
}

template <std::size_t K>
std::size_t counted_flag_wide(const wide_run& run, const std::uint32_t* candidates, flagged_block* flagged) {
    ++g_calls[K].flag_wide;
    g_calls[K].wide_blocks += run.blocks;
    return g_wrapped[K].flag_wide(run, candidates, flagged);
}

template <std::size_t K>
std::size_t counted_flag_narrow(const narrow_run& run, const std::uint16_t* candidates, flagged_block* flagged) {
    ++g_calls[K].flag_narrow;
    g_calls[K].narrow_blocks += run.blocks;
    return g_wrapped[K].flag_narrow(run, candidates, flagged);
}

// `real`, counted in slot K from zero.
template <std::size_t K = 0>
kernel_set counting(const kernel_set& real) {
    g_wrapped[K] = real;
    g_calls[K] = {};
    return {real.name,
            counted_divided<K>,
            counted_flag_wide<K>,
            counted_flag_narrow<K>,
            real.narrow_max_bound,
            real.narrow_bound_offset};
}

// Every set of `list` counted in the slot of its place.
template <std::size_t... K>
kernel_list counting_list(const kernel_list& list, std::index_sequence<K...> /*slots*/) {
    kernel_list counted = list;
    ((K < list.count ? void(counted.sets[K] = counting<K>(list.sets[K])) : void()), ...);
    return counted;
}
inline kernel_list counting_list(const kernel_list& list) {
    return counting_list(list, std::make_index_sequence<kernel_sets_held>{});
}
