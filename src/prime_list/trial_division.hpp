#pragma once

// The machinery behind find_primes: the same trial division, done with
// multiply-and-compare tests that the CPU can run many at a time.
//
// An odd c is divisible by an odd p exactly when c * inverse(p) mod 2^32 is at
// most (2^32 - 1) / p, where inverse(p) is p's inverse modulo 2^32. Each prime
// after 2 gets its two constants once, when it is stored, in a scratch area of
// blocks: 16 inverses followed by their 16 limits. Unused slots hold the pair
// (1, 0), which divides nothing, so every block can be tested whole.

#include <cstddef>
#include <cstdint>
#include <span>

#include "prime_list.hpp"

inline constexpr std::size_t block_lanes = 16;
inline constexpr std::size_t block_words = 2 * block_lanes;

// The most candidates one group test takes.
inline constexpr int max_group = 8;

// Bit i set when candidates[i] is divisible by none of the primes in
// `blocks` blocks of `divisors`.
using group_test = unsigned (*)(const std::uint32_t* divisors, std::size_t blocks, const std::uint32_t* candidates,
                                int count);

// True when some prime in `blocks` blocks of `divisors` divides `candidate`;
// stops at the first block that holds a divisor.
using single_test = bool (*)(const std::uint32_t* divisors, std::size_t blocks, std::uint32_t candidate);

struct test_path {
    const char* name;
    single_test single;
    group_test group;
};

// Every path this build holds that this CPU can run, fastest first; the last
// is the portable one.
std::span<const test_path> usable_paths();

// The straightforward loop: each odd candidate divided by every stored prime
// until one divides it. `table` holds n zeros on entry.
void fill_primes_plain(std::int32_t* table, std::int32_t n);

// The same list by `path`. False, with `table` untouched, when its scratch
// area cannot be had from `allocate`.
bool fill_primes_fast(std::int32_t* table, std::int32_t n, const test_path& path, table_allocator allocate);

// Portable tests, built by any compiler.
unsigned group_test_portable(const std::uint32_t* divisors, std::size_t blocks, const std::uint32_t* candidates,
                             int count);
bool single_test_portable(const std::uint32_t* divisors, std::size_t blocks, std::uint32_t candidate);

#if defined(LIST_PRIMES_X86_KERNELS)
unsigned group_test_avx2(const std::uint32_t* divisors, std::size_t blocks, const std::uint32_t* candidates, int count);
bool single_test_avx2(const std::uint32_t* divisors, std::size_t blocks, std::uint32_t candidate);
unsigned group_test_avx512(const std::uint32_t* divisors, std::size_t blocks, const std::uint32_t* candidates,
                           int count);
bool single_test_avx512(const std::uint32_t* divisors, std::size_t blocks, std::uint32_t candidate);
bool cpu_has_avx2();
bool cpu_has_avx512();
#endif
