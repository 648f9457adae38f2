// The built program with pipes for standard input and output and no
// controlling terminal, so the key wait returns at once.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "child_process.hpp"
#include "expected_text.hpp"

namespace {

using expected::again, expected::closing, expected::prompt, expected::report;

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST(PipeSession, OutputIsExactByteForByte) {
    const struct {
        std::string input;
        std::string output;
    } cases[] = {
        {"10\n", prompt + report("2 3 5 7 ", 4)},
        {"abc\n1\n3\n", prompt + again + "Must be more than 1!\n" + again + report("2 3 ", 2)},
        {std::string(300, 'z') + "\r\n5\r\n",
         prompt + "Symbols there is more than possible\n" + again + report("2 3 5 ", 3)},
        // Bytes that a text-mode reader would swallow or alter stay in the line.
        {"\x1a\n1\r2\n\x1a"
         "7\n7\r\n",
         prompt + again + again + again + report("2 3 5 7 ", 4)},
        {"1000001\n9999999999\n100",
         prompt + "Too Much!\n" + again + "Too Much!\n" + again +
             report("2 3 5 7 11 13 17 19 23 29 31 37 41 43 47 53 59 61 67 71 73 79 83 89 97 ", 25)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input.substr(0, 30)));
        const run_result r = run_with_input(c.input);
        EXPECT_EQ(r.output, c.output);
        EXPECT_TRUE(exited_with(r.status, 0)) << r.status;
    }
}

TEST(PipeSession, EndOfInputEndsTheRunWithFailureStatus) {
    for (const auto& c : expected::unanswered) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        const run_result r = run_with_input(c.input);
        EXPECT_EQ(r.output, c.output);
        EXPECT_TRUE(exited_with(r.status, 1)) << r.status;
    }
}

TEST(PipeSession, EachAnswerArrivesBeforeTheNextLineIsRead) {
    child_process child = spawn_program({});
    std::string seen;
    EXPECT_TRUE(read_until(child.output, seen, prompt, 10000));
    write_all(child.input, "abc\n");
    EXPECT_TRUE(read_until(child.output, seen, again, 10000));
    write_all(child.input, "1\n");
    EXPECT_TRUE(read_until(child.output, seen, "1!\n" + again, 10000));
    write_all(child.input, "5\n");
    EXPECT_TRUE(read_until(child.output, seen, closing, 10000));
    EXPECT_EQ(seen, prompt + again + "Must be more than 1!\n" + again + report("2 3 5 ", 3));
    EXPECT_TRUE(exited_with(wait_for_exit(child, 10000), 0));
    close_all(child);
}

TEST(PipeSession, WriteFailuresDoNotEndTheRun) {
    // A full device swallows nothing.
    child_process full = spawn_program({.stdin_path = "", .stdout_path = "/dev/full"});
    write_all(full.input, "1000\n");
    close_fd(full.input);
    EXPECT_TRUE(exited_with(wait_for_exit(full, 60000), 0));
    close_all(full);

    // A reader that goes away after one byte, with a report of 57 kB still
    // to come in several writes.
    child_process closed = spawn_program({});
    write_all(closed.input, "100000\n");
    close_fd(closed.input);
    std::string first;
    EXPECT_TRUE(read_until(closed.output, first, "E", 10000));
    close_fd(closed.output);
    EXPECT_TRUE(exited_with(wait_for_exit(closed, 120000), 0));
    close_all(closed);
}

}  // namespace
