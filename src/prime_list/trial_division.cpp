#include "trial_division.hpp"

#include <cmath>

namespace {

// Below this, candidates go through the plain loop: by then the first
// filter_blocks blocks of primes are all stored, and the square of every later
// candidate exceeds 1,000,000, so no candidate of a group can be divided by a
// prime found in the same group.
constexpr std::int32_t group_start = 2049;

// Blocks of the smallest primes that each candidate meets first, on its own:
// nearly every composite stops in them, so the group test then sees almost
// only primes, which have to meet every block anyway.
constexpr std::size_t filter_blocks = 16;

static_assert(filter_blocks * block_lanes < 308, "the filter primes must all lie below group_start");

// At least the number of primes up to n (Rosser and Schoenfeld: below
// 1.25506 n / ln n for every n > 1).
std::size_t prime_count_bound(std::int32_t n) {
    return static_cast<std::size_t>(1.25506 * n / std::log(static_cast<double>(n))) + 1;
}

// An odd prime's divisibility constants: its inverse modulo 2^32 (Newton's
// iteration doubles the correct low bits from 3 to 48), and one more than the
// largest multiple index below 2^32, so that zero-filled slots divide nothing.
void store_divisor(std::uint32_t* divisors, std::size_t index, std::uint32_t p) {
    std::uint32_t inverse = p;
    for (int i = 0; i < 4; ++i) inverse *= 2U - p * inverse;
    std::uint32_t* block = divisors + index / block_lanes * block_words;
    block[index % block_lanes] = inverse;
    block[block_lanes + index % block_lanes] = UINT32_MAX / p + 1;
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
    // One zero-filled scratch area, aligned by hand to a cache line.
    constexpr std::size_t align = 64;
    const std::size_t blocks_needed = prime_count_bound(n) / block_lanes + 1;
    void* const raw = allocate(blocks_needed * block_words * sizeof(std::uint32_t) + align, 1);
    if (!raw) return false;
    const auto address = reinterpret_cast<std::uintptr_t>(raw);
    auto* const divisors = reinterpret_cast<std::uint32_t*>((address + align - 1) / align * align);

    fill_primes_plain(table, group_start - 1);
    std::size_t count = 1;
    while (table[count] != 0) {
        store_divisor(divisors, count - 1, static_cast<std::uint32_t>(table[count]));
        ++count;
    }
    const auto store = [&](std::uint32_t p) {
        table[count] = static_cast<std::int32_t>(p);
        store_divisor(divisors, count - 1, p);
        ++count;
    };

    const std::uint32_t* const rest = divisors + filter_blocks * block_words;
    std::uint32_t group[max_group];
    int members = 0;
    const auto test_group = [&] {
        // Only the odd primes stored before the group: count - 1 of them.
        const std::size_t blocks = (count - 1 + block_lanes - 1) / block_lanes - filter_blocks;
        const unsigned survivors = path.group(rest, blocks, group, members);
        for (int i = 0; i < members; ++i)
            if (survivors >> i & 1U) store(group[i]);
        members = 0;
    };
    for (auto j = static_cast<std::uint32_t>(group_start); j <= static_cast<std::uint32_t>(n); j += 2) {
        if (path.single(divisors, filter_blocks, j)) continue;
        group[members++] = j;
        if (members == max_group) test_group();
    }
    if (members > 0) test_group();
    std::free(raw);
    return true;
}

bool single_test_portable(const std::uint32_t* divisors, std::size_t blocks, std::uint32_t candidate) {
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint32_t* inverse = divisors + b * block_words;
        const std::uint32_t* limit = inverse + block_lanes;
        // Branch-free within a block, so compilers can vectorise it.
        bool divided = false;
        for (std::size_t e = 0; e < block_lanes; ++e) divided |= candidate * inverse[e] < limit[e];
        if (divided) return true;
    }
    return false;
}

unsigned group_test_portable(const std::uint32_t* divisors, std::size_t blocks, const std::uint32_t* candidates,
                             int count) {
    unsigned survivors = 0;
    for (int i = 0; i < count; ++i)
        if (!single_test_portable(divisors, blocks, candidates[i])) survivors |= 1U << i;
    return survivors;
}
