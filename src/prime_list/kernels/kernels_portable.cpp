// The kernels in plain C++, built by any compiler: the reference for what
// every instruction set's version computes. The inner loops run over fixed
// lanes without branches, so compilers can vectorise them (SSE2 on the
// x86-64 baseline, NEON on aarch64).

#include <type_traits>

#include "kernels.hpp"
#include "model_markers.hpp"

namespace {

unsigned divided_portable(const exact_run& run, const std::uint32_t* candidates) {
    const std::size_t primes = run.blocks * wide_lanes;
    unsigned divided = 0;
    for (std::size_t i = 0; i < group_size; ++i)
        for (std::size_t e = 0; e < primes; ++e)
            if (candidates[i] * run.inverses[e] <= run.bound) {
                divided |= 1U << i;
                break;
            }
    return divided;
}

// Lane by lane, the smallest product of any candidate, against each lane's
// own bound: a block is flagged when some candidate comes within it.
//
// The minimum is taken as signed, which every vector unit has (SSE2 has no
// unsigned one): flipping the top bit of every value keeps their order, and
// for an odd inverse v, (c ^ top) * v = (c * v) ^ top modulo 2^k, since
// top * v = top. So the candidates are flipped once, and the products come
// out flipped.
template <typename Lane, std::size_t lanes>
std::size_t flag_blocks(const Lane* inverses, const Lane* bounds, std::size_t blocks, const Lane* candidates,
                        flagged_block* flagged) {
    using Signed = std::make_signed_t<Lane>;
    constexpr auto top = static_cast<Lane>(Lane{1} << (sizeof(Lane) * 8 - 1));
    Lane flipped[group_size];
    for (std::size_t i = 0; i < group_size; ++i) flipped[i] = static_cast<Lane>(candidates[i] ^ top);
    std::size_t count = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        MODEL_LOOP_BEGIN(lanes == narrow_lanes, "portable");
        const Lane* inverse = inverses + b * lanes;
        const Lane* bound = bounds + b * lanes;
        Signed smallest[lanes];
        for (std::size_t e = 0; e < lanes; ++e) smallest[e] = static_cast<Signed>(top - 1);
        for (std::size_t i = 0; i < group_size; ++i)
            for (std::size_t e = 0; e < lanes; ++e) {
                // In unsigned 32-bit arithmetic: 16-bit lanes would be
                // promoted to int, whose overflow is undefined.
                const auto x = static_cast<Signed>(static_cast<Lane>(std::uint32_t{flipped[i]} * inverse[e]));
                smallest[e] = x < smallest[e] ? x : smallest[e];
            }
        const auto lane_within = [&](std::size_t e) {
            return smallest[e] <= static_cast<Signed>(static_cast<Lane>(bound[e] ^ top));
        };
        // Whether any lane is within first, in a form compilers vectorise;
        // the lanes themselves only for a flagged block, which few are.
        unsigned any = 0;
        for (std::size_t e = 0; e < lanes; ++e) any |= lane_within(e) ? 1U : 0U;
        // The model reads the block's tests; the rare branch below would
        // take its region out of line.
        MODEL_LOOP_END(lanes == narrow_lanes, "portable");
        std::uint32_t within = 0;
        if (any != 0)
            for (std::size_t e = 0; e < lanes; ++e) within |= (lane_within(e) ? 1U : 0U) << e;
        flagged[count] = {static_cast<std::uint32_t>(b), within};
        count += any;
    }
    return count;
}

std::size_t flag_wide_portable(const wide_run& run, const std::uint32_t* candidates, flagged_block* flagged) {
    return flag_blocks<std::uint32_t, wide_lanes>(run.inverses, run.bounds, run.blocks, candidates, flagged);
}

std::size_t flag_narrow_portable(const narrow_run& run, const std::uint16_t* candidates, flagged_block* flagged) {
    return flag_blocks<std::uint16_t, narrow_lanes>(run.inverses, run.bounds, run.blocks, candidates, flagged);
}

}  // namespace

const kernel_set portable_kernels = {"portable", divided_portable, flag_wide_portable, flag_narrow_portable};
