// The built program on a pseudo-terminal that the test owns, as a user at a
// terminal would meet it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "child_process.hpp"

namespace {

const std::string closing = "Press any key to exit\r\n";

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

termios mode_of(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

// The key wait has switched the terminal once line editing is off.
bool wait_until_key_mode(int tty) {
    for (int i = 0; i < 2500; ++i) {
        if (!(mode_of(tty).c_lflag & ICANON)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Whatever is still queued for the next reader of the terminal.
std::string pending_input(int tty) {
    termios t = mode_of(tty);
    t.c_lflag &= static_cast<tcflag_t>(~ICANON);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(tty, TCSANOW, &t);
    std::string bytes;
    char c;
    while (read(tty, &c, 1) == 1) bytes.push_back(c);
    return bytes;
}

// Starts the program on a fresh pty with "10" as its only line of standard
// input, taken from a file, and gets it to the closing prompt.
struct waiting_program {
    child_process child;
    termios before{};
    std::string seen;
    std::string input_file;

    waiting_program() {
        char name[] = "/tmp/list-primes-input-XXXXXX";
        const int fd = mkstemp(name);
        write_all(fd, "10\n");
        close(fd);
        input_file = name;
        child = spawn_program({.stdin_path = input_file, .stdout_path = "", .on_pty = true});
        before = mode_of(child.tty);
        EXPECT_TRUE(read_until(child.output, seen, closing, 10000)) << seen;
        EXPECT_TRUE(wait_until_key_mode(child.tty));
    }
    ~waiting_program() {
        if (child.pid > 0) wait_for_exit(child, 1000);
        close_all(child);
        std::remove(input_file.c_str());
    }
};

TEST(TerminalSession, WaitsForAKeyEvenWithStandardInputFromAFile) {
    waiting_program p;
    EXPECT_NE(p.seen.find("2 3 5 7 \r\nQuanity of prime numbers: 4\r\n"), std::string::npos) << p.seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(waitpid(p.child.pid, &status, WNOHANG), 0) << "ended without a key";
    const termios during = mode_of(p.child.tty);
    EXPECT_FALSE(during.c_lflag & (ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(during.c_iflag & IXON);
    write_all(p.child.input, "q");
    status = wait_for_exit(p.child, 10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(TerminalSession, AnyOneKeyEndsTheWaitWithoutEchoAndLeavesNothingBehind) {
    const struct {
        const char* name;
        std::string key;
    } keys[] = {
        {"letter", "q"},           {"Enter", "\r"},    {"Ctrl-C", "\x03"},      {"Ctrl-Z", "\x1a"},
        {"Ctrl-\\", "\x1c"},       {"Ctrl-S", "\x13"}, {"Ctrl-D", "\x04"},      {"Ctrl-V", "\x16"},
        {"Escape", "\x1b"},        {"Up", "\x1b[A"},   {"F1", "\x1bOP"},        {"F5", "\x1b[15~"},
        {"Shift-Up", "\x1b[1;2A"}, {"Alt-x", "\x1bx"}, {"e-acute", "\xc3\xa9"}, {"euro", "\xe2\x82\xac"},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        waiting_program p;
        write_all(p.child.input, k.key);
        const int status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(read_rest(p.child.output, 100), "") << "echo or extra output";
        EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
        EXPECT_EQ(pending_input(p.child.tty), "") << "part of the key left for the next reader";
    }
}

TEST(TerminalSession, TerminationWhileWaitingRestoresTheTerminal) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(sig);
        waiting_program p;
        kill(p.child.pid, sig);
        const int status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
    }
}

TEST(TerminalSession, TypedLinesAreAnsweredAtOnce) {
    child_process child = spawn_program({.stdin_path = "", .stdout_path = "", .on_pty = true});
    std::string seen;
    EXPECT_TRUE(read_until(child.output, seen, "Enter number!\r\n", 10000));
    write_all(child.input, "abc\n");
    EXPECT_TRUE(read_until(child.output, seen, "Incorrect input. Try again.\r\n", 10000)) << seen;
    write_all(child.input, "7\n");
    EXPECT_TRUE(read_until(child.output, seen, closing, 10000)) << seen;
    EXPECT_TRUE(wait_until_key_mode(child.tty));
    write_all(child.input, "x");
    const int status = wait_for_exit(child, 10000);
    close_all(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The terminal echoes what was typed; the program itself adds nothing to it.
    EXPECT_EQ(seen,
              "Enter number!\r\nabc\r\nIncorrect input. Try again.\r\n7\r\nPrime numbers:\r\n2 3 5 7 \r\n"
              "Quanity of prime numbers: 4\r\n" +
                  closing);
}

}  // namespace
