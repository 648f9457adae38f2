// The kernels with SSE4.1 (x86-64-v2), for CPUs without AVX2: the AVX2 ones
// in 128-bit registers, four quarters to a 64-byte block. SSE4.1 is the
// first level with unsigned 16- and 32-bit minimums and a 32-bit multiply.
// Each function carries its own target attribute, so this file builds for
// the baseline CPU and the driver only calls it when the CPU reports SSE4.1.

#include <smmintrin.h>

#include "kernels.hpp"
#include "model_markers.hpp"

#define TARGET_SSE41 __attribute__((target("sse4.1")))

namespace {

constexpr std::size_t quarters = 4;  // 128-bit registers in a block

// The smallest of the 16 products c[i] * inverse, as a tree of minimums, so
// the multiplies, not the latency of the minimums, set the pace.
template <__m128i (*mul)(__m128i, __m128i), __m128i (*min)(__m128i, __m128i)>
TARGET_SSE41 inline __m128i smallest_product(const __m128i (&c)[group_size], __m128i inverse) {
    __m128i level[8];
    for (std::size_t i = 0; i < 8; ++i) level[i] = min(mul(c[2 * i], inverse), mul(c[2 * i + 1], inverse));
    for (std::size_t i = 0; i < 4; ++i) level[i] = min(level[2 * i], level[2 * i + 1]);
    return min(min(level[0], level[1]), min(level[2], level[3]));
}

TARGET_SSE41 inline __m128i mul32(__m128i a, __m128i b) { return _mm_mullo_epi32(a, b); }
TARGET_SSE41 inline __m128i min32(__m128i a, __m128i b) { return _mm_min_epu32(a, b); }
TARGET_SSE41 inline __m128i mul16(__m128i a, __m128i b) { return _mm_mullo_epi16(a, b); }
TARGET_SSE41 inline __m128i min16(__m128i a, __m128i b) { return _mm_min_epu16(a, b); }

// All ones in each lane of x that is at most its bound: x <= bound exactly
// when min(x, bound) == x, as SSE has no unsigned compare.
TARGET_SSE41 inline __m128i within32(__m128i x, __m128i bound) { return _mm_cmpeq_epi32(_mm_min_epu32(x, bound), x); }
// In 16-bit lanes each stored bound is bound + 128 (narrow_bound_offset)
// and below 2^15: (bound + 128) - x, saturating, is at least 128 exactly
// when x <= bound, which packed to a byte with saturation is its sign bit.
TARGET_SSE41 inline __m128i room16(__m128i x, __m128i bound) { return _mm_subs_epu16(bound, x); }

TARGET_SSE41 inline __m128i set1_32(std::uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
TARGET_SSE41 inline __m128i set1_16(std::uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }

// Bit e set when lane e of the block is within its bound, from its four
// quarters packed to bytes in order, a bit per byte: the compares' all-ones
// lanes, or the 16-bit lanes' room of at least 128.
TARGET_SSE41 inline std::uint32_t lanes32(const __m128i (&q)[quarters]) {
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes));
}
TARGET_SSE41 inline std::uint32_t lanes16(const __m128i (&q)[quarters]) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packus_epi16(q[0], q[1]))) |
           static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packus_epi16(q[2], q[3]))) << 16;
}

template <typename Lane, __m128i (*set1)(Lane), __m128i (*mul)(__m128i, __m128i), __m128i (*min)(__m128i, __m128i),
          __m128i (*within)(__m128i, __m128i), std::uint32_t (*lanes_within)(const __m128i (&)[quarters]),
          std::size_t lanes>
TARGET_SSE41 inline std::size_t flag_blocks(const Lane* inverses, const Lane* bounds, std::size_t blocks,
                                            const Lane* candidates, flagged_block* flagged) {
    __m128i c[group_size];
    for (std::size_t i = 0; i < group_size; ++i) c[i] = set1(candidates[i]);
    std::size_t count = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        MODEL_LOOP_BEGIN(lanes == narrow_lanes, "sse41");
        const auto* inverse = reinterpret_cast<const __m128i*>(inverses + b * lanes);
        const auto* bound = reinterpret_cast<const __m128i*>(bounds + b * lanes);
        __m128i quarter[quarters];
        for (std::size_t q = 0; q < quarters; ++q)
            quarter[q] = within(smallest_product<mul, min>(c, _mm_load_si128(inverse + q)), _mm_load_si128(bound + q));
        const std::uint32_t flagged_lanes = lanes_within(quarter);
        flagged[count] = {static_cast<std::uint32_t>(b), flagged_lanes};
        count += flagged_lanes != 0 ? 1U : 0U;
        MODEL_LOOP_END(lanes == narrow_lanes, "sse41");
    }
    return count;
}

// Bit i set when 32-bit lane i is all ones.
TARGET_SSE41 inline unsigned lanes_set(__m128i v) {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(v)));
}

// The 16 candidates in four quarters of 4 lanes, one prime at a time,
// broadcast: the smallest product of each candidate, against the run's one
// bound at the end.
TARGET_SSE41 unsigned divided_sse41(const exact_run& run, const std::uint32_t* candidates) {
    __m128i c[quarters];
    __m128i smallest[quarters];
    for (std::size_t q = 0; q < quarters; ++q) {
        c[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(candidates + 4 * q));
        smallest[q] = _mm_set1_epi32(-1);
    }
    const std::size_t primes = run.blocks * wide_lanes;
    for (std::size_t e = 0; e < primes; ++e) {
        MODEL_REGION_BEGIN("sse41-divided");
        const __m128i inverse = set1_32(run.inverses[e]);
        for (std::size_t q = 0; q < quarters; ++q)
            smallest[q] = _mm_min_epu32(smallest[q], _mm_mullo_epi32(c[q], inverse));
        MODEL_REGION_END("sse41-divided");
    }
    const __m128i bound = set1_32(run.bound);
    unsigned divided = 0;
    for (std::size_t q = 0; q < quarters; ++q) divided |= lanes_set(within32(smallest[q], bound)) << (4 * q);
    return divided;
}

TARGET_SSE41 std::size_t flag_wide_sse41(const wide_run& run, const std::uint32_t* candidates, flagged_block* flagged) {
    return flag_blocks<std::uint32_t, set1_32, mul32, min32, within32, lanes32, wide_lanes>(
        run.inverses, run.bounds, run.blocks, candidates, flagged);
}

TARGET_SSE41 std::size_t flag_narrow_sse41(const narrow_run& run, const std::uint16_t* candidates,
                                           flagged_block* flagged) {
    return flag_blocks<std::uint16_t, set1_16, mul16, min16, room16, lanes16, narrow_lanes>(
        run.inverses, run.bounds, run.blocks, candidates, flagged);
}

}  // namespace

const kernel_set sse41_kernels = {"sse41", divided_sse41, flag_wide_sse41, flag_narrow_sse41, 128, 128};
