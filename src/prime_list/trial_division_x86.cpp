// AVX2 and AVX-512 versions of the divisibility tests. Each function carries
// its own target attribute, so this file builds for the baseline CPU and the
// caller only runs what the CPU reports it can.

#include <immintrin.h>

// GCC 12's AVX-512 min intrinsics start from an undefined vector on purpose,
// which its own flow analysis then reports as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "trial_division.hpp"

#define TARGET_AVX2 __attribute__((target("avx2")))
#define TARGET_AVX512 __attribute__((target("avx512f")))

namespace {

// Every group is tested whole: max_group candidates at once.
constexpr auto width = static_cast<std::size_t>(max_group);

// Bit i set when candidates[i] has a real divisor in `block`; only called for
// the rare blocks where some product fell within the bound.
unsigned settle_block(const divisor_run& run, std::size_t block, const std::uint32_t* candidates, std::size_t count) {
    unsigned divided = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (block_has_divisor(run, block, candidates[i])) divided |= 1U << i;
    return divided;
}

// Bit i set when lane i of x is at most the bound.
TARGET_AVX2 inline unsigned within_bound_avx2(__m256i x, __m256i bound) {
    const __m256i within = _mm256_cmpeq_epi32(_mm256_min_epu32(x, bound), x);
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(within)));
}

// A full group against one block at a time; the smallest product over all of
// them tells whether the block needs a closer look.
TARGET_AVX2 unsigned group_avx2(const divisor_run& run, const std::uint32_t* candidates) {
    __m256i c[width];
    for (std::size_t i = 0; i < width; ++i) c[i] = _mm256_set1_epi32(static_cast<int>(candidates[i]));
    const __m256i bound = _mm256_set1_epi32(static_cast<int>(run.bound));
    unsigned divided = 0;
    for (std::size_t b = 0; b < run.blocks; ++b) {
        const auto* block = reinterpret_cast<const __m256i*>(run.inverses + b * block_lanes);
        const __m256i low = _mm256_load_si256(block);
        const __m256i high = _mm256_load_si256(block + 1);
        __m256i smallest = _mm256_min_epu32(_mm256_mullo_epi32(c[0], low), _mm256_mullo_epi32(c[0], high));
        for (std::size_t i = 1; i < width; ++i)
            smallest = _mm256_min_epu32(
                smallest, _mm256_min_epu32(_mm256_mullo_epi32(c[i], low), _mm256_mullo_epi32(c[i], high)));
        if (within_bound_avx2(smallest, bound) != 0) [[unlikely]]
            divided |= settle_block(run, b, candidates, width);
    }
    return ~divided & ((1U << width) - 1U);
}

TARGET_AVX512 unsigned group_avx512(const divisor_run& run, const std::uint32_t* candidates) {
    __m512i c[width];
    for (std::size_t i = 0; i < width; ++i) c[i] = _mm512_set1_epi32(static_cast<int>(candidates[i]));
    const __m512i bound = _mm512_set1_epi32(static_cast<int>(run.bound));
    unsigned divided = 0;
    for (std::size_t b = 0; b < run.blocks; ++b) {
        const __m512i inverse = _mm512_load_si512(run.inverses + b * block_lanes);
        __m512i smallest = _mm512_mullo_epi32(c[0], inverse);
        for (std::size_t i = 1; i < width; ++i)
            smallest = _mm512_min_epu32(smallest, _mm512_mullo_epi32(c[i], inverse));
        if (_mm512_cmple_epu32_mask(smallest, bound) != 0) [[unlikely]]
            divided |= settle_block(run, b, candidates, width);
    }
    return ~divided & ((1U << width) - 1U);
}

// Runs a full-group kernel on any count up to max_group: a short group is
// padded with copies of its last member, whose answers are then dropped.
template <unsigned (*kernel)(const divisor_run&, const std::uint32_t*)>
unsigned padded(const divisor_run& run, const std::uint32_t* candidates, int count) {
    const auto total = static_cast<std::size_t>(count);
    std::uint32_t group[width];
    for (std::size_t i = 0; i < width; ++i) group[i] = candidates[i < total ? i : total - 1];
    return kernel(run, group) & ((1U << total) - 1U);
}

}  // namespace

TARGET_AVX2 bool single_test_avx2(const divisor_run& run, std::uint32_t candidate) {
    const __m256i c = _mm256_set1_epi32(static_cast<int>(candidate));
    const __m256i bound = _mm256_set1_epi32(static_cast<int>(run.bound));
    for (std::size_t b = 0; b < run.blocks; ++b) {
        const auto* block = reinterpret_cast<const __m256i*>(run.inverses + b * block_lanes);
        const unsigned within = within_bound_avx2(_mm256_mullo_epi32(c, _mm256_load_si256(block)), bound) |
                                within_bound_avx2(_mm256_mullo_epi32(c, _mm256_load_si256(block + 1)), bound) << 8;
        if (within != 0 && block_has_divisor(run, b, candidate, within)) return true;
    }
    return false;
}

unsigned group_test_avx2(const divisor_run& run, const std::uint32_t* candidates, int count) {
    return padded<group_avx2>(run, candidates, count);
}

TARGET_AVX512 bool single_test_avx512(const divisor_run& run, std::uint32_t candidate) {
    const __m512i c = _mm512_set1_epi32(static_cast<int>(candidate));
    const __m512i bound = _mm512_set1_epi32(static_cast<int>(run.bound));
    for (std::size_t b = 0; b < run.blocks; ++b) {
        const __m512i x = _mm512_mullo_epi32(c, _mm512_load_si512(run.inverses + b * block_lanes));
        const __mmask16 within = _mm512_cmple_epu32_mask(x, bound);
        if (within != 0 && block_has_divisor(run, b, candidate, within)) return true;
    }
    return false;
}

unsigned group_test_avx512(const divisor_run& run, const std::uint32_t* candidates, int count) {
    return padded<group_avx512>(run, candidates, count);
}

bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }
bool cpu_has_avx512() { return __builtin_cpu_supports("avx512f"); }
