// The kernels with AVX-512 (F and BW). Each function carries its own target
// attribute, so this file builds for the baseline CPU and the driver only
// calls it when the CPU reports both extensions.

#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start from an undefined vector on purpose,
// which its own flow analysis then reports as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "kernels.hpp"
#include "model_markers.hpp"

#define TARGET_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace {

// The smallest of the 16 products c[i] * inverse, as a tree of minimums:
// four levels deep instead of a chain of fifteen, so the multiplies, not the
// latency of the minimums, set the pace.
template <__m512i (*mul)(__m512i, __m512i), __m512i (*min)(__m512i, __m512i)>
TARGET_AVX512 inline __m512i smallest_product(const __m512i (&c)[group_size], __m512i inverse) {
    __m512i level[8];
    for (std::size_t i = 0; i < 8; ++i) level[i] = min(mul(c[2 * i], inverse), mul(c[2 * i + 1], inverse));
    for (std::size_t i = 0; i < 4; ++i) level[i] = min(level[2 * i], level[2 * i + 1]);
    return min(min(level[0], level[1]), min(level[2], level[3]));
}

TARGET_AVX512 inline __m512i mul32(__m512i a, __m512i b) { return _mm512_mullo_epi32(a, b); }
TARGET_AVX512 inline __m512i min32(__m512i a, __m512i b) { return _mm512_min_epu32(a, b); }
TARGET_AVX512 inline __m512i mul16(__m512i a, __m512i b) { return _mm512_mullo_epi16(a, b); }
TARGET_AVX512 inline __m512i min16(__m512i a, __m512i b) { return _mm512_min_epu16(a, b); }

TARGET_AVX512 inline __m512i set1_32(std::uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
TARGET_AVX512 inline __m512i set1_16(std::uint16_t v) { return _mm512_set1_epi16(static_cast<short>(v)); }

// Bit e set when lane e of x is at most its bound: the compare's own mask.
TARGET_AVX512 inline std::uint32_t within32(__m512i x, __m512i bound) { return _mm512_cmple_epu32_mask(x, bound); }
TARGET_AVX512 inline std::uint32_t within16(__m512i x, __m512i bound) { return _mm512_cmple_epu16_mask(x, bound); }

template <typename Lane, __m512i (*set1)(Lane), __m512i (*mul)(__m512i, __m512i), __m512i (*min)(__m512i, __m512i),
          std::uint32_t (*within)(__m512i, __m512i), std::size_t lanes>
TARGET_AVX512 inline std::size_t flag_blocks(const Lane* inverses, const Lane* bounds, std::size_t blocks,
                                             const Lane* candidates, flagged_block* flagged) {
    __m512i c[group_size];
    for (std::size_t i = 0; i < group_size; ++i) c[i] = set1(candidates[i]);
    std::size_t count = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        MODEL_LOOP_BEGIN(lanes == narrow_lanes, "avx512");
        const __m512i x = smallest_product<mul, min>(c, _mm512_load_si512(inverses + b * lanes));
        const std::uint32_t lanes_within = within(x, _mm512_load_si512(bounds + b * lanes));
        flagged[count] = {static_cast<std::uint32_t>(b), lanes_within};
        count += lanes_within != 0 ? 1U : 0U;
        MODEL_LOOP_END(lanes == narrow_lanes, "avx512");
    }
    return count;
}

// The 16 candidates in the 16 lanes, one prime at a time, broadcast; four
// running minimums take turns, so that no chain of them sets the pace, and
// meet the run's one bound at the end.
TARGET_AVX512 unsigned divided_avx512(const exact_run& run, const std::uint32_t* candidates) {
    const __m512i c = _mm512_loadu_si512(candidates);
    const __m512i all_ones = _mm512_set1_epi32(-1);
    __m512i smallest[4] = {all_ones, all_ones, all_ones, all_ones};
    const std::size_t primes = run.blocks * wide_lanes;
    for (std::size_t e = 0; e < primes; e += 4) {
        MODEL_REGION_BEGIN("avx512-divided");
        for (std::size_t k = 0; k < 4; ++k)
            smallest[k] = _mm512_min_epu32(smallest[k], mul32(c, set1_32(run.inverses[e + k])));
        MODEL_REGION_END("avx512-divided");
    }
    const __m512i x =
        _mm512_min_epu32(_mm512_min_epu32(smallest[0], smallest[1]), _mm512_min_epu32(smallest[2], smallest[3]));
    return within32(x, set1_32(run.bound));
}

TARGET_AVX512 std::size_t flag_wide_avx512(const wide_run& run, const std::uint32_t* candidates,
                                           flagged_block* flagged) {
    return flag_blocks<std::uint32_t, set1_32, mul32, min32, within32, wide_lanes>(run.inverses, run.bounds, run.blocks,
                                                                                   candidates, flagged);
}

TARGET_AVX512 std::size_t flag_narrow_avx512(const narrow_run& run, const std::uint16_t* candidates,
                                             flagged_block* flagged) {
    return flag_blocks<std::uint16_t, set1_16, mul16, min16, within16, narrow_lanes>(run.inverses, run.bounds,
                                                                                     run.blocks, candidates, flagged);
}

}  // namespace

const kernel_set avx512_kernels = {"avx512", divided_avx512, flag_wide_avx512, flag_narrow_avx512};
