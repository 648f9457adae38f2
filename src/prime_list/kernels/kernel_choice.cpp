// Which kernel sets a CPU is offered, decided from its features alone.

#include "kernels.hpp"

namespace {

void offer(kernel_list& list, const kernel_set& kernels) {
    // The list is sized for every set the build holds, and each is offered
    // at most once.
    if (list.count < kernel_sets_held) list.sets[list.count++] = kernels;
}

}  // namespace

cpu_features features_from(const cpuid_answers& answers, bool avx512_saved_on_first_use) {
    constexpr std::uint32_t sse41 = 1U << 19, osxsave = 1U << 27, avx = 1U << 28;     // leaf 1, ECX
    constexpr std::uint32_t avx2 = 1U << 5, avx512f = 1U << 16, avx512bw = 1U << 30;  // leaf 7, EBX
    constexpr std::uint64_t avx_state = 0x6;                                          // XMM and YMM
    constexpr std::uint64_t avx512_state = 0xe0;  // the mask registers, ZMM0-15's upper halves, ZMM16-31
    const bool avx_saved =
        (answers.leaf1_ecx & (osxsave | avx)) == (osxsave | avx) && (answers.xcr0 & avx_state) == avx_state;
    const bool avx512_saved = avx_saved && (avx512_saved_on_first_use || (answers.xcr0 & avx512_state) == avx512_state);
    cpu_features features;
    features.sse41 = (answers.leaf1_ecx & sse41) != 0;
    features.avx2 = avx_saved && (answers.leaf7_ebx & avx2) != 0;
    features.avx512f = avx512_saved && (answers.leaf7_ebx & avx512f) != 0;
    features.avx512bw = avx512_saved && (answers.leaf7_ebx & avx512bw) != 0;
    return features;
}

kernel_list offered_kernels([[maybe_unused]] const cpu_features& features) {
    kernel_list list;
#if defined(LIST_PRIMES_NEON_KERNELS)
    offer(list, neon_kernels);  // NEON is part of every aarch64 CPU
#endif
#if defined(LIST_PRIMES_X86_KERNELS)
    // Each set needs every extension its target attribute names: AVX-512 BW
    // holds the 16-bit lanes.
    if (features.avx512f && features.avx512bw) offer(list, avx512_kernels);
    if (features.avx2) offer(list, avx2_kernels);
    if (features.sse41) offer(list, sse41_kernels);
#endif
    offer(list, portable_kernels);
    return list;
}

kernel_list usable_kernels() { return offered_kernels(this_cpu()); }
