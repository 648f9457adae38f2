#pragma once

// One round of the list builder's timings at one N: the plain loop, then
// every kernel set this CPU can run, each checked against the plain loop's
// list.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "prime_list/trial_division.hpp"

template <typename Fill>
double seconds_to_fill(std::int32_t n, Fill fill, std::vector<std::int32_t>& table) {
    const auto start = std::chrono::steady_clock::now();
    const prime_table fresh(static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(n), 4)));
    fill(fresh.get(), n);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    table.assign(fresh.get(), fresh.get() + n);
    return took.count();
}

// Appends the plain loop's time to `plain` and each set's to `fast[k]`;
// false, with a message, if a set's list differs from the plain loop's.
inline bool time_round(std::int32_t n, const kernel_list& kernels, std::vector<double>& plain,
                       std::vector<std::vector<double>>& fast) {
    std::vector<std::int32_t> reference, table;
    plain.push_back(seconds_to_fill(n, fill_primes_plain, reference));
    for (std::size_t k = 0; k < kernels.count; ++k) {
        const kernel_set& set = kernels.sets[k];
        fast[k].push_back(seconds_to_fill(
            n, [&set](std::int32_t* t, std::int32_t m) { fill_primes_fast(t, m, set, allocate_zeroed); }, table));
        if (table != reference) {
            std::fprintf(stderr, "%s: a different list from the plain loop's at N = %d\n", set.name, n);
            return false;
        }
    }
    return true;
}
