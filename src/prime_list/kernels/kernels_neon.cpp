// The kernels with NEON, for aarch64, where every CPU has it. A block (64
// bytes) is four 128-bit quarters. NEON has unsigned minimums and compares,
// so nothing is flipped as in the portable kernels, and aarch64's 32 vector
// registers hold the candidates, the running minimums and the bounds at once.

#include <arm_neon.h>

#include <utility>

#include "kernels.hpp"
#include "model_markers.hpp"

namespace {

constexpr std::size_t quarters = 4;  // 128-bit registers in a block

// The two lane widths, as the few operations the kernels need. A product
// takes candidate i straight from the register that holds it (the
// by-element multiply), so 16 candidates cost two or four registers.
struct lanes16 {
    using lane = std::uint16_t;
    using vector = uint16x8_t;
    static constexpr std::size_t per_vector = 8;
    static vector load(const lane* p) { return vld1q_u16(p); }
    template <std::size_t i>
    static vector times(vector inverse, const vector* c) {
        return vmulq_laneq_u16(inverse, c[i / per_vector], i % per_vector);
    }
    static vector min(vector a, vector b) { return vminq_u16(a, b); }
    static vector within(vector x, vector bound) { return vcleq_u16(x, bound); }
    static vector either(vector a, vector b) { return vorrq_u16(a, b); }
    static bool any(vector v) { return vmaxvq_u32(vreinterpretq_u32_u16(v)) != 0; }
    // Bit e set when lane e is all ones: each lane's own bit, summed.
    static std::uint32_t lanes_set(vector v) {
        static constexpr std::uint16_t bits[per_vector] = {1, 2, 4, 8, 16, 32, 64, 128};
        return vaddvq_u16(vandq_u16(v, vld1q_u16(bits)));
    }
};

struct lanes32 {
    using lane = std::uint32_t;
    using vector = uint32x4_t;
    static constexpr std::size_t per_vector = 4;
    static vector load(const lane* p) { return vld1q_u32(p); }
    template <std::size_t i>
    static vector times(vector inverse, const vector* c) {
        return vmulq_laneq_u32(inverse, c[i / per_vector], i % per_vector);
    }
    static vector min(vector a, vector b) { return vminq_u32(a, b); }
    static vector within(vector x, vector bound) { return vcleq_u32(x, bound); }
    static vector either(vector a, vector b) { return vorrq_u32(a, b); }
    static bool any(vector v) { return vmaxvq_u32(v) != 0; }
    static std::uint32_t lanes_set(vector v) {
        static constexpr std::uint32_t bits[per_vector] = {1, 2, 4, 8};
        return vaddvq_u32(vandq_u32(v, vld1q_u32(bits)));
    }
};

// The smallest of the 16 products c[i] * inverse, in two running minimums
// (even and odd candidates) that the block's four quarters interleave: few
// products are alive at once, so nothing is spilled.
template <typename L, std::size_t... i>
inline typename L::vector smallest_product(typename L::vector inverse, const typename L::vector* c,
                                           std::index_sequence<0, 1, i...>) {
    typename L::vector running[2] = {L::template times<0>(inverse, c), L::template times<1>(inverse, c)};
    ((running[i % 2] = L::min(running[i % 2], L::template times<i>(inverse, c))), ...);
    return L::min(running[0], running[1]);
}

template <typename L>
inline std::size_t flag_blocks(const typename L::lane* inverses, const typename L::lane* bounds, std::size_t blocks,
                               const typename L::lane* candidates, flagged_block* flagged) {
    constexpr std::size_t per_block = quarters * L::per_vector;
    typename L::vector c[group_size / L::per_vector];
    for (std::size_t k = 0; k < group_size / L::per_vector; ++k) c[k] = L::load(candidates + k * L::per_vector);
    std::size_t count = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        if constexpr (L::per_vector == 8) MODEL_REGION_BEGIN("neon-narrow");
        // The candidates pass through an empty asm, so to the compiler they
        // are new in every block: otherwise it hoists 16 broadcasts out of
        // the loop, spills them, and multiplies by vector, which the models
        // of some cores (Neoverse N1 and V1) issue at a lower rate than the
        // by-element form.
        for (auto& v : c) asm("" : "+w"(v));
        const typename L::lane* inverse = inverses + b * per_block;
        const typename L::lane* bound = bounds + b * per_block;
        const auto quarter = [&](std::size_t q) {
            const typename L::vector inverse_q = L::load(inverse + q * L::per_vector);
            const typename L::vector smallest =
                smallest_product<L>(inverse_q, c, std::make_index_sequence<group_size>{});
            return L::within(smallest, L::load(bound + q * L::per_vector));
        };
        const typename L::vector q[quarters] = {quarter(0), quarter(1), quarter(2), quarter(3)};
        // The lanes are gathered only for a flagged block, which few are.
        std::uint32_t flagged_lanes = 0;
        if (L::any(L::either(L::either(q[0], q[1]), L::either(q[2], q[3]))))
            for (std::size_t k = 0; k < quarters; ++k) flagged_lanes |= L::lanes_set(q[k]) << (k * L::per_vector);
        flagged[count] = {static_cast<std::uint32_t>(b), flagged_lanes};
        count += flagged_lanes != 0 ? 1U : 0U;
        if constexpr (L::per_vector == 8) MODEL_REGION_END("neon-narrow");
    }
    return count;
}

