// The built program on a pseudo-terminal that the test owns, away from it:
// in the background, with its terminal gone, and with its output
// elsewhere.

#include "terminal_session.hpp"

namespace {

// A job in the background whose writes to the terminal the system lets
// through: 300 ms untouched, then, once given the terminal, the wait as usual.
void expect_left_untouched_until_foreground(job& j) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer_event event;
    EXPECT_FALSE(next_peer_event(j.child, event, 0)) << "stopped or ended: " << event.kind << event.status;
    EXPECT_TRUE(same_mode(mode_of(j.child.tty), j.before)) << "the mode changed from the background";
    order_peer(j.child, 'F');
    ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "not taken in the foreground";
    write_all(j.child.input, "q");
    expect_ended_cleanly(j);
}

// A caller that ignores SIGTTOU, starting the program in the background:
// the system would let it write the terminal from there, so the wait keeps
// its hands off until the job is given the terminal, then waits as usual.
TEST(TerminalSession, WithSigttouIgnoredTheBackgroundIsLeftUntouched) {
    job j(true, {SIGTTOU});
    expect_left_untouched_until_foreground(j);
}

// A SIGTTOU the caller blocks lets a write to the terminal through from the
// background, as an ignored one does: the wait keeps its hands off there
// too until the job has the terminal.
TEST(TerminalSession, WithSigttouBlockedTheBackgroundIsLeftUntouched) {
    job j(true, {}, {SIGTTOU});
    expect_left_untouched_until_foreground(j);
}

// While it keeps its hands off in the background, the wait sleeps: it looks
// whether it has the terminal a score of times a second, and uses next to
// no CPU time, where a loop that spun would use a second each second.
TEST(TerminalSession, AWaitForTheForegroundSleeps) {
    job j(true, {SIGTTOU});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = cpu_seconds(j.child.program);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(cpu_seconds(j.child.program) - before, 0.2);
    order_peer(j.child, 'F');
    ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "not taken in the foreground";
    write_all(j.child.input, "q");
    expect_ended_cleanly(j);
}

// With SIGTTOU and SIGTTIN ignored, the terminal taken from the waiting job
// with no signal, and a mode of another program's set: a key wakes the wait
// in the background, where the system lets it read nothing, and it never
// writes the mode from there, neither giving it back nor taking it again.
TEST(TerminalSession, WithTheTerminalsStopsIgnoredTheBackgroundIsNeverWritten) {
    job j(false, {SIGTTOU, SIGTTIN});
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    order_peer(j.child, 'G');
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Keys still delivered one by one, so that the one typed wakes the wait.
    const termios theirs = a_mode_of_their_own(mode_of(j.child.tty));
    tcsetattr(j.child.tty, TCSANOW, &theirs);
    write_all(j.child.input, "q");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(same_mode(mode_of(j.child.tty), theirs)) << "the mode was written from the background";
    peer_event event;
    if (next_peer_event(j.child, event, 0)) {
        EXPECT_EQ(event.kind, 'E');  // gave up on a terminal it may not read
        EXPECT_TRUE(WIFEXITED(event.status) && WEXITSTATUS(event.status) == 0) << event.status;
    } else {
        order_peer(j.child, 'F');
        ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "not taken in the foreground";
        write_all(j.child.input, "w");
        expect_ended_in(j, theirs);
    }
}

// The terminal hangs up (the window closed) while the program waits in the
// background with SIGTTOU ignored, where the system sends it no SIGHUP: the
// wait sees the terminal gone and the program ends within seconds, also with
// SIGHUP ignored besides.
TEST(TerminalSession, AHangUpEndsAWaitInTheBackgroundToo) {
    for (const bool hup_ignored : {false, true}) {
        SCOPED_TRACE(hup_ignored ? "SIGHUP ignored too" : "SIGHUP at its default");
        std::vector<int> ignored{SIGTTOU};
        if (hup_ignored) ignored.push_back(SIGHUP);
        job j(true, ignored);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close_fd(j.child.input);
        close_fd(j.child.output);
        EXPECT_TRUE(all_ended({j.child.program}, 3000)) << "still there after its terminal hung up";
    }
}

// The session's leader ends while the program waits in the background with
// SIGTTOU and SIGHUP ignored, the pty still open: the terminal is no longer
// the session's, no signal says so, and the wait gives up within seconds.
TEST(TerminalSession, WithTheSessionLeaderGoneTheWaitGivesUp) {
    job j(true, {SIGTTOU, SIGHUP});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    order_peer(j.child, 'x');
    EXPECT_TRUE(all_ended({j.child.program}, 3000)) << "still waiting on a terminal that is not its own";
}

// The terminal hangs up (its window closed, the ssh link gone) during the
// wait, while the program waits and while it is stopped: the system's
// SIGHUP ends it, by that signal.
TEST(TerminalSession, AHangUpEndsTheWaitBySigHup) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped by SIGSTOP" : "waiting");
        waiting_program p;
        if (stopped) {
            kill(p.child.pid, SIGSTOP);
            int status = 0;
            ASSERT_EQ(waitpid(p.child.pid, &status, WUNTRACED), p.child.pid);
            ASSERT_TRUE(WIFSTOPPED(status)) << status;
        }
        close_fd(p.child.input);
        close_fd(p.child.output);
        const int status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
    }
}

// As in "list-primes | tee log" or "list-primes > file" at a terminal:
// nobody sees the closing prompt there, so the program writes it where the
// output goes and ends, without touching the terminal: its mode stays, and
// a key typed beforehand stays for the next reader.
TEST(TerminalSession, WithOutputElsewhereItEndsWithoutTouchingTheTerminal) {
    for (const bool to_file : {false, true}) {
        SCOPED_TRACE(to_file ? "output to a file" : "output to a pipe");
        const temp_file input("10\n"), output;
        child_process child = spawn_program({.stdin_path = input.path,
                                             .stdout_path = to_file ? output.path : "",
                                             .on_pty = true,
                                             .stdout_to_pipe = true});
        write_all(child.input, "w");
        const std::string piped = to_file ? "" : read_rest(child.output, 10000);
        const int status = wait_for_exit(child, 10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string written = to_file ? output.contents() : piped;
        EXPECT_EQ(written,
                  "Enter number!\nPrime numbers:\n2 3 5 7 \nQuanity of prime numbers: 4\nPress any key to exit\n");
        EXPECT_TRUE(same_mode(mode_of(child.tty), child.mode_at_start)) << "the terminal's mode changed";
        EXPECT_EQ(pending_input(child.tty), "w") << "what is left for the next reader";
        close_all(child);
    }
}

// As "list-primes > /dev/pts/1", its output on another window's terminal:
// nobody at its own terminal sees the closing prompt, so the prompt goes
// where the output goes, as to a file, and the program ends at once,
// leaving its own terminal untouched.
TEST(TerminalSession, WithOutputOnAnotherTerminalItEndsWithoutAWait) {
    const int other = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(grantpt(other), 0);
    ASSERT_EQ(unlockpt(other), 0);
    const temp_file input("10\n");
    spawn_options options{};
    options.stdin_path = input.path;
    options.stdout_path = ptsname(other);
    options.on_pty = true;
    child_process child = spawn_program(options);
    const int status = wait_for_exit(child, 10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string seen;
    EXPECT_TRUE(read_until(other, seen, closing_on_pty, 5000)) << seen;
    EXPECT_TRUE(same_mode(mode_of(child.tty), child.mode_at_start)) << "its own terminal's mode changed";
    EXPECT_EQ(read_rest(child.output, 100), "") << "wrote to its own terminal";
    close_all(child);
    close(other);
}

}  // namespace
