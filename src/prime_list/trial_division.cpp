// The driver of the fast trial division: it decides which candidates meet
// which primes, in which lanes, and settles every alarm exactly. The kernels
// it calls only compute one run's answer.

#include "trial_division.hpp"

#include <algorithm>
#include <bit>
#include <memory>

namespace {

// Below this, candidates are tested one at a time against every stored prime.
// From here on they go in groups: by now the filter primes are all stored,
// and the square of every later candidate exceeds 1,000,000, so no member of
// a group can be divided by a prime found in the same group and each group
// needs only the primes stored before it.
constexpr std::uint32_t group_start = 2049;

// The smallest odd primes, which every candidate meets first, 16 neighbouring
// candidates at a time: nearly every composite stops among them, so the
// groups see almost only primes, which have to meet every stored prime.
constexpr std::size_t filter_primes = 256;

// 308 odd primes lie below group_start: the filter's and the first of the
// rest. Both regions start on a block of either width.
static_assert(filter_primes < 308 && filter_primes % narrow_lanes == 0);

// The first step of the filter: the odd primes up to 137.
constexpr std::size_t first_filter_primes = 32;

// Primes whose bound is at most this many go in 16-bit lanes; above it,
// false alarms would cost more than the wider lanes (8 to 64 measured alike).
constexpr std::uint32_t narrow_max_bound = 16;

// The first limit the bounds are computed for; each step then adds a quarter.
constexpr std::uint32_t first_bound_limit = 4096;

constexpr std::size_t round_up(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

// At least the number of primes up to n (Rosser and Schoenfeld: below
// 1.25506 n / ln n for every n > 1), with ln n taken no larger than
// (bit width - 1) ln 2, so no floating-point library is needed.
std::size_t prime_count_bound(std::uint32_t n) {
    const auto log2_floor = static_cast<double>(std::bit_width(n) - 1);
    return static_cast<std::size_t>(1.8107 * n / log2_floor) + 1;
}

// An odd prime's inverse modulo 2^32: (3p) xor 2 is right in its low 5 bits,
// and each step of Newton's iteration doubles that, to 40.
std::uint32_t inverse_of(std::uint32_t p) {
    std::uint32_t inverse = (3 * p) ^ 2;
    for (int i = 0; i < 3; ++i) inverse *= 2U - p * inverse;
    return inverse;
}

// The exact test for the first candidates: x = c * inverse mod 2^32 times p
// is c modulo 2^32 always, and in full only when x is the true quotient.
bool divides(std::uint32_t candidate, std::uint32_t inverse, std::uint32_t prime) {
    return std::uint64_t{candidate * inverse} * prime == candidate;
}

// What the kernels read, one slot per odd prime (index 0 holds 3), laid out
// so that every block starts a cache line.
struct scratch {
    std::uint32_t* inverses32;
    std::uint32_t* bounds32;
    std::uint16_t* inverses16;
    std::uint16_t* bounds16;
    std::uint32_t* reciprocals;  // ceil(2^32 / p), for bounds without division
    std::uint32_t* flagged;      // one entry per block of a run, at most
};

// At least limit / p, and below (limit + p) / p: bound * p stays below 2^32,
// so a product within the bound is still an exact test.
std::uint32_t bound_for(std::uint32_t limit, std::uint32_t reciprocal) {
    return static_cast<std::uint32_t>(std::uint64_t{limit} * reciprocal >> 32);
}

}  // namespace

std::uint32_t bound_limit(std::uint32_t largest, std::uint32_t n) {
    std::uint32_t limit = first_bound_limit;
    while (limit < largest && limit < n) limit += limit / 4;
    return limit < n ? limit : n;
}

void fill_primes_plain(std::int32_t* table, std::int32_t n) {
    table[0] = 2;
    std::int32_t count = 1;
    for (std::int32_t j = 3; j <= n; j += 2) {
        std::int32_t i = 0;
        while (i < count && j % table[i] != 0) ++i;
        if (i == count) table[count++] = j;
    }
}

bool fill_primes_fast(std::int32_t* table, std::int32_t n, const kernel_set& kernels, table_allocator allocate) {
    const auto limit_n = static_cast<std::uint32_t>(n);
    if (limit_n < group_start) {
        fill_primes_plain(table, n);
        return true;
    }
    // One scratch area: five arrays of `slots` entries and the flag list.
    constexpr std::size_t line = 64;
    const std::size_t slots = round_up(prime_count_bound(limit_n), narrow_lanes);
    const std::size_t size = slots * (4 + 4 + 2 + 2 + 4) + (slots / wide_lanes) * 4;
    std::size_t room = size + line;
    void* const raw = allocate(room, 1);
    if (!raw) return false;
    void* aligned = raw;
    auto* const base = static_cast<unsigned char*>(std::align(line, size, aligned, room));
    const scratch s{reinterpret_cast<std::uint32_t*>(base),
                    reinterpret_cast<std::uint32_t*>(base + slots * 4),
                    reinterpret_cast<std::uint16_t*>(base + slots * 8),
                    reinterpret_cast<std::uint16_t*>(base + slots * 10),
                    reinterpret_cast<std::uint32_t*>(base + slots * 12),
                    reinterpret_cast<std::uint32_t*>(base + slots * 16)};
    const auto* const odd_primes = reinterpret_cast<const std::uint32_t*>(table + 1);

    std::uint32_t limit = bound_limit(group_start, limit_n);
    std::size_t count = 0;  // odd primes stored
    table[0] = 2;
    // A prime's bound, in both widths; 16-bit lanes only ever hold primes
    // after the filter, whose bounds are at most n / 1627 + 1.
    const auto set_bound = [&](std::size_t i, std::uint32_t bound) {
        s.bounds32[i] = bound;
        s.bounds16[i] = static_cast<std::uint16_t>(bound < UINT16_MAX ? bound : UINT16_MAX);
    };
    const auto store = [&](std::uint32_t p) {
        const std::size_t i = count++;
        if (i % narrow_lanes == 0)
            for (std::size_t k = i; k < i + narrow_lanes; ++k) s.inverses32[k] = s.inverses16[k] = 1;
        const std::uint32_t inverse = inverse_of(p);
        // The filter meets every candidate up to n; the rest only those up
        // to the current limit, and are refreshed when it grows.
        s.reciprocals[i] = UINT32_MAX / p + 1;
        s.inverses32[i] = inverse;
        s.inverses16[i] = static_cast<std::uint16_t>(inverse);
        set_bound(i, i < filter_primes ? limit_n / p : bound_for(limit, s.reciprocals[i]));
        table[count] = static_cast<std::int32_t>(p);
    };

    // Up to group_start one candidate at a time, each against every stored
    // odd prime, with an exact test that needs no division.
    for (std::uint32_t j = 3; j < group_start; j += 2) {
        std::size_t i = 0;
        while (i < count && !divides(j, s.inverses32[i], odd_primes[i])) ++i;
        if (i == count) store(j);
    }

    // Primes from narrow_from on have a bound of at most narrow_max_bound.
    std::size_t narrow_from = filter_primes;
    const auto raise_limit = [&](std::uint32_t largest) {
        limit = bound_limit(largest, limit_n);
        for (std::size_t i = filter_primes; i < count; ++i) set_bound(i, bound_for(limit, s.reciprocals[i]));
        while (narrow_from < count && odd_primes[narrow_from] <= limit / (narrow_max_bound + 1)) ++narrow_from;
    };

    std::uint32_t group[group_size];
    std::uint16_t group16[group_size];
    std::size_t members = 0;
    const auto test_group = [&] {
        const std::uint32_t largest = group[members - 1];
        for (std::size_t i = members; i < group_size; ++i) group[i] = largest;
        if (largest > limit) raise_limit(largest);
        for (std::size_t i = 0; i < group_size; ++i) group16[i] = static_cast<std::uint16_t>(group[i]);
        // Only the odd primes stored before the group. Every block that the
        // runs cover has been started, so its unused slots are inert.
        const std::size_t used = round_up(count, narrow_lanes);
        const std::size_t split = round_up(narrow_from, narrow_lanes);
        unsigned divided = 0;
        const wide_run wide{s.inverses32 + filter_primes, s.bounds32 + filter_primes,
                            (split - filter_primes) / wide_lanes};
        const std::size_t wide_alarms = kernels.flag_wide(wide, group, s.flagged);
        for (std::size_t k = 0; k < wide_alarms; ++k) {
            const std::size_t first = filter_primes + s.flagged[k] * wide_lanes;
            divided |= kernels.divided({s.inverses32 + first, s.bounds32 + first, 1}, group);
        }
        const narrow_run narrow{s.inverses16 + split, s.bounds16 + split, (used - split) / narrow_lanes};
        const std::size_t narrow_alarms = kernels.flag_narrow(narrow, group16, s.flagged);
        for (std::size_t k = 0; k < narrow_alarms; ++k) {
            // The same 32 primes, settled in 32-bit lanes.
            const std::size_t first = split + s.flagged[k] * narrow_lanes;
            divided |= kernels.divided({s.inverses32 + first, s.bounds32 + first, narrow_lanes / wide_lanes}, group);
        }
        for (std::size_t i = 0; i < members; ++i)
            if (!(divided >> i & 1U)) store(group[i]);
        members = 0;
    };

    // The filter in two steps, sixteen candidates at a time: the smallest
    // primes stop about three composites in four, and the survivors gather
    // for the rest of the filter; its survivors, in order, fill the groups.
    const wide_run first_filter{s.inverses32, s.bounds32, first_filter_primes / wide_lanes};
    const wide_run second_filter{s.inverses32 + first_filter_primes, s.bounds32 + first_filter_primes,
                                 (filter_primes - first_filter_primes) / wide_lanes};
    std::uint32_t waiting[group_size];
    std::size_t waiting_count = 0;
    const auto pass_second_filter = [&] {
        for (std::size_t i = waiting_count; i < group_size; ++i) waiting[i] = waiting[waiting_count - 1];
        unsigned survivors = ~kernels.divided(second_filter, waiting) & ((1U << waiting_count) - 1U);
        for (; survivors != 0; survivors &= survivors - 1) {
            group[members++] = waiting[std::countr_zero(survivors)];
            if (members == group_size) test_group();
        }
        waiting_count = 0;
    };
    std::uint32_t batch[group_size];
    const std::uint32_t last_odd = limit_n % 2 == 1 ? limit_n : limit_n - 1;
    for (std::uint32_t j = group_start; j <= limit_n; j += 2 * group_size) {
        // A batch that runs past n repeats its last candidate: no kernel ever
        // meets a candidate above the limit its bounds were made for.
        for (std::size_t i = 0; i < group_size; ++i)
            batch[i] = std::min(j + 2 * static_cast<std::uint32_t>(i), last_odd);
        const std::uint32_t in_range = (limit_n - j) / 2 + 1;  // candidates of the batch up to n
        const unsigned valid = in_range >= group_size ? 0xffffU : (1U << in_range) - 1U;
        unsigned survivors = ~kernels.divided(first_filter, batch) & valid;
        for (; survivors != 0; survivors &= survivors - 1) {
            waiting[waiting_count++] = batch[std::countr_zero(survivors)];
            if (waiting_count == group_size) pass_second_filter();
        }
    }
    if (waiting_count > 0) pass_second_filter();
    if (members > 0) test_group();
    std::free(raw);
    return true;
}
