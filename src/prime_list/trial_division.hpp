#pragma once

// The machinery behind find_primes: the same trial division, done with
// multiply-and-compare tests that the CPU can run many at a time.
//
// For an odd prime p with inverse v modulo 2^32, and an odd candidate c, the
// product x = c * v mod 2^32 is exactly c / p when p divides c, and otherwise
// is spread over the whole 32-bit range. So a lane whose x is at most
// `bound`, the largest quotient possible (n over the smallest prime tested),
// may hold a divisor; such lanes are rare and are settled exactly one by one.
// The inverses are stored once per prime, in blocks of 16; an unused slot
// holds 1, for which x = c, above any bound.

#include <cstddef>
#include <cstdint>

#include "prime_list.hpp"

inline constexpr std::size_t block_lanes = 16;

// The most candidates one group test takes.
inline constexpr int max_group = 16;

// What one test sees: `blocks` blocks of inverses, the odd primes they belong
// to (in the same order), and the bound on a quotient.
struct divisor_run {
    const std::uint32_t* inverses;
    const std::int32_t* primes;
    std::size_t blocks;
    std::uint32_t bound;
};

// Bit i set when no prime of the run divides candidates[i].
using group_test = unsigned (*)(const divisor_run& run, const std::uint32_t* candidates, int count);

// True when some prime of the run divides the candidate; stops at the first
// block that holds a divisor.
using single_test = bool (*)(const divisor_run& run, std::uint32_t candidate);

struct test_path {
    const char* name;
    single_test single;
    group_test group;
};

// Every path this build holds that this CPU can run, fastest first; the last
// is the portable one. Asked of the CPU afresh on each call, which is cheap.
struct path_list {
    test_path paths[3];
    std::size_t count = 0;
    const test_path* begin() const { return paths; }
    const test_path* end() const { return paths + count; }
};
path_list usable_paths();

// The straightforward loop: each odd candidate divided by every stored prime
// until one divides it. `table` holds n zeros on entry.
void fill_primes_plain(std::int32_t* table, std::int32_t n);

// The same list by `path`. False, with `table` untouched, when its scratch
// area cannot be had from `allocate`.
bool fill_primes_fast(std::int32_t* table, std::int32_t n, const test_path& path, table_allocator allocate);

// Settles the given lanes of one block (bit i for lane i, by default all):
// true when one of them holds a real divisor of `candidate`.
bool block_has_divisor(const divisor_run& run, std::size_t block, std::uint32_t candidate, unsigned lanes = 0xffff);

// Portable tests, built by any compiler.
unsigned group_test_portable(const divisor_run& run, const std::uint32_t* candidates, int count);
bool single_test_portable(const divisor_run& run, std::uint32_t candidate);

#if defined(LIST_PRIMES_X86_KERNELS)
unsigned group_test_avx2(const divisor_run& run, const std::uint32_t* candidates, int count);
bool single_test_avx2(const divisor_run& run, std::uint32_t candidate);
unsigned group_test_avx512(const divisor_run& run, const std::uint32_t* candidates, int count);
bool single_test_avx512(const divisor_run& run, std::uint32_t candidate);
bool cpu_has_avx2();
bool cpu_has_avx512();
#endif
