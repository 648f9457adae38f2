// The kernels with AVX2. Each function carries its own target attribute, so
// this file builds for the baseline CPU and the driver only calls it when the
// CPU reports AVX2. A block (64 bytes) is two 256-bit halves, each against
// its own half of the bounds.

#include <immintrin.h>

#include "kernels.hpp"
#include "model_markers.hpp"

#define TARGET_AVX2 __attribute__((target("avx2")))

namespace {

// The smallest of the 16 products c[i] * inverse, as a tree of minimums, so
// the multiplies, not the latency of the minimums, set the pace.
template <__m256i (*mul)(__m256i, __m256i), __m256i (*min)(__m256i, __m256i)>
TARGET_AVX2 inline __m256i smallest_product(const __m256i (&c)[group_size], __m256i inverse) {
    __m256i level[8];
    for (std::size_t i = 0; i < 8; ++i) level[i] = min(mul(c[2 * i], inverse), mul(c[2 * i + 1], inverse));
    for (std::size_t i = 0; i < 4; ++i) level[i] = min(level[2 * i], level[2 * i + 1]);
    return min(min(level[0], level[1]), min(level[2], level[3]));
}

TARGET_AVX2 inline __m256i mul32(__m256i a, __m256i b) { return _mm256_mullo_epi32(a, b); }
TARGET_AVX2 inline __m256i min32(__m256i a, __m256i b) { return _mm256_min_epu32(a, b); }
TARGET_AVX2 inline __m256i mul16(__m256i a, __m256i b) { return _mm256_mullo_epi16(a, b); }
TARGET_AVX2 inline __m256i min16(__m256i a, __m256i b) { return _mm256_min_epu16(a, b); }

// All ones in each lane of x that is at most its bound (no unsigned compare
// in AVX2: x <= bound exactly when min(x, bound) == x).
TARGET_AVX2 inline __m256i within32(__m256i x, __m256i bound) {
    return _mm256_cmpeq_epi32(_mm256_min_epu32(x, bound), x);
}

// Bit e set when lane e of the block, in two halves, is within its bound.
// In 32-bit lanes, a sign bit per lane of the compare. In 16-bit lanes each
// stored bound is bound + 128 (narrow_bound_offset) and below 2^15, so
// (bound + 128) - x, saturating, is at least 128 exactly when x <= bound;
// packed to bytes, with saturation, that is the byte's sign bit. The pack
// interleaves the halves' quarters, and the mask's middle bytes are swapped
// back by scalar work, where a lane-crossing permute would take a slot on
// the vector pipes from the multiplies and minimums.
TARGET_AVX2 inline std::uint32_t lanes32(__m256i low, __m256i high, const __m256i* bound) {
    const __m256i in_low = within32(low, _mm256_load_si256(bound));
    const __m256i in_high = within32(high, _mm256_load_si256(bound + 1));
    return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(in_low))) |
           static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(in_high))) << 8;
}
TARGET_AVX2 inline std::uint32_t lanes16(__m256i low, __m256i high, const __m256i* bound) {
    const __m256i room_low = _mm256_subs_epu16(_mm256_load_si256(bound), low);
    const __m256i room_high = _mm256_subs_epu16(_mm256_load_si256(bound + 1), high);
    const auto m = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packus_epi16(room_low, room_high)));
    return (m & 0xff0000ffU) | ((m & 0x0000ff00U) << 8) | ((m >> 8) & 0x0000ff00U);
}

template <typename Lane, __m256i (*set1)(Lane), __m256i (*mul)(__m256i, __m256i), __m256i (*min)(__m256i, __m256i),
          std::uint32_t (*lanes_within)(__m256i, __m256i, const __m256i*), std::size_t lanes>
TARGET_AVX2 inline std::size_t flag_blocks(const Lane* inverses, const Lane* bounds, std::size_t blocks,
                                           const Lane* candidates, flagged_block* flagged) {
    __m256i c[group_size];
    for (std::size_t i = 0; i < group_size; ++i) c[i] = set1(candidates[i]);
    std::size_t count = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        MODEL_LOOP_BEGIN(lanes == narrow_lanes, "avx2");
        const auto* inverse = reinterpret_cast<const __m256i*>(inverses + b * lanes);
        const __m256i low = smallest_product<mul, min>(c, _mm256_load_si256(inverse));
        const __m256i high = smallest_product<mul, min>(c, _mm256_load_si256(inverse + 1));
        const std::uint32_t flagged_lanes =
            lanes_within(low, high, reinterpret_cast<const __m256i*>(bounds + b * lanes));
        flagged[count] = {static_cast<std::uint32_t>(b), flagged_lanes};
        count += flagged_lanes != 0 ? 1U : 0U;
        MODEL_LOOP_END(lanes == narrow_lanes, "avx2");
    }
    return count;
}

TARGET_AVX2 inline __m256i set1_32(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
// Bit i set when 32-bit lane i is all ones.
TARGET_AVX2 inline unsigned lanes_set(__m256i v) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
}

TARGET_AVX2 inline __m256i set1_16(std::uint16_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }

// The 16 candidates in two halves of 8 lanes, one prime at a time, broadcast;
// two running minimums per half take turns, and meet the run's one bound at
// the end.
TARGET_AVX2 unsigned divided_avx2(const exact_run& run, const std::uint32_t* candidates) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(candidates));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(candidates + 8));
    const __m256i all_ones = _mm256_set1_epi32(-1);
    __m256i smallest[4] = {all_ones, all_ones, all_ones, all_ones};
    const std::size_t primes = run.blocks * wide_lanes;
    for (std::size_t e = 0; e < primes; e += 2) {
        MODEL_REGION_BEGIN("avx2-divided");
        for (std::size_t k = 0; k < 2; ++k) {
            const __m256i inverse = set1_32(run.inverses[e + k]);
            smallest[k] = _mm256_min_epu32(smallest[k], _mm256_mullo_epi32(low, inverse));
            smallest[2 + k] = _mm256_min_epu32(smallest[2 + k], _mm256_mullo_epi32(high, inverse));
        }
        MODEL_REGION_END("avx2-divided");
    }
    const __m256i bound = set1_32(run.bound);
    return lanes_set(within32(_mm256_min_epu32(smallest[0], smallest[1]), bound)) |
           lanes_set(within32(_mm256_min_epu32(smallest[2], smallest[3]), bound)) << 8;
}

TARGET_AVX2 std::size_t flag_wide_avx2(const wide_run& run, const std::uint32_t* candidates, flagged_block* flagged) {
    return flag_blocks<std::uint32_t, set1_32, mul32, min32, lanes32, wide_lanes>(run.inverses, run.bounds, run.blocks,
                                                                                  candidates, flagged);
}

TARGET_AVX2 std::size_t flag_narrow_avx2(const narrow_run& run, const std::uint16_t* candidates,
                                         flagged_block* flagged) {
    return flag_blocks<std::uint16_t, set1_16, mul16, min16, lanes16, narrow_lanes>(run.inverses, run.bounds,
                                                                                    run.blocks, candidates, flagged);
}

}  // namespace

const kernel_set avx2_kernels = {"avx2", divided_avx2, flag_wide_avx2, flag_narrow_avx2, 128, 128};
