#pragma once

// An independent answer for the list: the sieve of Eratosthenes, which costs
// milliseconds at 1,000,000 where trial division costs seconds, so that every
// build (the sanitizers and the emulators among them) can afford it.

#include <cstdint>
#include <vector>

inline std::vector<std::int32_t> sieve(std::int32_t n) {
    std::vector<bool> composite(static_cast<std::size_t>(n) + 1);
    std::vector<std::int32_t> primes;
    for (std::int32_t i = 2; i <= n; ++i) {
        if (composite[static_cast<std::size_t>(i)]) continue;
        primes.push_back(i);
        for (std::int64_t k = std::int64_t{i} * i; k <= n; k += i) composite[static_cast<std::size_t>(k)] = true;
    }
    return primes;
}

// The primes up to 1,000,000, computed once per process.
inline const std::vector<std::int32_t>& primes_up_to_a_million() {
    static const std::vector<std::int32_t> primes = sieve(1000000);
    return primes;
}
