#pragma once

// What the timing programs share: medians, and the calling thread's CPU
// time, which other work on the machine does not stretch.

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
