// Which kernel sets a CPU is offered, decided from its features alone.

#include "kernels.hpp"

namespace {

void offer(kernel_list& list, const kernel_set& kernels) {
    // The list is sized for every set the build holds, and each is offered
    // at most once.
    if (list.count < kernel_sets_held) list.sets[list.count++] = kernels;
}

}  // namespace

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
