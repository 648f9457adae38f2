#pragma once

// The divisibility kernels: what each instruction set computes for one run
// of primes, and which sets a CPU is offered. The driver (trial_division.cpp)
// decides which candidates meet which primes; the kernels only compute one
// run's answer, and the portable ones are the reference for every other set.
//
// For an odd prime p with inverse v modulo 2^k, and an odd candidate c, the
// product x = c * v mod 2^k is exactly c / p when p divides c, and otherwise
// is spread over the whole k-bit range. Each prime carries a bound at least
// as large as every quotient c / p it can meet; x at or below it may mean a
// divisor. In 32 bits with a bound of at most n / p the test is exact: x * p
// is then below 2^32 and equal to c. In 16 bits (primes above 16, candidates
// below 2^20, so every true quotient fits) it is a quick filter whose rare
// false alarms are settled by the exact test. The exact test may also take
// one bound for a whole run: any bound that covers every quotient the run
// meets and keeps bound * p below 2^32 for each of its primes.

#include <cstddef>
#include <cstdint>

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

// Blocks of 32-bit inverses for the exact test, under one bound: at least
// every quotient c / p of a candidate and prime it meets, and bound * p
// below 2^32 for each of its primes. Unused slots hold inverse 1, which an
// odd candidate above the bound never meets.
struct exact_run {
    const std::uint32_t* inverses;
    std::uint32_t bound;
    std::size_t blocks;
};

// Blocks of 16-bit inverses (the low half of the 32-bit ones) and bounds,
// each bound stored as stored_narrow_bound gives it for the kernel set.
struct narrow_run {
    const std::uint16_t* inverses;
    const std::uint16_t* bounds;
    std::size_t blocks;
};

// A block in which some candidate's product came within its prime's bound:
// its index in the run, and bit e set for each lane e where one did.
struct flagged_block {
    std::uint32_t block;
    std::uint32_t lanes;
};

struct kernel_set {
    const char* name;
    // Bit i set when some prime of the run divides candidates[i]; exact, for
    // any of the 16 candidates.
    unsigned (*divided)(const exact_run& run, const std::uint32_t* candidates);
    // Writes, in order, every block in which some candidate's product is
    // within its prime's bound, with those lanes, and gives how many it
    // wrote; it writes at most one entry a block, past that count too.
    std::size_t (*flag_wide)(const wide_run& run, const std::uint32_t* candidates, flagged_block* flagged);
    // The same in 16-bit lanes, for the candidates' low 16 bits.
    std::size_t (*flag_narrow)(const narrow_run& run, const std::uint16_t* candidates, flagged_block* flagged);
    // Primes whose bound is at most this many go in 16-bit lanes with these
    // kernels, where a test costs half; above it, their false alarms would
    // cost more than the wider lanes save. Any value gives the same list
    // (the driver keeps below largest_narrow_bound); with each flagged lane
    // settled on its own, 128 was the fastest of 8 to 128 for every x86-64
    // set, timed on a Zen 5 and in the pipeline models (doc/performance.md).
    std::uint32_t narrow_max_bound = 128;
    // Added to every 16-bit bound stored for these kernels. The AVX2 and
    // SSE4.1 ones, which have no unsigned compare, take 128 and test
    // x <= bound as (bound + 128) - x >= 128: one saturating subtraction,
    // whose sign bit, packed to a byte, is the answer, where a minimum and a
    // compare took two. For that the stored sum must stay below 2^15.
    std::uint16_t narrow_bound_offset = 0;
};

// The largest 16-bit bound these kernels take, and a bound as stored for
// them: at most that, plus their offset. The driver never puts a prime in
// 16-bit lanes whose bound is above the largest.
constexpr std::uint32_t largest_narrow_bound(const kernel_set& kernels) {
    return kernels.narrow_bound_offset == 0 ? 0xffffU : 0x7fffU - kernels.narrow_bound_offset;
}
constexpr std::uint16_t stored_narrow_bound(const kernel_set& kernels, std::uint32_t bound) {
    const std::uint32_t largest = largest_narrow_bound(kernels);
    return static_cast<std::uint16_t>((bound < largest ? bound : largest) + kernels.narrow_bound_offset);
}

// The sets this build holds, each defined in its own file. The x86-64 ones
// are only called on a CPU that reports their extensions; NEON is part of
// every aarch64 CPU.
extern const kernel_set portable_kernels;
#if defined(LIST_PRIMES_X86_KERNELS)
extern const kernel_set sse41_kernels;
extern const kernel_set avx2_kernels;
extern const kernel_set avx512_kernels;
#endif
#if defined(LIST_PRIMES_NEON_KERNELS)
extern const kernel_set neon_kernels;
#endif

// What an x86-64 CPU reports, as plain flags: the extensions some set needs.
struct cpu_features {
    bool sse41 = false;
    bool avx2 = false;
    bool avx512f = false;
    bool avx512bw = false;
};

// What an x86-64 CPU and its operating system answer, as the instructions
// give it: CPUID leaf 1's ECX, leaf 7's EBX (0 where the CPU has no leaf
// 7), and XCR0, the registers the system saves (0 where it enables none).
struct cpuid_answers {
    std::uint32_t leaf1_ecx = 0;
    std::uint32_t leaf7_ebx = 0;
    std::uint64_t xcr0 = 0;
};

// The features a program may use from these answers. An extension counts
// only where the system saves its registers: the AVX state for AVX2, and
// the AVX-512 state besides for AVX-512. `avx512_saved_on_first_use` is
// macOS's way: it turns the AVX-512 state on in XCR0 only once a thread
// first uses it, so the CPU's word alone decides there.
cpu_features features_from(const cpuid_answers& answers, bool avx512_saved_on_first_use);

// Whether this build's system is one that saves the AVX-512 registers on
// their first use (macOS); every other system says so in XCR0.
#if defined(__APPLE__)
inline constexpr bool system_saves_avx512_on_first_use = true;
#else
inline constexpr bool system_saves_avx512_on_first_use = false;
#endif

// Asks this CPU and its operating system; every flag is false where the
// build holds no x86-64 kernels.
cpu_features this_cpu();

// As many sets as this build holds, so a list can hold every one of them.
inline constexpr std::size_t kernel_sets_held = 1
#if defined(LIST_PRIMES_X86_KERNELS)
                                                + 3
#endif
#if defined(LIST_PRIMES_NEON_KERNELS)
                                                + 1
#endif
    ;

// Kernel sets, fastest first; the last is the portable one. Entries past
// `count` are empty (null name and functions), never indeterminate.
struct kernel_list {
    kernel_set sets[kernel_sets_held]{};
    std::size_t count = 0;
    const kernel_set* begin() const { return sets; }
    const kernel_set* end() const { return sets + count; }
};

// The kernel sets a CPU with `features` can run, fastest first, portable
// last. Each set is offered exactly when the CPU has every extension its code
// uses; a set this build does not hold is never offered.
kernel_list offered_kernels(const cpu_features& features);

// offered_kernels(this_cpu()): asked afresh on each call, which is cheap.
kernel_list usable_kernels();
