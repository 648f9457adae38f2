/*
 * Checks line reading, the question-and-answer dialogue and the prime report byte for byte, with
 * temporary files standing in for the terminal. The ReadLine tests drain a stream through
 * read_all_lines, while the Dialogue tests pass a whole conversation through converse, which
 * returns everything written and whether a list came back. The report test skips the dialogue and
 * hands write_report a table built from reference primes. The only mutable state shared between
 * calls is g_failures_left, which has to be set before a conversation that uses failing_first.
 */
#include "dialogue/dialogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "expected_text.hpp"
#include "reference_primes.hpp"
#include "stream_fixture.hpp"

namespace {

using expected::again, expected::no_memory, expected::prompt, expected::report;

// The lines read from `input`: their kept bytes, and their full lengths.
std::vector<std::string> read_all_lines(std::string_view input, std::vector<std::uint64_t>* lengths = nullptr) {
    temp_file in = stream_holding(input);
    std::vector<std::string> lines;
    input_line line;
    while (read_line(in.get(), line)) {
        // Built from pointer and length, so a NUL byte inside a line survives into the comparison.
        lines.emplace_back(line.head, line.kept);
        // The full length can exceed line.kept: bytes beyond the head's room are counted but not
        // stored.
        if (lengths) lengths->push_back(line.length);
    }
    EXPECT_EQ(line.kept, 0U) << "end of input must leave no stale text";
    return lines;
}

using lines = std::vector<std::string>;

TEST(ReadLine, SplitsOnLineFeedAndDropsOnlyTheCarriageReturnBeforeIt) {
    const struct {
        std::string input;
        // The NUL case passes explicit lengths (5 and 3) because a plain C string would end at the
        // NUL, and splits the literal because "\02" would be read as a single octal escape.
        lines expected;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"10\n", {"10"}},
        {"10\r\n5\r\n", {"10", "5"}},
        {"10", {"10"}},          // last line without a line end
        {"10\r", {"10\r"}},      // no LF: the CR is not a line end
        {"1\r0\n", {"1\r0"}},    // a lone CR stays in the line
        {"10\r\r\n", {"10\r"}},  // only one CR belongs to the line end
        {"\r\n\n", {"", ""}},
        {std::string("1\0"
                     "2\n3",
                     5),
         {std::string("1\0"
                      "2",
                      3),
          "3"}},
        {"\x1a\n\xff\xfe\n", {"\x1a", "\xff\xfe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(read_all_lines(c.input), c.expected);
    }
}

TEST(ReadLine, LongLineIsMeasuredWholeKeepsItsStartAndLeavesNothingOver) {
    const std::size_t room = input_line::head_capacity;
    // Exactly `room` bytes long, three for "12a" and room - 3 sevens, so one more byte no longer
    // fits.
    const std::string start = "12a" + std::string(room - 3, '7');
    const struct {
        std::string input;
        lines expected;
        std::vector<std::uint64_t> lengths;
    } cases[] = {
        {start + std::string(100000, 'x') + "\n5\n", {start, "5"}, {room + 100000, 1}},
        {start + std::string(100000, 'x') + "\r\n5", {start, "5"}, {room + 100000, 1}},
        {start + std::string(100000, 'x'), {start}, {room + 100000}},
        // A CR just inside or just outside the kept room, before the LF.
        {start.substr(0, room - 1) + "\r\n", {start.substr(0, room - 1)}, {room - 1}},
        {start + "\r\n", {start}, {room}},
        {start + "\r", {start}, {room + 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size());
        std::vector<std::uint64_t> lengths;
        EXPECT_EQ(read_all_lines(c.input, &lengths), c.expected);
        EXPECT_EQ(lengths, c.lengths);
    }
}

// Plays `input` as the user's whole side of the conversation and returns all the output. `listed`,
// when given, tells whether run_dialogue returned a table or null.
std::string converse(const std::string& input, table_allocator allocate = allocate_zeroed, bool* listed = nullptr) {
    temp_file in = stream_holding(input);
    temp_file out(std::tmpfile());
    const prime_table list = run_dialogue(in.get(), out.get(), allocate);
    if (listed) *listed = list != nullptr;
    return contents_of(out.get());
}

TEST(Dialogue, MessagesAndReportAreExact) {
    // 1000001 is one past the largest accepted number. 4294967298 is 2^32 + 2, which would pass
    // for 2 if the value were cut to 32 bits, so it must give "Too Much!" and not a list.
    const struct {
        std::string input;
        std::string output;
    } cases[] = {
        {"10\n", prompt + report("2 3 5 7 ", 4)},
        {"2\n", prompt + report("2 ", 1)},
        {"abc\n1\n3\n", prompt + again + "Must be more than 1!\n" + again + report("2 3 ", 2)},
        {"\n2\n", prompt + "Must be more than 1!\n" + again + report("2 ", 1)},
        {"x2345678901\n5\n", prompt + "Symbols there is more than possible\n" + again + report("2 3 5 ", 3)},
        {std::string(700, '9') + "\n5\n",
         prompt + "Symbols there is more than possible\n" + again + report("2 3 5 ", 3)},
        {"1000001\n100\n", prompt + "Too Much!\n" + again +
                               report("2 3 5 7 11 13 17 19 23 29 31 37 41 43 47 53 59 61 67 71 73 79 83 89 97 ", 25)},
        {"4294967298\n7\r\n", prompt + "Too Much!\n" + again + report("2 3 5 7 ", 4)},
        {"0000000002", prompt + report("2 ", 1)},
        // Lines after the accepted one are never read.
        {"3\nabc\n", prompt + report("2 3 ", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input.substr(0, 40)));
        bool listed = false;
        EXPECT_EQ(converse(c.input, allocate_zeroed, &listed), c.output);
        EXPECT_TRUE(listed);
    }
}

TEST(Dialogue, EndOfInputBeforeAnAcceptedLineEndsWithoutAList) {
    for (const auto& c : expected::unanswered) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        // Starts at the opposite of the expected value, so the check below passes only if converse
        // really stored false.
        bool listed = true;
        EXPECT_EQ(converse(c.input, allocate_zeroed, &listed), c.output);
        EXPECT_FALSE(listed);
    }
}

// How many of the coming failing_first calls still return null. It lives outside the function
// because an allocator receives only a count and a size.
int g_failures_left = 0;
void* failing_first(std::size_t count, std::size_t size) {
    if (g_failures_left > 0) {
        --g_failures_left;
        return nullptr;
    }
    return std::calloc(count, size);
}

TEST(Dialogue, StorageFailureGivesItsOwnMessageOnlyAndANewAttempt) {
    // The one failure is spent on 1000000, so 10 gets its table. The expected text has no `again`
    // between the message and the report.
    g_failures_left = 1;
    EXPECT_EQ(converse("1000000\n10\n", failing_first), prompt + no_memory + report("2 3 5 7 ", 4));
    // Two failures use up both lines, one each, and the input then ends without a list.
    g_failures_left = 2;
    bool listed = true;
    EXPECT_EQ(converse("10\n10\n", failing_first, &listed), prompt + no_memory + no_memory);
    EXPECT_FALSE(listed);
}

// The largest report whole, byte for byte: a slip in the buffering shows
// anywhere in its 600 kB, not only at its ends. The table is laid out as
// find_primes leaves it, from the sieve, which costs milliseconds where the
// list builder costs seconds (under an emulator).
TEST(Report, LargestListIsWrittenWholeOnOneLine) {
    temp_file out(std::tmpfile());
    // Value-initialised, so every element after the last prime stays zero. write_report receives
    // only the pointer, no length.
    std::vector<std::int32_t> list(1000000);
    std::copy(primes_up_to_a_million().begin(), primes_up_to_a_million().end(), list.begin());
    write_report(out.get(), list.data());
    const std::string text = contents_of(out.get());
    std::string expected;
    for (const std::int32_t p : primes_up_to_a_million()) expected += std::to_string(p) + ' ';
    // The last prime also keeps its trailing space before the line feed. The count is written out
    // rather than taken from the reference list, so a reference of the wrong length fails too.
    expected += "\nQuanity of prime numbers: 78498\n";
    // The four-iterator form stops at the end of the shorter text, so a missing tail shows up as
    // just one iterator short of its end.
    const auto first_difference = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
    EXPECT_EQ(text.size(), expected.size());
    if (first_difference.first != text.end() || first_difference.second != expected.end()) {
        const auto at = static_cast<std::size_t>(first_difference.first - text.begin());
        // Starts the excerpt up to 20 bytes before the difference: at byte 50 it shows bytes 30 to
        // 69. `from` never exceeds `at`, which lies within both texts, so neither substr can
        // throw.
        const std::size_t from = at < 20 ? 0 : at - 20;
        ADD_FAILURE() << "first difference at byte " << at << ": written \"" << text.substr(from, 40)
                      << "\", expected \"" << expected.substr(from, 40) << '"';
    }
}

}  // namespace
