// Every kernel set this CPU can run, against exact arithmetic and against the
// portable reference, on runs of real primes with candidates chosen so that
// alarms must happen: multiples of primes in the run at the edge of their
// bounds, primes, and false alarms in 16-bit lanes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "counting_kernels.hpp"
#include "prime_list/trial_division.hpp"
#include "reference_primes.hpp"

namespace {

constexpr std::size_t run_slots = 256;  // 16 wide blocks, 8 narrow ones

std::vector<std::uint32_t> odd_primes_from(std::uint32_t first, std::size_t count) {
    std::vector<std::uint32_t> primes;
    for (std::uint32_t c = first | 1U; primes.size() < count; c += 2) {
        bool prime = c > 2;
        for (std::uint32_t d = 3; d * d <= c && prime; d += 2) prime = c % d != 0;
        if (prime) primes.push_back(c);
    }
    return primes;
}

// A run laid out as the driver lays it out: primes, inverses and bounds for
// `limit`, unused slots inert, every block on a cache line.
struct prime_run {
    alignas(64) std::uint32_t inverses32[run_slots];
    alignas(64) std::uint32_t bounds32[run_slots];
    alignas(64) std::uint16_t inverses16[run_slots];
    alignas(64) std::uint16_t bounds16[run_slots];
    std::vector<std::uint32_t> primes;
    std::uint32_t limit;

    prime_run(const std::vector<std::uint32_t>& odd_primes, std::uint32_t limit_) : primes(odd_primes), limit(limit_) {
        for (std::size_t i = 0; i < run_slots; ++i) {
            inverses32[i] = 1;
            bounds32[i] = 0;
        }
        for (std::size_t i = 0; i < primes.size(); ++i) {
            std::uint32_t inverse = primes[i];
            for (int k = 0; k < 5; ++k) inverse *= 2U - primes[i] * inverse;
            EXPECT_EQ(inverse * primes[i], 1U);
            inverses32[i] = inverse;
            bounds32[i] = limit / primes[i];
        }
        for (std::size_t i = 0; i < run_slots; ++i) {
            inverses16[i] = static_cast<std::uint16_t>(inverses32[i]);
            bounds16[i] = static_cast<std::uint16_t>(bounds32[i] < 0xffff ? bounds32[i] : 0xffff);
        }
    }
    std::size_t wide_blocks() const { return (primes.size() + wide_lanes - 1) / wide_lanes; }
    std::size_t narrow_blocks() const { return (primes.size() + narrow_lanes - 1) / narrow_lanes; }
    wide_run wide() const { return {inverses32, bounds32, wide_blocks()}; }
    // The exact test's run, under the largest of the bounds: limit over the
    // smallest prime.
    exact_run exact() const { return {inverses32, primes.empty() ? 0 : limit / primes.front(), wide_blocks()}; }

    // Exact answers by division.
    unsigned divided(const std::uint32_t* candidates) const {
        unsigned bits = 0;
        for (std::size_t i = 0; i < group_size; ++i)
            for (const std::uint32_t p : primes)
                if (candidates[i] % p == 0) bits |= 1U << i;
        return bits;
    }
    // block << 32 | lanes for every block in which some prime divides a
    // candidate, with those primes' lanes.
    std::vector<std::uint64_t> lanes_with_divisors(const std::uint32_t* candidates, std::size_t lanes) const {
        std::vector<std::uint64_t> blocks;
        for (std::size_t e = 0; e < primes.size(); ++e)
            for (std::size_t i = 0; i < group_size; ++i)
                if (candidates[i] % primes[e] == 0) {
                    const std::uint64_t block = e / lanes;
                    if (blocks.empty() || blocks.back() >> 32 != block) blocks.push_back(block << 32);
                    blocks.back() |= 1U << (e % lanes);
                }
        return blocks;
    }
};

struct group {
    std::uint32_t wide[group_size];
    std::uint16_t narrow[group_size];
};

group make_group(const std::vector<std::uint32_t>& candidates) {
    group g{};
    for (std::size_t i = 0; i < group_size; ++i) {
        g.wide[i] = candidates[i % candidates.size()];
        g.narrow[i] = static_cast<std::uint16_t>(g.wide[i]);
    }
    return g;
}

// A flagging kernel's answer as block << 32 | lanes, one entry per flagged
// block, so that gtest shows both.
template <typename Run, typename Lane>
std::vector<std::uint64_t> flags(std::size_t (*kernel)(const Run&, const Lane*, flagged_block*), const Run& run,
                                 const Lane* candidates) {
    std::vector<flagged_block> flagged(run.blocks);
    flagged.resize(kernel(run, candidates, flagged.data()));
    std::vector<std::uint64_t> packed;
    for (const flagged_block& f : flagged) packed.push_back(std::uint64_t{f.block} << 32 | f.lanes);
    return packed;
}
std::vector<std::uint64_t> flags(std::size_t (*kernel)(const wide_run&, const std::uint32_t*, flagged_block*),
                                 const prime_run& run, const group& g) {
    return flags(kernel, run.wide(), g.wide);
}
// The 16-bit kernel's answer, on the run's bounds as they are stored for
// its set.
struct stored_bounds {
    alignas(64) std::uint16_t bounds[run_slots];
};
std::vector<std::uint64_t> narrow_flags(const kernel_set& kernels, const prime_run& run, const group& g) {
    stored_bounds stored;
    for (std::size_t i = 0; i < run_slots; ++i) stored.bounds[i] = stored_narrow_bound(kernels, run.bounds16[i]);
    return flags(kernels.flag_narrow, narrow_run{run.inverses16, stored.bounds, run.narrow_blocks()}, g.narrow);
}

// What a flagging kernel must answer, by exact arithmetic in the lanes'
// width: lane e of a block is flagged when some candidate's product with
// its inverse, modulo 2^width, is at most its bound.
template <typename Lane>
std::vector<std::uint64_t> expected_flags(const Lane* inverses, const Lane* bounds, std::size_t blocks,
                                          std::size_t lanes, const Lane* candidates) {
    std::vector<std::uint64_t> packed;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint32_t within = 0;
        for (std::size_t e = 0; e < lanes; ++e)
            for (std::size_t i = 0; i < group_size; ++i)
                if (static_cast<Lane>(std::uint32_t{candidates[i]} * inverses[b * lanes + e]) <= bounds[b * lanes + e])
                    within |= 1U << e;
        if (within != 0) packed.push_back(std::uint64_t{b} << 32 | within);
    }
    return packed;
}
std::vector<std::uint64_t> expected_wide(const prime_run& run, const group& g) {
    return expected_flags(run.inverses32, run.bounds32, run.wide_blocks(), wide_lanes, g.wide);
}
// In 16-bit lanes, with each bound no larger than what `kernels` take.
std::vector<std::uint64_t> expected_narrow(const prime_run& run, const group& g,
                                           const kernel_set& kernels = portable_kernels) {
    std::uint16_t bounds[run_slots];
    for (std::size_t i = 0; i < run_slots; ++i)
        bounds[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(run.bounds16[i], largest_narrow_bound(kernels)));
    return expected_flags(run.inverses16, bounds, run.narrow_blocks(), narrow_lanes, g.narrow);
}

