#include "trial_division.hpp"

#include <bit>
#include <cmath>
#include <memory>

namespace {

// Below this, candidates are tested one at a time against every stored prime.
// From here on they go in groups: by now the first filter_blocks blocks of
// primes are all stored, and the square of every later candidate exceeds
// 1,000,000, so no member of a group can be divided by a prime found in the
// same group and each group needs only the primes stored before it.
constexpr std::int32_t group_start = 2049;

// Blocks of the smallest primes that each candidate meets first, on its own:
// nearly every composite stops in them, so the group test then sees almost
// only primes, which have to meet every block anyway.
constexpr std::size_t filter_blocks = 16;

// 308 odd primes lie below group_start: the filter's and the first of the rest.
static_assert(filter_blocks * block_lanes < 308, "the filter primes must all lie below group_start");

// At least the number of primes up to n (Rosser and Schoenfeld: below
// 1.25506 n / ln n for every n > 1).
std::size_t prime_count_bound(std::int32_t n) {
    return static_cast<std::size_t>(1.25506 * n / std::log(static_cast<double>(n))) + 1;
}

// An odd prime's inverse modulo 2^32: Newton's iteration doubles the correct
// low bits, from 3 to 48. A fresh block is first filled with 1s.
void store_inverse(std::uint32_t* inverses, std::size_t index, std::uint32_t p) {
    if (index % block_lanes == 0)
        for (std::size_t i = 0; i < block_lanes; ++i) inverses[index + i] = 1;
    std::uint32_t inverse = p;
    for (int i = 0; i < 4; ++i) inverse *= 2U - p * inverse;
    inverses[index] = inverse;
}

// The exact test behind every quick one: x = c * inverse mod 2^32 times p is
// c modulo 2^32 always, and in full only when x is the true quotient c / p.
// An unused slot, with p = 0, divides nothing.
bool divides(std::uint32_t candidate, std::uint32_t inverse, std::int32_t prime) {
    const std::uint32_t quotient = candidate * inverse;
    return std::uint64_t{quotient} * static_cast<std::uint32_t>(prime) == candidate;
}

}  // namespace

void fill_primes_plain(std::int32_t* table, std::int32_t n) {
    table[0] = 2;
    std::int32_t count = 1;
    for (std::int32_t j = 3; j <= n; j += 2) {
        std::int32_t i = 0;
        while (i < count && j % table[i] != 0) ++i;
        if (i == count) table[count++] = j;
    }
}

bool fill_primes_fast(std::int32_t* table, std::int32_t n, const test_path& path, table_allocator allocate) {
    if (n < group_start) {
        fill_primes_plain(table, n);
        return true;
    }
    // One scratch area, aligned by hand to a cache line.
    constexpr std::size_t line = 64;
    std::size_t size = (prime_count_bound(n) / block_lanes + 1) * block_lanes * sizeof(std::uint32_t);
    std::size_t room = size + line;
    void* const raw = allocate(room, 1);
    if (!raw) return false;
    void* aligned = raw;
    auto* const inverses = static_cast<std::uint32_t*>(std::align(line, size, aligned, room));
    const std::int32_t* const odd_primes = table + 1;

    std::size_t count = 1;
    table[0] = 2;
    const auto store = [&](std::uint32_t p) {
        table[count] = static_cast<std::int32_t>(p);
        store_inverse(inverses, count - 1, p);
        ++count;
    };
    // Up to group_start one candidate at a time, each against every stored
    // odd prime, with an exact test that needs no division.
    for (std::uint32_t j = 3; j < static_cast<std::uint32_t>(group_start); j += 2) {
        std::size_t i = 0;
        while (i < count - 1 && !divides(j, inverses[i], odd_primes[i])) ++i;
        if (i == count - 1) store(j);
    }

    const auto limit = static_cast<std::uint32_t>(n);
    const divisor_run filter{inverses, odd_primes, filter_blocks, limit / 3};
    const std::size_t rest_start = filter_blocks * block_lanes;
    divisor_run rest{inverses + rest_start, odd_primes + rest_start, 0,
                     limit / static_cast<std::uint32_t>(odd_primes[rest_start])};
    std::uint32_t group[max_group];
    int members = 0;
    const auto test_group = [&] {
        // Only the odd primes stored before the group: count - 1 of them.
        rest.blocks = (count - 1 - rest_start + block_lanes - 1) / block_lanes;
        const unsigned survivors = path.group(rest, group, members);
        for (int i = 0; i < members; ++i)
            if (survivors >> i & 1U) store(group[i]);
        members = 0;
    };
    for (auto j = static_cast<std::uint32_t>(group_start); j <= limit; j += 2) {
        if (path.single(filter, j)) continue;
        group[members++] = j;
        if (members == max_group) test_group();
    }
    if (members > 0) test_group();
    std::free(raw);
    return true;
}

bool block_has_divisor(const divisor_run& run, std::size_t block, std::uint32_t candidate, unsigned lanes) {
    for (; lanes != 0; lanes &= lanes - 1) {
        const std::size_t i = block * block_lanes + static_cast<std::size_t>(std::countr_zero(lanes));
        if (divides(candidate, run.inverses[i], run.primes[i])) return true;
    }
    return false;
}

bool single_test_portable(const divisor_run& run, std::uint32_t candidate) {
    for (std::size_t b = 0; b < run.blocks; ++b) {
        // Branch-free within a block, so compilers can vectorise it.
        const std::uint32_t* inverse = run.inverses + b * block_lanes;
        std::uint32_t smallest = UINT32_MAX;
        for (std::size_t e = 0; e < block_lanes; ++e) {
            const std::uint32_t x = candidate * inverse[e];
            smallest = x < smallest ? x : smallest;
        }
        if (smallest <= run.bound && block_has_divisor(run, b, candidate)) return true;
    }
    return false;
}

unsigned group_test_portable(const divisor_run& run, const std::uint32_t* candidates, int count) {
    const auto total = static_cast<std::size_t>(count);
    unsigned divided = 0;
    for (std::size_t b = 0; b < run.blocks; ++b) {
        // Branch-free over the whole group, so compilers can vectorise it.
        const std::uint32_t* inverse = run.inverses + b * block_lanes;
        std::uint32_t smallest = UINT32_MAX;
        for (std::size_t i = 0; i < total; ++i)
            for (std::size_t e = 0; e < block_lanes; ++e) {
                const std::uint32_t x = candidates[i] * inverse[e];
                smallest = x < smallest ? x : smallest;
            }
        if (smallest > run.bound) continue;
        for (std::size_t i = 0; i < total; ++i)
            if (block_has_divisor(run, b, candidates[i])) divided |= 1U << i;
    }
    return ~divided & ((1U << total) - 1U);
}
