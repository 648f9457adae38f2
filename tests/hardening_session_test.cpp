// The built program at the edges: huge lines, and too little address space.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "child_process.hpp"
#include "expected_text.hpp"
#include "program_command.hpp"

namespace {

using expected::again, expected::no_memory, expected::prompt, expected::too_long;
const std::string report_for_5 = expected::report("2 3 5 ", 3);
const std::string report_for_10 = expected::report("2 3 5 7 ", 4);

// Feeds `first` followed by `repeat` copies of a 1 MiB block of `fill`, then
// `last`, without holding it all in memory; gives output, status and peak KiB.
struct fed_run {
    std::string output;
    // The raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS.
    int status;
    long peak_kib;
};
fed_run feed(const std::string& first, char fill, int repeat, const std::string& last) {
    child_process child = spawn_program({});
    write_all(child.input, first);
    // One block is sent again and again, so the test itself needs 1 MiB however long the line is.
    const std::string block(1 << 20, fill);
    for (int i = 0; i < repeat; ++i) write_all(child.input, block);
    write_all(child.input, last);
    // The child sees the end of its input only once this end is closed; without that, a run
    // waiting for more input would not finish.
    close_fd(child.input);
    fed_run r{read_rest(child.output, 120000), 0, 0};
    r.status = wait_for_exit(child, 120000, &r.peak_kib);
    close_all(child);
    return r;
}

// Under an emulator, which copies every byte through a slower machine, the
// line is 64 MiB: still 16 times the margin allowed.
TEST(Hardening, AGigabyteLineIsOneAttemptInBoundedMemory) {
    const int mib = LIST_PRIMES_EMULATED ? 64 : 1024;
    // Twenty digits are already too long, so this run takes the same path as the huge line and
    // gives the baseline for peak memory.
    const fed_run short_line = feed("", 'x', 0, "12345678901234567890\n5\n");
    EXPECT_EQ(short_line.output, prompt + too_long + again + report_for_5);

    // The line is made of digits alone, so only its length can get it rejected; the 5 after it
    // shows that reading resumes at the right place.
    const fed_run long_line = feed("12", '7', mib, "\n5\n");
    EXPECT_EQ(long_line.output, prompt + too_long + again + report_for_5);
    EXPECT_TRUE(WIFEXITED(long_line.status) && WEXITSTATUS(long_line.status) == 0) << long_line.status;

    // With no line end the whole input is still one attempt, and with nothing left to read the
    // program exits with status 1.
    const fed_run unterminated = feed("", 'z', mib, "");
    EXPECT_EQ(unterminated.output, prompt + too_long + again);
    EXPECT_TRUE(WIFEXITED(unterminated.status) && WEXITSTATUS(unterminated.status) == 1) << unterminated.status;

    std::printf("peak resident memory: short line %ld KiB, %d MiB line %ld KiB, %d MiB without line end %ld KiB\n",
                short_line.peak_kib, mib, long_line.peak_kib, mib, unterminated.peak_kib);
    // The margin is 4096 KiB, or 4 MiB, so a program that stored the line would go far past it.
    EXPECT_LE(long_line.peak_kib, short_line.peak_kib + 4096);
    EXPECT_LE(unterminated.peak_kib, short_line.peak_kib + 4096);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool built_with_address_sanitizer = true;
#else
constexpr bool built_with_address_sanitizer = false;
#endif

spawn_options limited_to(unsigned long long bytes) {
    spawn_options options;
    options.address_space_limit = bytes;
    return options;
}

TEST(Hardening, NoAddressSpaceLimitBreaksARun) {
    if (built_with_address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit swept here";
    if (LIST_PRIMES_EMULATED)
        GTEST_SKIP() << "the limit would bind the emulator, which reserves the target's whole address space";
    // The second line is the fallback: it is read only if storage for 1,000,000 cannot be had, and
    // needs far less.
    const std::string input = "1000000\n10\n";
    const std::string full = run_with_input(input).output;
    // 15 is the length of the heading with its line end. A broken reference run would make the
    // sweep below meaningless.
    ASSERT_EQ(full.substr(0, prompt.size() + 15), prompt + "Prime numbers:\n");

    // Up in 1 MiB steps to where the program first starts, then in 64 KiB
    // steps until the whole report for 1,000,000 appears.
    unsigned long long limit = 1ULL << 20;
    run_result r = run_with_input(input, 60000, limited_to(limit));
    // Empty output means the program did not get as far as its prompt. The 1 GiB cap ends the
    // search if it never does.
    while (r.output.empty() && limit < (1ULL << 30)) {
        limit += 1ULL << 20;
        r = run_with_input(input, 60000, limited_to(limit));
    }
    const unsigned long long first_start = limit;
    int reports_for_10 = 0;
    int storage_failures_only = 0;
    // The first pass repeats the limit just found. The step is added after every pass, so on
    // leaving, limit is one step beyond the run that gave the full report.
    for (; r.output != full; limit += 64ULL << 10) {
        r = run_with_input(input, 60000, limited_to(limit));
        SCOPED_TRACE(limit);
        // Running short of memory must end in a normal exit at every limit, not in a signal.
        ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << ", output: " << r.output;
        if (r.output == full) {
            EXPECT_EQ(WEXITSTATUS(r.status), 0);
        } else if (r.output == prompt + no_memory + report_for_10) {
            EXPECT_EQ(WEXITSTATUS(r.status), 0);
            ++reports_for_10;
        } else if (r.output == prompt + no_memory + no_memory) {
            EXPECT_EQ(WEXITSTATUS(r.status), 1);
            ++storage_failures_only;
        } else {
            FAIL() << "unexpected output: " << r.output.substr(0, 300);
        }
        // Allows 1024 steps of 64 KiB past the first start, so the sweep ends even if the full
        // report never comes.
        ASSERT_LT(limit, first_start + (64ULL << 20)) << "the full report never appeared";
    }
    std::printf(
        "swept %llu to %llu KiB: %d runs with the storage message and the report for 10, "
        "%d with the storage message twice\n",
        first_start >> 10, limit >> 10, reports_for_10, storage_failures_only);
}

}  // namespace
