#pragma once

// The machinery behind find_primes: the same trial division, done with
// multiply-and-compare tests that the CPU can run many at a time.
//
// For an odd prime p with inverse v modulo 2^k, and an odd candidate c, the
// product x = c * v mod 2^k is exactly c / p when p divides c, and otherwise
// is spread over the whole k-bit range. Each prime carries a bound at least
// as large as every quotient c / p it can meet; x at or below it may mean a
// divisor. In 32 bits with a bound of at most n / p the test is exact: x * p
// is then below 2^32 and equal to c. In 16 bits (primes above 16, candidates
// below 2^20, so every true quotient fits) it is a quick filter whose rare
// false alarms are settled by the exact test.
//
// The driver (trial_division.cpp) orders candidates and primes; the kernels
// below only compute one run's answer, and the portable ones are the
// reference for what each instruction set's version computes.

#include <cstddef>
#include <cstdint>

#include "prime_list.hpp"

// Primes per block: 16 in 32-bit lanes, 32 in 16-bit lanes, both one 64-byte
// line. Unused slots hold inverse 1 and bound 0, which no odd c can meet.
inline constexpr std::size_t wide_lanes = 16;
inline constexpr std::size_t narrow_lanes = 32;

// Candidates per kernel call; a short last group is padded by the driver.
inline constexpr std::size_t group_size = 16;

// Blocks of 32-bit inverses, each prime with its own bound.
struct wide_run {
    const std::uint32_t* inverses;
    const std::uint32_t* bounds;
    std::size_t blocks;
};

// Blocks of 16-bit inverses (the low half of the 32-bit ones) and bounds.
struct narrow_run {
    const std::uint16_t* inverses;
    const std::uint16_t* bounds;
    std::size_t blocks;
};

struct kernel_set {
    const char* name;
    // Bit i set when some prime of the run divides candidates[i]; exact, for
    // any of the 16 candidates.
    unsigned (*divided)(const wide_run& run, const std::uint32_t* candidates);
    // Writes, in order, the index of every block in which some candidate's
    // product is within its prime's bound, and gives how many it wrote.
    std::size_t (*flag_wide)(const wide_run& run, const std::uint32_t* candidates, std::uint32_t* flagged);
    // The same in 16-bit lanes, for the candidates' low 16 bits.
    std::size_t (*flag_narrow)(const narrow_run& run, const std::uint16_t* candidates, std::uint32_t* flagged);
};

// Every kernel set this build holds that this CPU can run, fastest first; the
// last is the portable one. Asked of the CPU afresh on each call, which is
// cheap.
struct kernel_list {
    kernel_set sets[3];
    std::size_t count = 0;
    const kernel_set* begin() const { return sets; }
    const kernel_set* end() const { return sets + count; }
};
kernel_list usable_kernels();

// The straightforward loop: each odd candidate divided by every stored prime
// until one divides it. `table` holds n zeros on entry.
void fill_primes_plain(std::int32_t* table, std::int32_t n);

// The same list with `kernels`. False, with `table` untouched, when the
// scratch area cannot be had from `allocate`.
bool fill_primes_fast(std::int32_t* table, std::int32_t n, const kernel_set& kernels, table_allocator allocate);

// The limit the bounds are computed for while the largest candidate of a
// group is `largest`: at least `largest`, at most `n`, and growing in steps
// so that bounds are refreshed only a few dozen times in a run.
std::uint32_t bound_limit(std::uint32_t largest, std::uint32_t n);

unsigned divided_portable(const wide_run& run, const std::uint32_t* candidates);
std::size_t flag_wide_portable(const wide_run& run, const std::uint32_t* candidates, std::uint32_t* flagged);
std::size_t flag_narrow_portable(const narrow_run& run, const std::uint16_t* candidates, std::uint32_t* flagged);

#if defined(LIST_PRIMES_X86_KERNELS)
unsigned divided_avx2(const wide_run& run, const std::uint32_t* candidates);
std::size_t flag_wide_avx2(const wide_run& run, const std::uint32_t* candidates, std::uint32_t* flagged);
std::size_t flag_narrow_avx2(const narrow_run& run, const std::uint16_t* candidates, std::uint32_t* flagged);
unsigned divided_avx512(const wide_run& run, const std::uint32_t* candidates);
std::size_t flag_wide_avx512(const wide_run& run, const std::uint32_t* candidates, std::uint32_t* flagged);
std::size_t flag_narrow_avx512(const narrow_run& run, const std::uint16_t* candidates, std::uint32_t* flagged);
bool cpu_has_avx2();
bool cpu_has_avx512();
#endif
