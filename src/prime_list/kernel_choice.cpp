// Which kernel sets a CPU is offered, decided from its features alone.

#include "trial_division.hpp"

kernel_list offered_kernels([[maybe_unused]] const cpu_features& features) {
    kernel_list list;
#if defined(LIST_PRIMES_X86_KERNELS)
    // Each set needs every extension its target attribute names: AVX-512 BW
    // holds the 16-bit lanes, and AVX alone has no 256-bit integer work.
    if (features.avx512f && features.avx512bw)
        list.sets[list.count++] = {"avx512", divided_avx512, flag_wide_avx512, flag_narrow_avx512};
    if (features.avx2) list.sets[list.count++] = {"avx2", divided_avx2, flag_wide_avx2, flag_narrow_avx2};
    if (features.sse41) list.sets[list.count++] = {"sse41", divided_sse41, flag_wide_sse41, flag_narrow_sse41};
#endif
    list.sets[list.count++] = {"portable", divided_portable, flag_wide_portable, flag_narrow_portable};
    return list;
}

kernel_list usable_kernels() { return offered_kernels(this_cpu()); }