// Every lane with a true divisor is among the flagged ones.
bool includes(const std::vector<std::uint64_t>& flagged, const std::vector<std::uint64_t>& divisors) {
    for (const std::uint64_t d : divisors) {
        const auto f =
            std::find_if(flagged.begin(), flagged.end(), [d](std::uint64_t x) { return x >> 32 == d >> 32; });
        if (f == flagged.end() || (*f & d & 0xffffffffU) != (d & 0xffffffffU)) return false;
    }
    return true;
}

// Checks one group on one run with every kernel set; gives how many blocks
// the portable narrow kernel flagged.
std::size_t check_group(const prime_run& run, const group& g) {
    const auto wide_expected = expected_wide(run, g);
    const auto narrow_expected = expected_narrow(run, g);
    // Every lane that holds a true divisor is flagged, in both widths.
    EXPECT_TRUE(includes(wide_expected, run.lanes_with_divisors(g.wide, wide_lanes)));
    EXPECT_TRUE(includes(narrow_expected, run.lanes_with_divisors(g.wide, narrow_lanes)));
    for (const kernel_set& kernels : usable_kernels()) {
        SCOPED_TRACE(kernels.name);
        EXPECT_EQ(kernels.divided(run.exact(), g.wide), run.divided(g.wide));
        EXPECT_EQ(flags(kernels.flag_wide, run, g), wide_expected);
        EXPECT_EQ(narrow_flags(kernels, run, g), expected_narrow(run, g, kernels));
    }
    return narrow_expected.size();
}

// The runs the driver makes: the primes just after the filter (the largest
// bounds 16-bit lanes ever see), primes far up (the smallest), and a last
// block only partly filled.
struct run_case {
    const char* name;
    std::uint32_t first;
    std::size_t count;
    std::uint32_t limit;
};
const run_case run_cases[] = {
    {"after the filter", 1627, 256, 1000000},
    {"far up, last block partly filled", 60013, 250, 1000000},
    {"small limit", 1627, 40, 4096},
};

TEST(Kernels, AlarmsForMultiplesAtTheEdgeOfTheirBounds) {
    for (const run_case& c : run_cases) {
        SCOPED_TRACE(c.name);
        const prime_run run(odd_primes_from(c.first, c.count), c.limit);
        const std::vector<std::uint32_t>& p = run.primes;
        const std::size_t last = p.size() - 1;
        // Each prime's largest odd multiple within the limit (its quotient
        // at the bound), and primes in lanes at both ends and inside of
        // blocks, in both widths.
        const auto at_bound = [&](std::uint32_t prime) {
            const std::uint32_t q = c.limit / prime;
            return prime * (q % 2 == 1 ? q : q - 1);
        };
        const std::vector<std::uint32_t> multiples = {at_bound(p[0]),  at_bound(p[last]), at_bound(p[15]),
                                                      at_bound(p[16]), at_bound(p[31]),   at_bound(p[last / 2])};
        for (std::size_t k = 0; k < multiples.size(); ++k) {
            SCOPED_TRACE(k);
            ASSERT_LE(multiples[k], c.limit);
            // One multiple among primes, and one in every position.
            for (std::size_t pos = 0; pos < group_size; pos += 5) {
                std::vector<std::uint32_t> members(group_size, 999983);
                members[pos] = multiples[k];
                const group g = make_group(members);
                ASSERT_NE(run.divided(g.wide), 0U);
                EXPECT_GT(check_group(run, g), 0U);
            }
        }
        // All of them at once.
        check_group(run, make_group(multiples));
    }
}

