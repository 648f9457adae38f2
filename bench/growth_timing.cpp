// How the time to build the list grows with N: at N on a log grid from
// 1,000 to the largest, every kernel set this CPU can run and the plain loop,
// each point the median of runs taken in turn, as find_primes_timing takes
// them. Prints a table that gnuplot reads as it stands (bench/growth-sweep
// draws it): N, the primes up to N, the remainders the plain method takes,
// and each one's median time in milliseconds.
//
//   growth_timing [largest [points a decade [repetitions]]]   (default: 1000000 4 3)

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fill_timing.hpp"
#include "timing.hpp"

namespace {

// N from 1,000 up, `per_decade` to a decade, the largest included.
std::vector<std::int32_t> grid(std::int32_t largest, int per_decade) {
    std::vector<std::int32_t> points;
    for (int k = 0;; ++k) {
        const auto n = static_cast<std::int32_t>(std::lround(1000 * std::pow(10.0, double(k) / per_decade)));
        if (n >= largest) break;
        if (points.empty() || n > points.back()) points.push_back(n);
    }
    points.push_back(largest);
    return points;
}

struct counts {
    std::int64_t primes = 0;
    std::int64_t remainders = 0;
};

// What the plain method does up to n: an odd prime is divided by every
// prime before it, an odd composite by the primes up to its smallest factor.
counts plain_work(std::int32_t n) {
    std::vector<std::int32_t> smallest(static_cast<std::size_t>(n) + 1, 0);
    std::vector<std::int64_t> primes_up_to(static_cast<std::size_t>(n) + 1, 0);
    counts c;
    for (std::int32_t j = 2; j <= n; ++j) {
        const auto at = static_cast<std::size_t>(j);
        if (smallest[at] == 0) {
            ++c.primes;
            for (std::int64_t m = std::int64_t{j} * j; m <= n; m += j)
                if (smallest[static_cast<std::size_t>(m)] == 0) smallest[static_cast<std::size_t>(m)] = j;
        }
        primes_up_to[at] = c.primes;
        if (j % 2 == 0) continue;
        c.remainders += smallest[at] == 0 ? c.primes - 1 : primes_up_to[static_cast<std::size_t>(smallest[at])];
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int32_t largest = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int per_decade = argc > 2 ? std::atoi(argv[2]) : 4;
    const int repetitions = argc > 3 ? std::atoi(argv[3]) : 3;
    if (largest < 1000 || largest > 1000000 || per_decade < 1 || repetitions < 1) {
        std::fprintf(stderr, "usage: growth_timing [largest (1000 to 1000000) [points a decade [repetitions]]]\n");
        return 2;
    }
    const kernel_list kernels = usable_kernels();
    std::printf("# median of %d runs each, in ms; remainders: those the plain method takes\nN primes remainders plain",
                repetitions);
    for (std::size_t k = 0; k < kernels.count; ++k) std::printf(" %s", kernels.sets[k].name);
    std::printf("\n");
    for (const std::int32_t n : grid(largest, per_decade)) {
        std::vector<double> plain;
        std::vector<std::vector<double>> fast(kernels.count);
        for (int r = 0; r < repetitions; ++r)
            if (!time_round(n, kernels, plain, fast)) return 1;
        const counts work = plain_work(n);
        std::printf("%d %lld %lld %.6g", n, static_cast<long long>(work.primes),
                    static_cast<long long>(work.remainders), median(plain) * 1e3);
        for (std::size_t k = 0; k < kernels.count; ++k) std::printf(" %.6g", median(fast[k]) * 1e3);
        std::printf("\n");
        std::fflush(stdout);
    }
}
