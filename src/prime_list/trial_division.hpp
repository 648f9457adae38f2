#pragma once

// The machinery behind find_primes: the same trial division, done with the
// multiply-and-compare tests of the kernels (kernels/kernels.hpp), which the
// CPU can run many at a time. The driver (trial_division.cpp) orders
// candidates and primes, in the stages below.

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.hpp"
#include "prime_list.hpp"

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

// The stages of fill_primes_fast, open to tests.

// Below this the plain loop builds the list: there its divisions cost less
// than the scratch area the division-free test needs.
inline constexpr std::uint32_t first_stage_start = 40;

// Below this, candidates are tested one at a time against every stored prime.
// From here on they go in groups: by now the filter primes are all stored,
// and the square of every later candidate exceeds 1,000,000, so no member of
// a group can be divided by a prime found in the same group and each group
// needs only the primes stored before it.
inline constexpr std::uint32_t group_start = 2049;

// The smallest odd primes, which every candidate meets first, 16 neighbouring
// candidates at a time. Up to 1,000,000 every composite stops among them:
// its smallest prime factor is at most its square root, so at most 997, and
// the filter's primes reach 1,621. The groups therefore see only primes,
// which have to meet every stored prime; the group stage finds a divisor
// only where a test feeds it composites. The first step of the filter takes
// the odd primes up to 137.
inline constexpr std::size_t filter_primes = 256;
inline constexpr std::size_t first_filter_primes = 32;

// What the kernels read, one slot per odd prime (slot 0 holds 3). Every
// array starts on a 64-byte line, so every block is one line.
struct scratch {
    std::uint32_t* inverses32;
    std::uint32_t* bounds32;
    std::uint16_t* inverses16;
    std::uint16_t* bounds16;
    std::uint32_t* reciprocals;  // ceil(2^32 / p), for bounds without division
    flagged_block* flagged;      // one entry per wide block, at most
};

// The scratch area for the primes up to n: byte offsets of its arrays from
// a 64-byte line, and its size.
struct scratch_layout {
    std::size_t slots;
    std::size_t inverses32, bounds32, inverses16, bounds16, reciprocals, flagged;
    std::size_t size;
};
scratch_layout layout_for(std::uint32_t n);

// Sixteen candidates gathered for one kernel call.
struct candidate_batch {
    std::uint32_t members[group_size];
    std::size_t count = 0;
};

// What the stages share while the list for n is built.
struct trial_state {
    std::int32_t* table = nullptr;  // the list: 2, then every odd prime stored
    std::uint32_t n = 0;
    const kernel_set* kernels = nullptr;
    scratch s{};
    std::size_t count = 0;                    // odd primes stored
    std::uint32_t limit = 0;                  // what the bounds past the filter cover
    std::size_t narrow_from = filter_primes;  // the first prime in 16-bit lanes
    candidate_batch waiting;                  // through the first filter step
    candidate_batch group;                    // through the whole filter
};

// A state for n >= first_stage_start on a scratch area laid out at `area`
// (any address; it is aligned within `room` bytes), or false when `room` is
// too small. No prime is stored yet.
bool open_state(trial_state& state, std::int32_t* table, std::uint32_t n, const kernel_set& kernels, void* area,
                std::size_t room);

// Stores the odd prime p: in the list, and its inverses and bounds.
void store_prime(trial_state& state, std::uint32_t p);

// Refreshes the bounds past the filter for the limit that covers `largest`,
// and moves out of 16-bit lanes, into 32-bit ones, the primes whose bounds
// now exceed 16: the 16-bit region starts further on after every raise.
void raise_limit(trial_state& state, std::uint32_t largest);

// The group stage: bit i set when some odd prime stored past the filter
// divides group[i]. Every member is at most state.limit.
unsigned divided_in_group(const trial_state& state, const std::uint32_t (&group)[group_size]);