TEST(Kernels, AgreeOnRandomGroupsWithFalseAlarmsIn16BitLanes) {
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    };
    for (const run_case& c : run_cases) {
        SCOPED_TRACE(c.name);
        const prime_run run(odd_primes_from(c.first, c.count), c.limit);
        std::size_t alarms = 0;
        for (int round = 0; round < 300; ++round) {
            std::vector<std::uint32_t> members(group_size);
            // Odd, and above the one bound of a run with unused slots.
            for (std::uint32_t& m : members) m = (next() % (c.limit / 2 - 64)) * 2 + 129;
            alarms += check_group(run, make_group(members));
        }
        // 16-bit products fall within a bound of hundreds often enough.
        if (c.first == 1627) {
            EXPECT_GT(alarms, 0U);
        }
    }
}

// Unused slots meet no candidate; for the exact test, none above its bound,
// as the settling's candidates (from 2049) stay above its (limit / 1627).
TEST(Kernels, UnusedSlotsNeverRaiseAnAlarm) {
    const prime_run run({}, 1000000);
    const wide_run wide{run.inverses32, run.bounds32, run_slots / wide_lanes};
    const group g = make_group({1, 3, 65535, 65537, 131073, 999999, 1000001, 2049});
    const group above = make_group({2049, 2051, 65535, 65537, 131073, 999999, 1000001, 4095});
    for (const kernel_set& kernels : usable_kernels()) {
        SCOPED_TRACE(kernels.name);
        flagged_block flagged[run_slots];
        EXPECT_EQ(kernels.divided({run.inverses32, 0, run_slots / wide_lanes}, g.wide), 0U);
        EXPECT_EQ(kernels.divided({run.inverses32, 2048, run_slots / wide_lanes}, above.wide), 0U);
        EXPECT_EQ(kernels.flag_wide(wide, g.wide, flagged), 0U);
        stored_bounds stored;
        for (std::size_t i = 0; i < run_slots; ++i) stored.bounds[i] = stored_narrow_bound(kernels, 0);
        const narrow_run narrow{run.inverses16, stored.bounds, run_slots / narrow_lanes};
        EXPECT_EQ(kernels.flag_narrow(narrow, g.narrow, flagged), 0U);
    }
}

// Each lane's mask bit comes from that lane alone: a prime among primes
// flags exactly its own lane in 32-bit lanes, whichever slot it holds.
TEST(Kernels, EachLaneIsFlaggedOnItsOwn) {
    const prime_run run(odd_primes_from(1627, 256), 1000000);
    for (std::size_t e = 0; e < run.primes.size(); ++e) {
        SCOPED_TRACE(e);
        std::vector<std::uint32_t> members(group_size, 999983);
        members[e % group_size] = run.primes[e];
        const group g = make_group(members);
        const std::vector<std::uint64_t> own = {std::uint64_t{e / wide_lanes} << 32 | 1U << (e % wide_lanes)};
        ASSERT_EQ(expected_wide(run, g), own);
        const auto narrow = expected_narrow(run, g);
        ASSERT_TRUE(includes(narrow, {std::uint64_t{e / narrow_lanes} << 32 | 1U << (e % narrow_lanes)}));
        check_group(run, g);
    }
}

// With every bound at its largest, every product in 32-bit lanes is within
// it, and in 16-bit lanes, whose largest bound a set may hold below 2^15,
// inverses of 1 make a candidate of 1 within it: every block comes back
// with all its lanes, the top ones included.
TEST(Kernels, AllLanesFlaggedWhenEveryBoundIsTheLargest) {
    prime_run run(odd_primes_from(1627, 256), 1000000);
    std::fill(std::begin(run.bounds32), std::end(run.bounds32), 0xffffffffU);
    std::fill(std::begin(run.bounds16), std::end(run.bounds16), std::uint16_t{0xffff});
    std::fill(std::begin(run.inverses16), std::end(run.inverses16), std::uint16_t{1});
    const group g = make_group({1, 3, 999983, 65535, 65537});
    std::vector<std::uint64_t> wide_all, narrow_all;
    for (std::uint64_t b = 0; b < run.wide_blocks(); ++b) wide_all.push_back(b << 32 | 0xffffU);
    for (std::uint64_t b = 0; b < run.narrow_blocks(); ++b) narrow_all.push_back(b << 32 | 0xffffffffU);
    for (const kernel_set& kernels : usable_kernels()) {
        SCOPED_TRACE(kernels.name);
        EXPECT_EQ(flags(kernels.flag_wide, run, g), wide_all);
        EXPECT_EQ(narrow_flags(kernels, run, g), narrow_all);
    }
}

// A false alarm in 16-bit lanes beside a true divisor in the next lane:
// both are flagged, and the exact test marks only the divisor's candidate.
TEST(Kernels, AFalseAlarmBesideATrueDivisor) {
    const prime_run run(odd_primes_from(1627, 256), 1000000);
    std::size_t found = 0;
    for (std::size_t e = 0; e + 1 < run.primes.size() && found < 8; ++e) {
        if (e % narrow_lanes == narrow_lanes - 1) continue;
        // The first odd candidate whose low 16 bits fall within lane e's
        // bound though its prime does not divide it.
        std::uint32_t alarm = 0;
        for (std::uint32_t c = 1; c <= 1000000 && alarm == 0; c += 2)
            if (c % run.primes[e] != 0 && static_cast<std::uint16_t>(c * run.inverses16[e]) <= run.bounds16[e])
                alarm = c;
        if (alarm == 0) continue;
        ++found;
        SCOPED_TRACE(e);
        std::vector<std::uint32_t> members(group_size, 999983);
        members[0] = alarm;
        members[1] = 3 * run.primes[e + 1];
        const group g = make_group(members);
        ASSERT_EQ(run.divided(g.wide) & 0b11U, 0b10U);
        const std::uint64_t both = std::uint64_t{e / narrow_lanes} << 32 | 0b11U << (e % narrow_lanes);
        ASSERT_TRUE(includes(expected_narrow(run, g), {both}));
        check_group(run, g);
    }
    EXPECT_EQ(found, 8U);
}

