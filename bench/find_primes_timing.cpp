// Times the list builder on every kernel set this CPU can run against the
// straightforward loop, interleaved so that noise falls on all alike, and
// prints medians and ratios. It needs no benchmark library, so it also runs
// where Google Benchmark is missing (the Windows build, under wine).
//
//   find_primes_timing [N [repetitions]]        (default: 1000000 5)

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fill_timing.hpp"
#include "timing.hpp"

int main(int argc, char** argv) {
    const std::int32_t n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    if (n < 2 || n > 1000000 || repetitions < 1) {
        std::fprintf(stderr, "usage: find_primes_timing [N (2 to 1000000) [repetitions]]\n");
        return 2;
    }
    const kernel_list kernels = usable_kernels();
    std::vector<double> plain;
    std::vector<std::vector<double>> fast(kernels.count);
    for (int r = 0; r < repetitions; ++r)
        if (!time_round(n, kernels, plain, fast)) return 1;
    std::printf("N=%d, median of %d, side by side:\n  plain     %10.3f ms\n", n, repetitions, median(plain) * 1e3);
    for (std::size_t k = 0; k < kernels.count; ++k)
        std::printf("  %-9s %10.3f ms  %7.1fx\n", kernels.sets[k].name, median(fast[k]) * 1e3,
                    median(plain) / median(fast[k]));
}
