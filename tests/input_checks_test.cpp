/*
 * Checks the decisions and messages of check_digits and check_range, and the values parse_decimal
 * gives between them. Each line goes through in the order the checks depend on: digits first, then
 * conversion and range only if the digits passed. Messages go to a temporary file made afresh for
 * each case, so what is read back belongs to that case alone. The last test passes a text and a
 * length that disagree, as happens when only the start of a long line is kept.
 */
#include "input_checks/input_checks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "expected_text.hpp"
#include "stream_fixture.hpp"

namespace {

using expected::too_long, expected::too_much, expected::too_small;

struct line_case {
    std::string line;
    // Covers length and characters together: 1 for at most ten bytes, all of them digits. An empty
    // line passes and is left for the range check to refuse.
    int digits_ok;
    std::string messages;  // everything the checks write, in order
    int range_ok;          // only meaningful when digits_ok
};

const line_case line_cases[] = {
    {"", 1, too_small, 0},
    {"0", 1, too_small, 0},
    {"1", 1, too_small, 0},
    {"2", 1, "", 1},
    {"999999", 1, "", 1},
    {"1000000", 1, "", 1},
    {"1000001", 1, too_much, 0},
    {"0000000002", 1, "", 1},
    {"0001000000", 1, "", 1},
    {"0000000000", 1, too_small, 0},
    // Values past 32 bits must not wrap back into range.
    {"9999999999", 1, too_much, 0},
    {"4294967296", 1, too_much, 0},
    {"4294967298", 1, too_much, 0},
    {"4294967297", 1, too_much, 0},
    {"00000000002", 0, too_long, 0},
    {"abcdefghijk", 0, too_long, 0},
    {std::string(500, '7'), 0, too_long, 0},
    {"12a", 0, "", 0},
    {" 12", 0, "", 0},
    {"12 ", 0, "", 0},
    {"+12", 0, "", 0},
    {"-12", 0, "", 0},
    {"\t12", 0, "", 0},
    {std::string("1\0"
                 "2",
                 3),
     0, "", 0},
    {"12\xb2", 0, "", 0},
    {"\xd9\xa3", 0, "", 0},  // Arabic-Indic digit three: not an ASCII digit
    {"12\r", 0, "", 0},
    {"/", 0, "", 0},  // the bytes either side of '0'..'9'
    {":", 0, "", 0},
    {"1234567890", 1, too_much, 0},
    {"123456789a", 0, "", 0},
};

TEST(InputChecks, EachLineGetsItsVerdictAndExactlyItsMessages) {
    for (const line_case& c : line_cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        // Prints the line with its control bytes escaped, so a failing case can be told apart from
        // its neighbours.
        temp_file out(std::tmpfile());
        const int digits_ok = check_digits(c.line, out.get());
        EXPECT_EQ(digits_ok, c.digits_ok);
        // A rejected line must not reach conversion, so its messages come from the digit check
        // alone.
        if (digits_ok) {
            EXPECT_EQ(check_range(parse_decimal(c.line), out.get()), c.range_ok);
        }
        EXPECT_EQ(contents_of(out.get()), c.messages);
    }
}

TEST(InputChecks, ConversionIsExactForEveryWidth) {
    EXPECT_EQ(parse_decimal(""), 0U);
    EXPECT_EQ(parse_decimal("0000000002"), 2U);
    EXPECT_EQ(parse_decimal("1000000"), 1000000U);
    EXPECT_EQ(parse_decimal("2147483648"), 2147483648U);
    // This is 2^32 + 2, which 32-bit arithmetic would turn into 2, a value the range check
    // accepts.
    EXPECT_EQ(parse_decimal("4294967298"), 4294967298U);
    EXPECT_EQ(parse_decimal("9999999999"), 9999999999U);
}

TEST(InputChecks, RangeBoundsAreInclusiveAndTestedInOrder) {
    const struct {
        // Values are given directly, so the check also meets numbers that ten digits cannot spell,
        // up to the largest 64-bit one.
        std::uint64_t value;
        int ok;
        std::string message;
    } cases[] = {
        {0, 0, too_small},         {1, 0, too_small},         {2, 1, ""}, {1000000, 1, ""}, {1000001, 0, too_much},
        {9999999999, 0, too_much}, {UINT64_MAX, 0, too_much},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        temp_file out(std::tmpfile());
        EXPECT_EQ(check_range(c.value, out.get()), c.ok);
        EXPECT_EQ(contents_of(out.get()), c.message);
    }
}

}  // namespace

namespace {

TEST(InputChecks, AnOverLongLineIsJudgedByItsLengthNotByTheBytesKept) {
    const struct {
        // The text holds the bytes kept and the number the length typed. In the second case the
        // low 32 bits of 3 * 2^32 are all zero, so a shortened length would read as 0 and miss the
        // limit of ten.
        typed_line line;
        int ok;
        std::string message;
    } cases[] = {
        {{"1234567890", 11}, 0, too_long},
        {{"12", 3ULL << 32}, 0, too_long},  // a length past 32 bits must not wrap
        {{"1234567890", 10}, 1, ""},
        {{"12", 3}, 0, ""},  // a short line whose bytes were not all seen is no number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.length);
        temp_file out(std::tmpfile());
        EXPECT_EQ(check_digits(c.line, out.get()), c.ok);
        EXPECT_EQ(contents_of(out.get()), c.message);
    }
}

}  // namespace