TEST(Kernels, TheFilterIsExactForEveryCandidateUpToTheLimit) {
    // The filter's own runs: the smallest odd primes, under n / 3.
    const prime_run run(odd_primes_from(3, 256), 1000000);
    for (const kernel_set& kernels : usable_kernels()) {
        SCOPED_TRACE(kernels.name);
        for (std::uint32_t first = 1; first + 30 <= 1000000; first += 32 * 97) {
            std::uint32_t batch[group_size];
            for (std::size_t i = 0; i < group_size; ++i) batch[i] = first + 2 * static_cast<std::uint32_t>(i);
            ASSERT_EQ(kernels.divided(run.exact(), batch), run.divided(batch)) << first;
        }
    }
}

// A kernel set that raises an alarm on every block: the driver must then
// settle each one exactly and still find the same list. Every exact call,
// the filter's and the settling's, also checks the driver's promise about
// its bound: it covers the quotient of every candidate and prime it meets
// (or a divisor could be missed), bound * p stays below 2^32 (or the test
// would not be exact), and every candidate is above it where a slot is
// unused.
std::size_t flag_every_wide_block(const wide_run& run, const std::uint32_t*, flagged_block* flagged) {
    for (std::uint32_t b = 0; b < run.blocks; ++b) flagged[b] = {b, 0xffffU};
    return run.blocks;
}
std::size_t flag_every_narrow_block(const narrow_run& run, const std::uint16_t*, flagged_block* flagged) {
    for (std::uint32_t b = 0; b < run.blocks; ++b) flagged[b] = {b, 0xffffffffU};
    return run.blocks;
}

unsigned (*g_real_divided)(const exact_run&, const std::uint32_t*) = nullptr;
int g_broken_bounds = 0;

unsigned divided_with_checked_bounds(const exact_run& run, const std::uint32_t* candidates) {
    for (std::size_t e = 0; e < run.blocks * wide_lanes; ++e) {
        std::uint32_t p = run.inverses[e];  // the inverse of the inverse is the prime, 1 in an unused slot
        for (int k = 0; k < 5; ++k) p *= 2U - run.inverses[e] * p;
        for (std::size_t i = 0; i < group_size; ++i)
            if (p == 1 ? candidates[i] <= run.bound
                       : candidates[i] / p > run.bound || std::uint64_t{run.bound} * p > UINT32_MAX)
                ++g_broken_bounds;
    }
    return g_real_divided(run, candidates);
}

TEST(Driver, SettlesEveryAlarmExactly) {
    const std::vector<std::int32_t>& reference = primes_up_to_a_million();
    for (const kernel_set& real : usable_kernels()) {
        SCOPED_TRACE(real.name);
        g_real_divided = real.divided;
        g_broken_bounds = 0;
        const kernel_set alarmist{"alarmist", divided_with_checked_bounds, flag_every_wide_block,
                                  flag_every_narrow_block};
        // Around the first steps of the bounds, and far past several.
        for (const std::int32_t n : {2049, 2051, 2081, 4095, 4096, 4097, 4127, 5119, 5121, 5153, 33333, 200000}) {
            std::vector<std::int32_t> table(static_cast<std::size_t>(n));
            ASSERT_TRUE(fill_primes_fast(table.data(), n, alarmist, allocate_zeroed));
            std::vector<std::int32_t> expected(static_cast<std::size_t>(n));
            std::copy(reference.begin(), std::upper_bound(reference.begin(), reference.end(), n), expected.begin());
            ASSERT_EQ(table, expected) << n;
        }
        EXPECT_EQ(g_broken_bounds, 0);
    }
}

// Every composite up to 1,000,000 has a factor below 1,000, within the
// filter, so the survivors are the primes from group_start on. They go in
// groups of 16, all full but the last, and each group calls each flagging
// kernel once: no more calls than groups.
TEST(Driver, TestsTheSurvivorsInGroupsOfSixteen) {
    for (const std::int32_t n : {4096, 100000}) {
        SCOPED_TRACE(n);
        const kernel_set counted = counting(portable_kernels);
        std::vector<std::int32_t> table(static_cast<std::size_t>(n));
        ASSERT_TRUE(fill_primes_fast(table.data(), n, counted, allocate_zeroed));
        const auto survivors = static_cast<std::size_t>(
            std::count_if(table.begin(), table.end(), [](std::int32_t p) { return p >= std::int32_t{group_start}; }));
        const std::size_t groups = (survivors + group_size - 1) / group_size;
        ASSERT_GT(groups, 1U);
        EXPECT_GT(g_calls[0].flag_wide, 0U);
        EXPECT_LE(g_calls[0].flag_wide, groups);
        EXPECT_GT(g_calls[0].flag_narrow, 0U);
        EXPECT_LE(g_calls[0].flag_narrow, groups);
    }
}