// Bit i set when 32-bit lane i is all ones.
unsigned lanes_set(uint32x4_t v) {
    const uint32_t bits[4] = {1, 2, 4, 8};
    return vaddvq_u32(vandq_u32(v, vld1q_u32(bits)));
}

// Candidates c times the inverse in lane k.
template <int k>
inline uint32x4_t product_lane(uint32x4_t c, uint32x4_t inverse) {
    return vmulq_laneq_u32(c, inverse, k);
}

// The 16 candidates in four quarters, four primes at a time, each taken from
// its lane of the loaded inverses; each candidate keeps its smallest
// product, which meets the run's one bound at the end. (A lane is a template
// argument, not a pack in the intrinsic's call: clang's lane intrinsics are
// macros, and a macro cannot expand a pack.)
template <int... k>
inline void test_four_primes(const uint32x4_t (&c)[quarters], uint32x4_t inverse, uint32x4_t (&smallest)[quarters],
                             std::integer_sequence<int, k...>) {
    for (std::size_t q = 0; q < quarters; ++q)
        ((smallest[q] = vminq_u32(smallest[q], product_lane<k>(c[q], inverse))), ...);
}

unsigned divided_neon(const exact_run& run, const std::uint32_t* candidates) {
    const uint32x4_t c[quarters] = {vld1q_u32(candidates), vld1q_u32(candidates + 4), vld1q_u32(candidates + 8),
                                    vld1q_u32(candidates + 12)};
    uint32x4_t smallest[quarters] = {vdupq_n_u32(UINT32_MAX), vdupq_n_u32(UINT32_MAX), vdupq_n_u32(UINT32_MAX),
                                     vdupq_n_u32(UINT32_MAX)};
    const std::size_t primes = run.blocks * wide_lanes;
    for (std::size_t e = 0; e < primes; e += 4)
        test_four_primes(c, vld1q_u32(run.inverses + e), smallest, std::make_integer_sequence<int, 4>{});
    const uint32x4_t bound = vdupq_n_u32(run.bound);
    return lanes_set(vcleq_u32(smallest[0], bound)) | lanes_set(vcleq_u32(smallest[1], bound)) << 4 |
           lanes_set(vcleq_u32(smallest[2], bound)) << 8 | lanes_set(vcleq_u32(smallest[3], bound)) << 12;
}

std::size_t flag_wide_neon(const wide_run& run, const std::uint32_t* candidates, flagged_block* flagged) {
    return flag_blocks<lanes32>(run.inverses, run.bounds, run.blocks, candidates, flagged);
}

std::size_t flag_narrow_neon(const narrow_run& run, const std::uint16_t* candidates, flagged_block* flagged) {
    return flag_blocks<lanes16>(run.inverses, run.bounds, run.blocks, candidates, flagged);
}

}  // namespace

const kernel_set neon_kernels = {"neon", divided_neon, flag_wide_neon, flag_narrow_neon};
