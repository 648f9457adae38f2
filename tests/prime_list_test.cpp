#include "prime_list/prime_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "counting_kernels.hpp"
#include "prime_list/trial_division.hpp"
#include "reference_primes.hpp"
#include "stream_fixture.hpp"

namespace {

std::vector<std::int32_t> up_to(const std::vector<std::int32_t>& primes, std::int32_t n) {
    return {primes.begin(), std::upper_bound(primes.begin(), primes.end(), n)};
}

// The whole table: primes from the first entry, zeros in every other entry.
void expect_table(const prime_table& table, std::int32_t n, const std::vector<std::int32_t>& primes) {
    ASSERT_NE(table, nullptr);
    const std::int32_t* const begin = table.get();
    const std::int32_t* const end = begin + n;
    const auto mismatch = std::mismatch(primes.begin(), primes.end(), begin, end);
    if (mismatch.first != primes.end()) {
        ADD_FAILURE() << "n=" << n << " entry " << (mismatch.second - begin) << " is "
                      << (mismatch.second == end ? -1 : *mismatch.second) << ", expected " << *mismatch.first;
        return;
    }
    const std::int32_t* const nonzero = std::find_if(mismatch.second, end, [](std::int32_t v) { return v != 0; });
    if (nonzero != end) ADD_FAILURE() << "n=" << n << " entry " << (nonzero - begin) << " is " << *nonzero;
}

TEST(FindPrimes, MatchesSieveForEverySmallLimit) {
    const std::vector<std::int32_t> all = sieve(3000);
    temp_file out(std::tmpfile());
    for (std::int32_t n = 2; n <= 3000; ++n) {
        std::vector<std::int32_t> expected;
        for (std::int32_t p : all)
            if (p <= n) expected.push_back(p);
        expect_table(find_primes(n, out.get()), n, expected);
    }
    EXPECT_EQ(contents_of(out.get()), "");
}

// At 1,000,000 only where the every-limit tables run: elsewhere (under an
// emulator, where it costs most) FastPaths.MatchASieveAtTheEdges builds the
// same table with the same kernel set and compares all of it with a sieve.
TEST(FindPrimes, KnownAnswers) {
    const struct {
        std::int32_t n;
        std::size_t count;
        std::int32_t last;
    } cases[] = {{2, 1, 2}, {3, 2, 3}, {4, 2, 3}, {9, 4, 7}, {100, 25, 97}, {1000000, 78498, 999983}};
    for (const auto& c : cases) {
        if (c.n == 1000000 && !LIST_PRIMES_EXHAUSTIVE_TESTS) continue;
        SCOPED_TRACE(c.n);
        temp_file out(std::tmpfile());
        const prime_table table = find_primes(c.n, out.get());
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table[c.count - 1], c.last);
        for (std::size_t i = c.count; i < static_cast<std::size_t>(c.n); ++i) ASSERT_EQ(table[i], 0) << i;
        if (c.n == 1000000) expect_table(table, c.n, primes_up_to_a_million());
        EXPECT_EQ(contents_of(out.get()), "");
    }
}

// The first set offered runs, and no other: by default what this CPU is
// offered, fastest first.
TEST(FindPrimes, RunsTheFirstKernelSetOffered) {
    const kernel_list offered = counting_list(usable_kernels());
    temp_file out(std::tmpfile());
    expect_table(find_primes(100000, out.get(), allocate_zeroed, offered), 100000,
                 up_to(primes_up_to_a_million(), 100000));
    EXPECT_GT(g_calls[0].flag_narrow, 0U) << offered.sets[0].name;
    // Bounded by the list's size too, so a build that holds one set has no
    // loop to check against its bounds.
    for (std::size_t k = 1; k < kernel_sets_held && k < offered.count; ++k) {
        SCOPED_TRACE(offered.sets[k].name);
        EXPECT_EQ(g_calls[k].divided + g_calls[k].flag_wide + g_calls[k].flag_narrow, 0U);
    }
}

TEST(FindPrimes, StorageFailureIsReportedOnceAndYieldsNothing) {
    temp_file out(std::tmpfile());
    const table_allocator no_memory = [](std::size_t, std::size_t) -> void* { return nullptr; };
    EXPECT_EQ(find_primes(1000, out.get(), no_memory), nullptr);
    EXPECT_EQ(contents_of(out.get()), "The file is empty. Probably not enough memory. Try again.\n");
}

}  // namespace