// With the default bound the 16-bit lanes take most of the blocks; with a
// bound of 0 only the primes found since the limit last grew go there, and
// the wide lanes take the rest, for the same list. Counted in blocks handed
// over, not calls: a call may hand none.
TEST(Driver, SmallPrimesGoInSixteenBitLanesByTheDefaultBound) {
    const std::int32_t n = 100000;
    kernel_set counted = counting(portable_kernels);
    std::vector<std::int32_t> narrow_too(static_cast<std::size_t>(n));
    ASSERT_TRUE(fill_primes_fast(narrow_too.data(), n, counted, allocate_zeroed));
    const kernel_calls by_default = g_calls[0];
    counted = counting(portable_kernels);
    counted.narrow_max_bound = 0;
    std::vector<std::int32_t> mostly_wide(static_cast<std::size_t>(n));
    ASSERT_TRUE(fill_primes_fast(mostly_wide.data(), n, counted, allocate_zeroed));
    const kernel_calls at_zero = g_calls[0];
    EXPECT_GT(by_default.narrow_blocks, 2 * by_default.wide_blocks);
    EXPECT_GT(at_zero.wide_blocks, 2 * at_zero.narrow_blocks);
    EXPECT_EQ(mostly_wide, narrow_too);
}

TEST(Driver, BoundLimitsCoverEveryGroupInFewSteps) {
    for (const std::uint32_t n : {2049U, 4095U, 4096U, 4097U, 99991U, 1000000U}) {
        SCOPED_TRACE(n);
        std::uint32_t previous = 0;
        int steps = 0;
        for (std::uint32_t largest = 2049; largest <= n; ++largest) {
            const std::uint32_t limit = bound_limit(largest, n);
            ASSERT_GE(limit, largest);
            ASSERT_LE(limit, n);
            ASSERT_GE(limit, previous);
            steps += limit != previous;
            previous = limit;
        }
        EXPECT_LE(steps, 30);
    }
}

}  // namespace

namespace {

std::string names_of(const kernel_list& list) {
    std::string names;
    for (const kernel_set& kernels : list) {
        if (!names.empty()) names += ',';
        names += kernels.name;
    }
    return names;
}

// Real CPUs of each kind, as their flags read: a set is offered only with
// every extension its code needs, whatever else the CPU has. NEON is part of
// every aarch64 CPU, so an aarch64 build offers it on every row, and an
// x86-64 build never does.
// The CPU's answers as the instructions give them, read into features: an
// extension counts only where the system saves its registers, except that
// on macOS, which saves the AVX-512 registers from a thread's first use on,
// the CPU's word alone decides AVX-512, so an AVX-512 Mac gets that set.
TEST(KernelChoice, FeaturesFollowTheCpuAndTheRegistersTheSystemSaves) {
    constexpr std::uint32_t sse41 = 1U << 19, osxsave = 1U << 27, avx = 1U << 28;
    constexpr std::uint32_t avx2 = 1U << 5, avx512f = 1U << 16, avx512 = avx512f | (1U << 30);
    constexpr std::uint32_t leaf1 = sse41 | osxsave | avx;
    const struct {
        const char* cpu;
        cpuid_answers answers;
        bool first_use;
        cpu_features expected;
    } rows[] = {
        {"Skylake-X on Linux", {leaf1, avx2 | avx512, 0xe7}, false, {true, true, true, true}},
        {"Skylake-X, AVX-512 state off (a hypervisor's or boot option's)",
         {leaf1, avx2 | avx512, 0x7},
         false,
         {true, true, false, false}},
        {"an AVX-512 Mac before its first AVX-512 instruction",
         {leaf1, avx2 | avx512, 0x7},
         true,
         {true, true, true, true}},
        {"a Mac with AVX2 alone", {leaf1, avx2, 0x7}, true, {true, true, false, false}},
        {"a Mac whose system saves no AVX state", {leaf1, avx2 | avx512, 0x3}, true, {true, false, false, false}},
        {"AVX2, no XGETBV enabled", {sse41 | avx, avx2, 0}, false, {true, false, false, false}},
        {"Knights Landing: AVX-512 F without BW", {leaf1, avx2 | avx512f, 0xe7}, false, {true, true, true, false}},
        {"Haswell", {leaf1, avx2, 0x7}, false, {true, true, false, false}},
        {"Nehalem", {sse41, 0, 0}, false, {true, false, false, false}},
        {"Merom", {0, 0, 0}, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cpu);
        const cpu_features got = features_from(row.answers, row.first_use);
        EXPECT_EQ(got.sse41, row.expected.sse41);
        EXPECT_EQ(got.avx2, row.expected.avx2);
        EXPECT_EQ(got.avx512f, row.expected.avx512f);
        EXPECT_EQ(got.avx512bw, row.expected.avx512bw);
    }
}

// macOS alone turns the AVX-512 registers on at their first use, so only
// there may the CPU's word alone decide AVX-512: anywhere else a system
// that has not enabled them in XCR0 gets none of AVX-512. The build's own
// target system is the test's word for which system this is.
TEST(KernelChoice, OnlyMacosSavesTheAvx512RegistersOnFirstUse) {
    EXPECT_EQ(system_saves_avx512_on_first_use, LIST_PRIMES_TARGET_IS_MACOS == 1);
    constexpr std::uint32_t leaf1 = (1U << 19) | (1U << 27) | (1U << 28), leaf7 = (1U << 5) | (1U << 16) | (1U << 30);
    const cpu_features before_first_use = features_from({leaf1, leaf7, 0x7}, system_saves_avx512_on_first_use);
    EXPECT_EQ(before_first_use.avx512f && before_first_use.avx512bw, LIST_PRIMES_TARGET_IS_MACOS == 1);
}

TEST(KernelChoice, EachCpuIsOfferedWhatItCanRunFastestFirst) {
    const struct {
        const char* cpu;
        cpu_features features;  // SSE4.1, AVX2, AVX-512 F, AVX-512 BW
        const char* offered;
    } rows[] = {
        {"AVX-512 F with BW (Skylake-X, Zen 4)", {true, true, true, true}, "avx512,avx2,sse41,portable"},
        {"AVX-512 F without BW (Knights Landing)", {true, true, true, false}, "avx2,sse41,portable"},
        {"BW reported without F", {true, true, false, true}, "avx2,sse41,portable"},
        {"AVX2 without AVX-512 (Haswell, Zen 2)", {true, true, false, false}, "avx2,sse41,portable"},
        {"SSE4.1 without AVX2 (Nehalem, Sandy Bridge, Goldmont, Penryn)",
         {true, false, false, false},
         "sse41,portable"},
        {"no SSE4.1 (Merom, K10)", {}, "portable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cpu);
        const kernel_list offered = offered_kernels(row.features);
#if defined(LIST_PRIMES_X86_KERNELS)
        EXPECT_EQ(names_of(offered), row.offered);
#elif defined(LIST_PRIMES_NEON_KERNELS)
        EXPECT_EQ(names_of(offered), "neon,portable");
#else
        EXPECT_EQ(names_of(offered), "portable");  // the build holds no other set
#endif
        // Room for every set the build holds; what is not offered is empty.
        for (std::size_t k = offered.count; k < kernel_sets_held; ++k) {
            EXPECT_EQ(offered.sets[k].name, nullptr) << k;
            EXPECT_EQ(offered.sets[k].divided, nullptr) << k;
        }
    }
    // A CPU with every extension is offered every set the build holds.
    EXPECT_EQ(offered_kernels({true, true, true, true}).count, kernel_sets_held);
}

#if defined(__x86_64__) && defined(__linux__) && defined(LIST_PRIMES_X86_KERNELS)
#define LIST_PRIMES_CPUINFO_ORACLE 1
// The kernel sets a CPU's flags in /proc/cpuinfo allow, fastest first: an
// answer independent of the compiler's run-time check. Empty where there is
// no such file.
std::string allowed_by_cpuinfo() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        const std::string flags = " " + line.substr(line.find(':') + 1) + " ";
        const auto has = [&flags](const char* flag) {
            return flags.find(" " + std::string(flag) + " ") != std::string::npos;
        };
        std::string allowed;
        if (has("avx512f") && has("avx512bw")) allowed += "avx512,";
        if (has("avx2")) allowed += "avx2,";
        if (has("sse4_1")) allowed += "sse41,";
        return allowed + "portable";
    }
    return {};
}
#endif

