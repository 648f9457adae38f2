// AVX2 and AVX-512 versions of the divisibility tests. Each function carries
// its own target attribute, so this file builds for the baseline CPU and the
// caller only runs what the CPU reports it can.

#include <immintrin.h>

#include "trial_division.hpp"

#define TARGET_AVX2 __attribute__((target("avx2")))
#define TARGET_AVX512 __attribute__((target("avx512f")))

namespace {

// Lanes of x = c * inverse that do not reveal a divisor: x >= limit.
TARGET_AVX2 inline __m256i not_divided_avx2(__m256i c, __m256i inverse, __m256i limit) {
    const __m256i x = _mm256_mullo_epi32(c, inverse);
    return _mm256_cmpeq_epi32(_mm256_max_epu32(x, limit), x);
}

// `width` candidates against eight lanes at a time; AVX2 has 16 registers,
// so four candidates with their accumulators fit beside the loaded constants.
template <std::size_t width>
TARGET_AVX2 unsigned group_avx2(const std::uint32_t* divisors, std::size_t blocks, const std::uint32_t* candidates) {
    __m256i c[width];
    __m256i all_clear[width];
    for (std::size_t i = 0; i < width; ++i) {
        c[i] = _mm256_set1_epi32(static_cast<int>(candidates[i]));
        all_clear[i] = _mm256_set1_epi32(-1);
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto* block = reinterpret_cast<const __m256i*>(divisors + b * block_words);
        for (int half = 0; half < 2; ++half) {
            const __m256i inverse = _mm256_load_si256(block + half);
            const __m256i limit = _mm256_load_si256(block + 2 + half);
            for (std::size_t i = 0; i < width; ++i)
                all_clear[i] = _mm256_and_si256(all_clear[i], not_divided_avx2(c[i], inverse, limit));
        }
    }
    unsigned survivors = 0;
    for (std::size_t i = 0; i < width; ++i)
        if (_mm256_movemask_epi8(all_clear[i]) == -1) survivors |= 1U << i;
    return survivors;
}

template <std::size_t width>
TARGET_AVX512 unsigned group_avx512(const std::uint32_t* divisors, std::size_t blocks,
                                    const std::uint32_t* candidates) {
    __m512i c[width];
    __mmask16 all_clear[width];
    for (std::size_t i = 0; i < width; ++i) {
        c[i] = _mm512_set1_epi32(static_cast<int>(candidates[i]));
        all_clear[i] = 0xffff;
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint32_t* block = divisors + b * block_words;
        const __m512i inverse = _mm512_load_si512(block);
        const __m512i limit = _mm512_load_si512(block + block_lanes);
        // The masked compare keeps only lanes still clear: an AND for free.
        for (std::size_t i = 0; i < width; ++i)
            all_clear[i] = _mm512_mask_cmpge_epu32_mask(all_clear[i], _mm512_mullo_epi32(c[i], inverse), limit);
    }
    unsigned survivors = 0;
    for (std::size_t i = 0; i < width; ++i)
        if (all_clear[i] == 0xffff) survivors |= 1U << i;
    return survivors;
}

// Runs a fixed-width kernel over any count up to max_group: a short group is
// padded with copies of its last member, whose answers are then dropped.
template <unsigned (*kernel)(const std::uint32_t*, std::size_t, const std::uint32_t*), std::size_t width>
unsigned in_widths(const std::uint32_t* divisors, std::size_t blocks, const std::uint32_t* candidates, int count) {
    const auto total = static_cast<std::size_t>(count);
    unsigned survivors = 0;
    for (std::size_t first = 0; first < total; first += width) {
        std::uint32_t chunk[width];
        for (std::size_t i = 0; i < width; ++i) chunk[i] = candidates[first + i < total ? first + i : total - 1];
        survivors |= kernel(divisors, blocks, chunk) << first;
    }
    return survivors & ((1U << total) - 1U);
}

}  // namespace

TARGET_AVX2 bool single_test_avx2(const std::uint32_t* divisors, std::size_t blocks, std::uint32_t candidate) {
    const __m256i c = _mm256_set1_epi32(static_cast<int>(candidate));
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto* block = reinterpret_cast<const __m256i*>(divisors + b * block_words);
        const __m256i clear = _mm256_and_si256(not_divided_avx2(c, _mm256_load_si256(block), _mm256_load_si256(block + 2)),
                                               not_divided_avx2(c, _mm256_load_si256(block + 1), _mm256_load_si256(block + 3)));
        if (_mm256_movemask_epi8(clear) != -1) return true;
    }
    return false;
}

unsigned group_test_avx2(const std::uint32_t* divisors, std::size_t blocks, const std::uint32_t* candidates, int count) {
    return in_widths<group_avx2<4>, 4>(divisors, blocks, candidates, count);
}

TARGET_AVX512 bool single_test_avx512(const std::uint32_t* divisors, std::size_t blocks, std::uint32_t candidate) {
    const __m512i c = _mm512_set1_epi32(static_cast<int>(candidate));
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint32_t* block = divisors + b * block_words;
        const __m512i x = _mm512_mullo_epi32(c, _mm512_load_si512(block));
        if (_mm512_cmpge_epu32_mask(x, _mm512_load_si512(block + block_lanes)) != 0xffff) return true;
    }
    return false;
}

unsigned group_test_avx512(const std::uint32_t* divisors, std::size_t blocks, const std::uint32_t* candidates,
                           int count) {
    return in_widths<group_avx512<4>, 4>(divisors, blocks, candidates, count);
}

bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }
bool cpu_has_avx512() { return __builtin_cpu_supports("avx512f"); }
