#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kernels/kernels.hpp"

// The table is allocated with a calloc-like function and released with free().
struct free_deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// N zero-filled entries: the primes up to N in ascending order from the first
// entry, ended by the first zero entry. Null when no table could be had.
using prime_table = std::unique_ptr<std::int32_t[], free_deleter>;

// calloc's signature; tests substitute one that fails.
using table_allocator = void* (*)(std::size_t count, std::size_t size);

// calloc's contract: count * size zero bytes that free() releases, or null.
// A function of our own, since the address of a standard library function
// may not be taken.
inline void* allocate_zeroed(std::size_t count, std::size_t size) { return std::calloc(count, size); }

// Every prime up to `n` (2 <= n <= 1,000,000) by trial division against the
// primes already found, with the fastest kernel set this CPU is offered.
// When storage cannot be had it says so on `out` and yields null.
prime_table find_primes(std::int32_t n, std::FILE* out, table_allocator allocate = allocate_zeroed);

// The same with the first of the kernel sets `offered`.
prime_table find_primes(std::int32_t n, std::FILE* out, table_allocator allocate, const kernel_list& offered);