// This CPU is offered exactly the sets its flags allow, fastest first. An
// emulated CPU has the host's /proc/cpuinfo, so there LIST_PRIMES_EXPECTED_KERNELS
// names the sets instead (tests/run-all knows them), and wins over the file.
TEST(KernelChoice, ThisCpuIsOfferedWhatItsFlagsSay) {
    std::string expected;
    if (const char* named = std::getenv("LIST_PRIMES_EXPECTED_KERNELS")) {
        expected = named;
    } else {
#if defined(LIST_PRIMES_CPUINFO_ORACLE)
        expected = allowed_by_cpuinfo();
        if (expected.empty())
            GTEST_SKIP() << "/proc/cpuinfo cannot be read, and LIST_PRIMES_EXPECTED_KERNELS is not set";
#else
        GTEST_SKIP()
            << "not an x86-64 Linux build with the x86-64 kernels, and LIST_PRIMES_EXPECTED_KERNELS is not set";
#endif
    }
    EXPECT_EQ(names_of(usable_kernels()), expected);
}

// A state for n with every odd prime below `below` stored, as the first
// stages leave it, on a scratch area of its own.
struct stored_primes {
    std::vector<std::int32_t> table;
    std::vector<unsigned char> area;
    kernel_set kernels;  // the state points at it, so it lives as long
    trial_state state;
    stored_primes(std::uint32_t n, std::uint32_t below, const kernel_set& kernels_)
        : table(n), area(layout_for(n).size + 64), kernels(kernels_) {
        EXPECT_TRUE(open_state(state, table.data(), n, kernels, area.data(), area.size()));
        std::vector<bool> composite(below);
        for (std::uint32_t c = 3; c < below; c += 2) {
            if (composite[c]) continue;
            store_prime(state, c);
            for (std::uint64_t m = std::uint64_t{c} * c; m < below; m += 2 * c)
                composite[static_cast<std::size_t>(m)] = true;
        }
    }
    std::uint32_t prime(std::size_t i) const { return static_cast<std::uint32_t>(table[i + 1]); }
};

// The largest odd multiple of p that is at most limit: its quotient is the
// largest one that p's bound has to cover.
std::uint32_t at_bound(std::uint32_t p, std::uint32_t limit) {
    const std::uint32_t q = limit / p;
    return p * (q % 2 == 1 ? q : q - 1);
}

