#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

// The table is allocated with a calloc-like function and released with free().
struct free_deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// N zero-filled entries: the primes up to N in ascending order from the first
// entry, ended by the first zero entry. Null when no table could be had.
using prime_table = std::unique_ptr<std::int32_t[], free_deleter>;

// calloc's signature; tests substitute one that fails.
using table_allocator = void* (*)(std::size_t count, std::size_t size);

// Every prime up to `n` (2 <= n <= 1,000,000) by trial division against the
// primes already found. When storage cannot be had it says so on `out` and
// yields null.
prime_table find_primes(std::int32_t n, std::FILE* out, table_allocator allocate = std::calloc);
