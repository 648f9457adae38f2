#pragma once

// What the timing programs share: medians, the calling thread's CPU time,
// which other work on the machine does not stretch, and the clock rate.

#include <algorithm>
#include <vector>

#if !defined(_WIN32)
#include <time.h>

inline double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
#endif

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

#if !defined(_WIN32)
// Cycles per second, from additions that each wait for the one before.
inline double cycles_per_second() {
#if defined(__x86_64__)
    constexpr long additions = 200000000;
    std::vector<double> rates;
    for (int r = 0; r < 5; ++r) {
        long counter = additions, sum = 0, step = 1;
        const double start = thread_seconds();
        // Register operands: some cores fold additions of an immediate at
        // rename, with no latency to wait for.
        asm volatile("1: add %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\tsub $4, %1\n\tjnz 1b"
                     : "+r"(sum), "+r"(counter)
                     : "r"(step));
        rates.push_back(static_cast<double>(additions) / (thread_seconds() - start));
    }
    return median(rates);
#else
    return 0;
#endif
}

// What one reading of the clock costs: the median time between two readings
// made one straight after the other.
inline double clock_cost() {
    std::vector<double> gaps;
    for (int i = 0; i < 1001; ++i) {
        const double first = thread_seconds();
        gaps.push_back(thread_seconds() - first);
    }
    return median(gaps);
}

// Passes of `pass` per reading, so that a reading lasts at least a hundred
// times what the clock costs: the shortest of 11 timings of a few passes
// gives the time of one.
template <typename Pass>
int passes_per_reading(const Pass& pass, double cost) {
    constexpr int few = 4;
    std::vector<double> times;
    for (int t = 0; t < 11; ++t) {
        const double start = thread_seconds();
        for (int p = 0; p < few; ++p) pass();
        times.push_back((thread_seconds() - start) / few);
    }
    const double one = *std::min_element(times.begin(), times.end());
    return std::max(1, static_cast<int>(100 * cost / one) + 1);
}

// The median over `readings` of one pass's time, each reading `passes` passes.
template <typename Pass>
double seconds_per_pass(const Pass& pass, int passes, int readings) {
    std::vector<double> per_pass;
    for (int r = 0; r < readings; ++r) {
        const double start = thread_seconds();
        for (int p = 0; p < passes; ++p) pass();
        per_pass.push_back((thread_seconds() - start) / passes);
    }
    return median(per_pass);
}
#endif