// The group stage on its own, fed composites that a real run never lets
// through the filter: each has a factor past the filter in a wide block, in
// either half of a narrow block, or at the very edge of its prime's bound,
// and exactly those members are marked.
TEST(GroupStage, MarksExactlyTheMembersWithADivisorPastTheFilter) {
    constexpr std::uint32_t n = 1000000;
    for (kernel_set kernels : usable_kernels()) {
        SCOPED_TRACE(kernels.name);
        // A bound that leaves primes past the filter in both lane widths at
        // both limits below.
        kernels.narrow_max_bound = 16;
        // The primes stored, and a prime above them within the limit.
        const struct {
            std::uint32_t limit, below, prime;
        } cases[] = {{bound_limit(40000, n), 40000, 40009}, {n, 120000, 999983}};
        for (const auto& c : cases) {
            const std::uint32_t limit = c.limit;
            SCOPED_TRACE(limit);
            stored_primes run(n, c.below, kernels);
            ASSERT_LE(c.prime, limit);
            raise_limit(run.state, limit);
            ASSERT_EQ(run.state.limit, limit);
            const trial_state& s = run.state;
            const std::size_t split = (s.narrow_from + narrow_lanes - 1) / narrow_lanes * narrow_lanes;
            ASSERT_GT(split, filter_primes + wide_lanes);
            ASSERT_LT(split + narrow_lanes, s.count);
            // Primes at both ends of the wide region and of a narrow block's
            // halves, and the last prime stored.
            const std::size_t places[] = {
                filter_primes, filter_primes + 17,    split - 1,  split, split + 15, split + 16, split + 31,
                split + 33,    (split + s.count) / 2, s.count - 1};
            std::vector<std::uint32_t> composites;
            for (const std::size_t i : places) {
                const std::uint32_t p = run.prime(i);
                if (3 * p <= limit) composites.push_back(3 * p);
                composites.push_back(at_bound(p, limit));
            }
            ASSERT_GE(composites.size(), 10U);
            // Each composite alone among primes, in every position, and in
            // groups of several.
            for (std::size_t k = 0; k < composites.size(); ++k) {
                std::uint32_t group[group_size];
                for (std::size_t i = 0; i < group_size; ++i) group[i] = c.prime;
                group[k % group_size] = composites[k];
                ASSERT_EQ(divided_in_group(s, group), 1U << (k % group_size)) << composites[k];
            }
            std::uint32_t group[group_size];
            for (std::size_t i = 0; i < group_size; ++i)
                group[i] = i % 3 == 0 ? c.prime : composites[i % composites.size()];
            unsigned expected = 0;
            for (std::size_t i = 0; i < group_size; ++i) expected |= (i % 3 != 0 ? 1U : 0U) << i;
            EXPECT_EQ(divided_in_group(s, group), expected);
        }
    }
}

// Flags the lanes whose inverse (in the run's own width) is below
// g_pattern_below modulo g_pattern_modulus, wherever in a block they sit and
// however the driver splits its runs, and writes only the blocks with some
// lane flagged, as the kernels do.
std::uint32_t g_pattern_modulus = 7;
std::uint32_t g_pattern_below = 3;
bool in_pattern(std::uint32_t inverse) { return inverse % g_pattern_modulus < g_pattern_below; }
template <typename Run, typename Lane, std::size_t lanes>
std::size_t flag_pattern(const Run& run, const Lane* /*candidates*/, flagged_block* flagged) {
    std::size_t count = 0;
    for (std::uint32_t b = 0; b < run.blocks; ++b) {
        flagged[count] = {b, 0};
        for (std::size_t k = 0; k < lanes; ++k)
            flagged[count].lanes |= (in_pattern(run.inverses[b * lanes + k]) ? 1U : 0U) << k;
        count += flagged[count].lanes != 0 ? 1U : 0U;
    }
    return count;
}

unsigned (*g_settling_divided)(const exact_run&, const std::uint32_t*) = nullptr;
std::vector<std::uint32_t> g_settled;  // the primes handed to the exact kernel

unsigned divided_recording_primes(const exact_run& run, const std::uint32_t* candidates) {
    for (std::size_t e = 0; e < run.blocks * wide_lanes; ++e) {
        if (run.inverses[e] == 1) continue;  // an unused slot
        std::uint32_t p = run.inverses[e];
        for (int k = 0; k < 5; ++k) p *= 2U - run.inverses[e] * p;
        g_settled.push_back(p);
    }
    return g_settling_divided(run, candidates);
}

