// Times the list builder on every kernel set this CPU can run against the
// straightforward loop, interleaved so that noise falls on all alike, and
// prints medians and ratios. It needs no benchmark library, so it also runs
// where Google Benchmark is missing (the Windows build, under wine).
//
//   find_primes_timing [N [repetitions]]        (default: 1000000 5)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "prime_list/trial_division.hpp"
#include "timing.hpp"

namespace {

template <typename Fill>
double seconds_for(std::int32_t n, Fill fill, std::vector<std::int32_t>& table) {
    const auto start = std::chrono::steady_clock::now();
    const prime_table fresh(static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(n), 4)));
    fill(fresh.get(), n);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    table.assign(fresh.get(), fresh.get() + n);
    return took.count();
}

}  // namespace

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
    std::vector<std::int32_t> reference, table;
    for (int r = 0; r < repetitions; ++r) {
        plain.push_back(seconds_for(n, fill_primes_plain, reference));
        for (std::size_t k = 0; k < kernels.count; ++k) {
            const kernel_set& set = kernels.sets[k];
            fast[k].push_back(seconds_for(
                n, [&set](std::int32_t* t, std::int32_t m) { fill_primes_fast(t, m, set, allocate_zeroed); }, table));
            if (table != reference) {
                std::fprintf(stderr, "%s: a different list from the plain loop's\n", set.name);
                return 1;
            }
        }
    }
    std::printf("N=%d, median of %d, side by side:\n  plain     %10.3f ms\n", n, repetitions, median(plain) * 1e3);
    for (std::size_t k = 0; k < kernels.count; ++k)
        std::printf("  %-9s %10.3f ms  %7.1fx\n", kernels.sets[k].name, median(fast[k]) * 1e3,
                    median(plain) / median(fast[k]));
}
