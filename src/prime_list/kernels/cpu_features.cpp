// The one place that asks the CPU what it can run; what follows from the
// answer is decided in kernel_choice.cpp.

#include "kernels.hpp"

#if defined(LIST_PRIMES_X86_KERNELS)
#include <cpuid.h>
#endif

cpu_features this_cpu() {
#if defined(LIST_PRIMES_X86_KERNELS)
    // Asked directly, not with the compiler's __builtin_cpu_supports: not
    // every toolchain's run-time library has it (zig's for macOS has not),
    // and each decides the AVX-512 state on macOS its own way.
    cpuid_answers answers;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return {};
    answers.leaf1_ecx = ecx;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) answers.leaf7_ebx = ebx;
    if (answers.leaf1_ecx & (1U << 27)) {  // OSXSAVE: the system has enabled XGETBV
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        answers.xcr0 = (static_cast<std::uint64_t>(high) << 32) | low;
    }
    return features_from(answers, system_saves_avx512_on_first_use);
#else
    return {};
#endif
}
