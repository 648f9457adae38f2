// The one place that asks the CPU what it can run; what follows from the
// answer is decided in kernel_choice.cpp.

#include "kernels.hpp"

cpu_features this_cpu() {
    cpu_features features;
#if defined(LIST_PRIMES_X86_KERNELS)
    // The compiler's run-time check also asks the operating system whether it
    // saves the wider registers, so AVX2 and AVX-512 are reported only where
    // usable.
    features.sse41 = __builtin_cpu_supports("sse4.1");
    features.avx2 = __builtin_cpu_supports("avx2");
    features.avx512f = __builtin_cpu_supports("avx512f");
    features.avx512bw = __builtin_cpu_supports("avx512bw");
#endif
    return features;
}