namespace {

// The plain loop is the list's definition; every path the dispatcher can pick
// here must give its table. Comparing at every limit costs minutes under the
// sanitizers and under an emulator, and what it proves about the kernels'
// arithmetic is the same there, so those builds run the edges alone.
#if LIST_PRIMES_EXHAUSTIVE_TESTS
constexpr bool every_limit = true;
#else
constexpr bool every_limit = false;
#endif
#define SKIP_UNLESS_EXHAUSTIVE() \
    if (!every_limit) GTEST_SKIP() << "every limit is compared in the native optimised build; this one runs the edges"

prime_table plain_table(std::int32_t n) {
    prime_table table(static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(n), sizeof(std::int32_t))));
    fill_primes_plain(table.get(), n);
    return table;
}

std::vector<std::int32_t> primes_in(const prime_table& table) {
    std::vector<std::int32_t> primes;
    for (std::size_t i = 0; table[i] != 0; ++i) primes.push_back(table[i]);
    return primes;
}

prime_table fast_table(std::int32_t n, const kernel_set& path) {
    prime_table table(static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(n), sizeof(std::int32_t))));
    EXPECT_TRUE(fill_primes_fast(table.get(), n, path, allocate_zeroed));
    return table;
}

TEST(FastPaths, TheDispatcherOffersThePortablePathLast) {
    const kernel_list paths = usable_kernels();
    ASSERT_GT(paths.count, 0U);
    EXPECT_STREQ(paths.sets[paths.count - 1].name, "portable");
    for (const kernel_set& path : usable_kernels()) std::printf("usable path: %s\n", path.name);
}

// One run of the plain loop, at the largest limit compared, is the reference
// for every limit below it: each list is a prefix of the next.
TEST(FastPaths, MatchThePlainLoopForEveryLimitUpTo20000) {
    SKIP_UNLESS_EXHAUSTIVE();
    const std::vector<std::int32_t> reference = primes_in(plain_table(20000));
    for (const kernel_set& path : usable_kernels()) {
        SCOPED_TRACE(path.name);
        for (std::int32_t n = 2; n <= 20000; ++n) {
            expect_table(fast_table(n, path), n, up_to(reference, n));
            if (testing::Test::HasFailure()) return;
        }
    }
}

TEST(FastPaths, MatchThePlainLoopAtLargeLimits) {
    SKIP_UNLESS_EXHAUSTIVE();
    const std::vector<std::int32_t> reference = primes_in(plain_table(1000000));
    ASSERT_EQ(reference, primes_up_to_a_million()) << "the plain loop and the sieve disagree";
    for (const kernel_set& path : usable_kernels()) {
        SCOPED_TRACE(path.name);
        for (const std::int32_t n : {20011, 32768, 65537, 99991, 100000, 262144, 500009, 999983, 999999, 1000000})
            expect_table(fast_table(n, path), n, up_to(reference, n));
    }
}

// Every build, emulated CPUs and other architectures among them: each kernel
// set at the limits where the driver changes course: the first groups, the
// first steps of the bounds, where 16-bit lanes give out, and the largest.
TEST(FastPaths, MatchASieveAtTheEdges) {
    const std::vector<std::int32_t>& reference = primes_up_to_a_million();
    for (const kernel_set& kernels : usable_kernels()) {
        SCOPED_TRACE(kernels.name);
        for (const std::int32_t n : {2,    3,    4,    9,    2047,  2048,  2049,  2051,  2081,  4095,   4096,   4097,
                                     4127, 5119, 5121, 5153, 32768, 33333, 65535, 65536, 65537, 131072, 1000000})
            expect_table(fast_table(n, kernels), n, up_to(reference, n));
    }
}

// The bound that sends primes to 16-bit lanes trades false alarms for
// cheaper tests; whatever it is, the list is the same.
TEST(FastPaths, EveryNarrowBoundGivesTheSameList) {
    const std::vector<std::int32_t>& reference = primes_up_to_a_million();
    for (const kernel_set& shipped : usable_kernels()) {
        for (const std::uint32_t bound : {0U, 4U, 64U, 1024U, 0xffffffffU}) {
            SCOPED_TRACE(std::string(shipped.name) + ", bound " + std::to_string(bound));
            kernel_set kernels = shipped;
            kernels.narrow_max_bound = bound;
            for (const std::int32_t n : {4097, 100000}) expect_table(fast_table(n, kernels), n, up_to(reference, n));
        }
    }
}

int g_allocations = 0;
void* only_first_allocation(std::size_t count, std::size_t size) {
    return g_allocations++ == 0 ? std::calloc(count, size) : nullptr;
}

TEST(FastPaths, WithoutScratchSpaceTheListIsStillBuilt) {
    for (const std::int32_t n : {2048, 2049, 100000}) {
        SCOPED_TRACE(n);
        temp_file out(std::tmpfile());
        g_allocations = 0;
        expect_table(find_primes(n, out.get(), only_first_allocation), n, up_to(primes_up_to_a_million(), n));
        EXPECT_EQ(contents_of(out.get()), "");
    }
}

}  // namespace