// The exact test meets the primes of the flagged lanes, each once, and no
// other: a divisor in a lane not flagged goes unmarked. Patterns of many
// lanes a block, and of few: most flagged blocks with one lane or two, in
// any place, the first and last included.
TEST(GroupStage, SettlesOnlyTheFlaggedLanes) {
    constexpr std::uint32_t n = 1000000;
    const struct { std::uint32_t modulus, below; } patterns[] = {{7, 3}, {29, 1}};
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(pattern.modulus);
        g_pattern_modulus = pattern.modulus;
        g_pattern_below = pattern.below;
        for (const kernel_set& real : usable_kernels()) {
            SCOPED_TRACE(real.name);
            g_settling_divided = real.divided;
            const kernel_set patterned{"patterned", divided_recording_primes,
                                       flag_pattern<wide_run, std::uint32_t, wide_lanes>,
                                       flag_pattern<narrow_run, std::uint16_t, narrow_lanes>, 16};
            stored_primes run(n, 400000, patterned);
            raise_limit(run.state, n);
            const trial_state& s = run.state;
            const std::size_t split = (s.narrow_from + narrow_lanes - 1) / narrow_lanes * narrow_lanes;
            ASSERT_GT(split, filter_primes + wide_lanes);
            ASSERT_LT(split + narrow_lanes, s.count);
            std::vector<std::uint32_t> flagged, unflagged;
            // How many 16-bit blocks have 0, 1, 2 and more lanes flagged.
            std::size_t blocks_with[4] = {};
            for (std::size_t b = split; b < s.count; b += narrow_lanes) {
                std::size_t lanes = 0;
                for (std::size_t i = b; i < b + narrow_lanes; ++i) lanes += in_pattern(s.s.inverses16[i]) ? 1U : 0U;
                ++blocks_with[std::min<std::size_t>(lanes, 3)];
            }
            if (pattern.modulus == 7) {
                EXPECT_GT(blocks_with[3], 0U);
            } else {
                EXPECT_GT(blocks_with[1], blocks_with[3]);
                EXPECT_GT(blocks_with[2], 0U);
            }
            for (std::size_t i = filter_primes; i < s.count; ++i)
                (in_pattern(i < split ? s.s.inverses32[i] : s.s.inverses16[i]) ? flagged : unflagged)
                    .push_back(run.prime(i));
            std::uint32_t group[group_size];
            for (std::size_t i = 0; i < group_size; ++i) group[i] = 999983;
            group[3] = at_bound(flagged.back(), n);
            group[7] = at_bound(unflagged.back(), n);
            group[9] = 3 * flagged[flagged.size() / 3];
            group[12] = 3 * unflagged[unflagged.size() / 3];
            g_settled.clear();
            EXPECT_EQ(divided_in_group(s, group), 1U << 3 | 1U << 9);
            std::sort(g_settled.begin(), g_settled.end());
            EXPECT_EQ(g_settled, flagged);
        }
    }
}

// After every raise of the limit, each prime's bound covers the quotient of
// every candidate up to the limit, and bound * p stays below 2^32.
TEST(GroupStage, BoundsCoverEveryQuotientUpToEachLimit) {
    constexpr std::uint32_t n = 1000000;
    for (const kernel_set& kernels : usable_kernels()) {
        SCOPED_TRACE(kernels.name);
        stored_primes run(n, n, kernels);
        for (std::uint32_t limit = bound_limit(group_start, n);; limit = bound_limit(limit + 1, n)) {
            raise_limit(run.state, limit);
            std::size_t wrong = 0;
            for (std::size_t i = filter_primes; i < run.state.count; ++i) {
                const std::uint64_t p = run.prime(i), bound = run.state.s.bounds32[i];
                wrong += bound < limit / p || bound * p > UINT32_MAX;
                // In 16-bit lanes, the same bound as the set takes it.
                if (i < run.state.narrow_from) continue;
                wrong += bound > largest_narrow_bound(kernels);
                wrong += run.state.s.bounds16[i] != bound + kernels.narrow_bound_offset;
            }
            EXPECT_EQ(wrong, 0U) << limit;
            if (limit == n) break;
        }
    }
}

// Every array the kernels read starts on a 64-byte line and ends before the
// next array, within the area, wherever the allocator put it.
TEST(GroupStage, EveryScratchArrayStartsALineAndStaysInTheArea) {
    for (const std::uint32_t n : {group_start, 2081U, 65537U, 1000000U}) {
        SCOPED_TRACE(n);
        const scratch_layout layout = layout_for(n);
        const std::size_t starts[] = {layout.inverses32,  layout.bounds32, layout.inverses16, layout.bounds16,
                                      layout.reciprocals, layout.flagged,  layout.size};
        const std::size_t widths[] = {4, 4, 2, 2, 4, sizeof(flagged_block)};
        for (std::size_t a = 0; a < 6; ++a) {
            EXPECT_EQ(starts[a] % 64, 0U) << a;
            const std::size_t entries = a == 5 ? layout.slots / wide_lanes : layout.slots;
            EXPECT_LE(starts[a] + entries * widths[a], starts[a + 1]) << a;
        }
        EXPECT_EQ(layout.slots % narrow_lanes, 0U);
        std::vector<unsigned char> area(layout.size + 64 + 64);
        std::vector<std::int32_t> table(n);
        const kernel_list kernels = usable_kernels();  // outlives every state that points at it
        for (std::size_t offset = 0; offset < 64; offset += 7) {
            trial_state state;
            ASSERT_TRUE(open_state(state, table.data(), n, kernels.sets[0], area.data() + offset, layout.size + 64));
            const void* const arrays[] = {state.s.inverses32, state.s.bounds32,    state.s.inverses16,
                                          state.s.bounds16,   state.s.reciprocals, state.s.flagged};
            for (const void* array : arrays) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array) % 64, 0U);
                EXPECT_GE(static_cast<const unsigned char*>(array), area.data() + offset);
            }
            EXPECT_LE(reinterpret_cast<const unsigned char*>(state.s.flagged) +
                          layout.slots / wide_lanes * sizeof(flagged_block),
                      area.data() + offset + layout.size + 64);
        }
        trial_state state;
        EXPECT_FALSE(open_state(state, table.data(), n, kernels.sets[0], area.data() + 1, layout.size));
    }
}

}  // namespace
