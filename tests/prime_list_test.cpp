#include "prime_list/prime_list.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "stream_fixture.hpp"

namespace {

// An independent answer: the sieve of Eratosthenes.
std::vector<std::int32_t> sieve(std::int32_t n) {
    std::vector<bool> composite(static_cast<std::size_t>(n) + 1);
    std::vector<std::int32_t> primes;
    for (std::int32_t i = 2; i <= n; ++i) {
        if (composite[static_cast<std::size_t>(i)]) continue;
        primes.push_back(i);
        for (std::int64_t k = std::int64_t{i} * i; k <= n; k += i) composite[static_cast<std::size_t>(k)] = true;
    }
    return primes;
}

// The whole table: primes from the first entry, zeros in every other entry.
void expect_table(const prime_table& table, std::int32_t n, const std::vector<std::int32_t>& primes) {
    ASSERT_NE(table, nullptr);
    for (std::int32_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const std::int32_t expected = k < primes.size() ? primes[k] : 0;
        if (table[k] != expected) {
            ADD_FAILURE() << "n=" << n << " entry " << i << " is " << table[k] << ", expected " << expected;
            return;
        }
    }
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

TEST(FindPrimes, KnownAnswers) {
    const struct {
        std::int32_t n;
        std::size_t count;
        std::int32_t last;
    } cases[] = {{2, 1, 2}, {3, 2, 3}, {4, 2, 3}, {9, 4, 7}, {100, 25, 97}, {1000000, 78498, 999983}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        temp_file out(std::tmpfile());
        const prime_table table = find_primes(c.n, out.get());
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table[c.count - 1], c.last);
        for (std::size_t i = c.count; i < static_cast<std::size_t>(c.n); ++i) ASSERT_EQ(table[i], 0) << i;
        if (c.n == 1000000) expect_table(table, c.n, sieve(c.n));
        EXPECT_EQ(contents_of(out.get()), "");
    }
}

TEST(FindPrimes, StorageFailureIsReportedOnceAndYieldsNothing) {
    temp_file out(std::tmpfile());
    const table_allocator no_memory = [](std::size_t, std::size_t) -> void* { return nullptr; };
    EXPECT_EQ(find_primes(1000, out.get(), no_memory), nullptr);
    EXPECT_EQ(contents_of(out.get()), "The file is empty. Probably not enough memory. Try again.\n");
}

}  // namespace
