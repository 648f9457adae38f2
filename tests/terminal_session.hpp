#pragma once

// What the pseudo-terminal session tests share: the program started on a
// pty of the test's own, alone, as a job under a shell-like peer, or from
// an interactive bash, and the looks at the terminal's mode and input.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "program_command.hpp"

inline const std::string closing_on_pty = "Press any key to exit\r\n";

inline bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

inline termios mode_of(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

// The key wait has switched the terminal once `off` is off in its local
// flags: line editing, or, beside a shell's line editor, which has line
// editing off too, the signal keys.
inline bool wait_until_key_mode(int tty, tcflag_t off = ICANON) {
    for (int i = 0; i < 2500; ++i) {
        if (!(mode_of(tty).c_lflag & off)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Whatever is still queued for the next reader of the terminal.
inline std::string pending_input(int tty) {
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
    temp_file input{"10\n"};

    explicit waiting_program(spawn_options options = {}) {
        options.stdin_path = input.path;
        options.on_pty = true;
        child = spawn_program(options);
        before = child.mode_at_start;
        // Output on a pipe is the test's to read once the wait has begun.
        if (!options.stdout_to_pipe) {
            EXPECT_TRUE(read_until(child.output, seen, closing_on_pty, 10000)) << seen;
        }
        EXPECT_TRUE(wait_until_key_mode(child.tty));
    }
    ~waiting_program() {
        if (child.pid > 0) wait_for_exit(child, 1000);
        close_all(child);
    }
};

// The program as a job of a shell-like peer that leads the session, with
// "10" as its only line of standard input, taken from a file.
struct job {
    child_process child;
    termios before{};
    std::string seen;
    temp_file input{"10\n"};

    explicit job(bool in_background, std::vector<int> ignored = {}, std::vector<int> blocked = {},
                 bool passive_peer = false, bool no_core_files = false) {
        child = spawn_program({.stdin_path = input.path,
                               .stdout_path = "",
                               .on_pty = true,
                               .ignored = std::move(ignored),
                               .blocked = std::move(blocked),
                               .no_core_files = no_core_files,
                               .job_control = true,
                               .in_background = in_background,
                               .passive_peer = passive_peer});
        before = child.mode_at_start;
        EXPECT_TRUE(read_until(child.output, seen, closing_on_pty, 10000)) << seen;
    }
    ~job() {
        if (child.pid > 0) wait_for_exit(child, 1000);
        close_all(child);
    }
};

// A stop by `sig`, as waitpid shows it: qemu-user may carry out a stop's
// default action for its guest with SIGSTOP instead.
inline bool stopped_by(int stop_signal, int sig) {
    return stop_signal == sig || (LIST_PRIMES_EMULATED && stop_signal == SIGSTOP);
}

// The job ended with status 0, wrote nothing more (no echo), and left the
// terminal in its mode from before.
inline void expect_ended_cleanly(const job& j) {
    peer_event event;
    ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "still waiting";
    EXPECT_EQ(event.kind, 'E');
    EXPECT_TRUE(WIFEXITED(event.status) && WEXITSTATUS(event.status) == 0) << event.status;
    EXPECT_EQ(read_rest(j.child.output, 100), "") << "echo or extra output";
    EXPECT_TRUE(same_mode(mode_of(j.child.tty), j.before)) << "terminal mode not restored";
}

// A mode that differs from the user's and from the key mode alike (input
// newlines mapped to returns, which neither sets), as a shell or another
// program of the session might set: it shows whether the wait wrote the
// terminal since.
inline termios a_mode_of_their_own(const termios& users) {
    termios theirs = users;
    theirs.c_iflag |= INLCR;
    return theirs;
}

// The terminal taken from the waiting job with no signal, as any process of
// the session may, and a mode of another program's set on it: that mode.
inline termios taken_away_with_their_mode(const job& j) {
    order_peer(j.child, 'G');
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const termios theirs = a_mode_of_their_own(j.before);
    tcsetattr(j.child.tty, TCSANOW, &theirs);
    return theirs;
}

// The job ended with status 0 and left the terminal in `mode`.
inline void expect_ended_in(const job& j, const termios& mode) {
    peer_event event;
    ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "still waiting";
    EXPECT_EQ(event.kind, 'E');
    EXPECT_TRUE(WIFEXITED(event.status) && WEXITSTATUS(event.status) == 0) << event.status;
    EXPECT_TRUE(same_mode(mode_of(j.child.tty), mode)) << "not left in the mode expected";
}

// An interactive bash on a pseudo-terminal of the test's own, as a user
// types into it.
struct shell_session {
    child_process child;
    termios before{};
    std::string seen;

    explicit shell_session(bool line_editing = false) {
        child = spawn_program(
            {.stdin_path = "", .stdout_path = "", .on_pty = true, .shell = true, .line_editing = line_editing});
        before = child.mode_at_start;
    }
    ~shell_session() {
        kill_session(child.pid);
        wait_for_exit(child, 1000);
        close_all(child);
    }
    // Types a command line and reads until `answer` shows, within `timeout_ms`.
    bool type(const std::string& line, const std::string& answer, int timeout_ms) {
        write_all(child.input, line + "\n");
        return read_until(child.output, seen, answer, timeout_ms);
    }
};
