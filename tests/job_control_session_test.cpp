// The built program as a job under a shell-like peer, on a pseudo-terminal
// that the test owns: stops from outside, fg and bg, and the mode given
// back and taken again each time.

#include "terminal_session.hpp"

namespace {

// The program here leads a session of its own, and its parent is outside
// it: its process group is orphaned, and the system discards a SIGTSTP
// there. The wait gives the terminal back for the stop that does not come,
// takes it again at once, and one key still ends it.
TEST(TerminalSession, InAnOrphanedGroupAStopIsDiscardedAndTheWaitGoesOn) {
    waiting_program p;
    kill(p.child.pid, SIGTSTP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    ASSERT_EQ(waitpid(p.child.pid, &status, WNOHANG | WUNTRACED), 0) << "stopped or ended: " << status;
    EXPECT_TRUE(wait_until_key_mode(p.child.tty)) << "the key mode was not taken again";
    write_all(p.child.input, "q");
    status = wait_for_exit(p.child, 5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "still waiting, or " << status;
    EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
}

// A stop the wait cannot see (SIGSTOP) and a continue with no shell between
// leave the terminal in the key mode; the wait takes it again, and still
// puts back the user's mode at the end, not the key mode it found.
TEST(TerminalSession, AStopItDidNotSeeLeavesTheUsersModeToPutBack) {
    waiting_program p;
    kill(p.child.pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(p.child.pid, &status, WUNTRACED), p.child.pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    kill(p.child.pid, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_all(p.child.input, "q");
    status = wait_for_exit(p.child, 5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "the key mode was put back as the user's";
}

// The wait has read what was typed once the terminal's input queue is
// empty: it then awaits the rest of the key for a tenth of a second, so the
// test looks without pausing.
bool wait_until_read(int tty) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int queued = 0;
        if (ioctl(tty, FIONREAD, &queued) == 0 && queued == 0) return true;
    }
    return false;
}

// A stop from another process (Ctrl+Z itself is a key during the wait)
// gives the terminal back in the mode the wait found it in; the peer then
// sets line editing and echo for itself, as a shell does, and after fg the
// wait takes the terminal again in the mode of its phase and goes on: one
// key still ends it, and an Esc read before the stop is still the key.
TEST(TerminalSession, AStopGivesTheTerminalBackAndContinuingTakesItAgain) {
    for (const bool after_esc : {false, true}) {
        SCOPED_TRACE(after_esc ? "stopped while awaiting the rest of Esc" : "stopped while awaiting a key");
        job j(false);
        ASSERT_TRUE(wait_until_key_mode(j.child.tty));
        if (after_esc) {
            write_all(j.child.input, "\x1b");
            ASSERT_TRUE(wait_until_read(j.child.tty));
        }
        kill(j.child.program, SIGTSTP);
        peer_event event;
        ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
        ASSERT_EQ(event.kind, 'S') << event.status;
        EXPECT_TRUE(stopped_by(event.status, SIGTSTP)) << event.status;
        EXPECT_TRUE(same_mode(event.mode_left, j.before)) << "stopped with the terminal in the key mode";
        continue_program(j.child, true);
        if (!after_esc) {
            ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "continued without taking the terminal again";
            write_all(j.child.input, "\x1a");
        }
        expect_ended_cleanly(j);
        EXPECT_EQ(pending_input(j.child.tty), "");
    }
}

// As "list-primes < file &": the job reaches the key wait in the
// background, where the terminal's rules stop it before it changes the
// mode (SIGTTOU), also when it is continued in the background again; after
// fg it waits for one key as usual.
TEST(TerminalSession, StartedInTheBackgroundTheWaitStopsUntilFg) {
    job j(true);
    peer_event event;
    for (const bool foreground : {false, true}) {
        SCOPED_TRACE(foreground ? "then fg" : "then bg");
        ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
        ASSERT_EQ(event.kind, 'S') << event.status;
        EXPECT_TRUE(stopped_by(event.status, SIGTTOU)) << event.status;
        EXPECT_TRUE(same_mode(event.mode_left, j.before)) << "the mode changed from the background";
        continue_program(j.child, foreground);
    }
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(next_peer_event(j.child, event, 0)) << "ended without a key";
    write_all(j.child.input, "q");
    expect_ended_cleanly(j);
}

// Stops from outside, one after another: each SIGTSTP gives the terminal
// back, also the second and the third; a SIGSTOP, which no handler sees,
// leaves the key mode in place, and the shell sets its own; after each fg
// the wait takes the terminal again in the key mode, and one key ends it.
TEST(TerminalSession, EveryStopGivesTheTerminalBackAndEveryFgTakesItAgain) {
    job j(false);
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    for (const int sig : {SIGTSTP, SIGTSTP, SIGSTOP, SIGTSTP}) {
        SCOPED_TRACE(sig);
        kill(j.child.program, sig);
        peer_event event;
        ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
        ASSERT_EQ(event.kind, 'S') << event.status;
        EXPECT_TRUE(stopped_by(event.status, sig)) << event.status;
        if (sig == SIGTSTP) {
            EXPECT_TRUE(same_mode(event.mode_left, j.before)) << "stopped in the key mode";
        }
        continue_program(j.child, true);
        ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "continued without taking the terminal again";
    }
    write_all(j.child.input, "q");
    expect_ended_cleanly(j);
}

// Under a shell without job control, which starts its commands with SIGTSTP
// ignored, a stop from outside changes nothing: the wait goes on in the key
// mode. (The peer is there only to see a stop, were there one.)
TEST(TerminalSession, AnIgnoredStopStaysIgnored) {
    job j(false, {SIGTSTP});
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    kill(j.child.program, SIGTSTP);
    peer_event event;
    EXPECT_FALSE(next_peer_event(j.child, event, 200)) << "stopped or ended: " << event.kind << event.status;
    EXPECT_FALSE(mode_of(j.child.tty).c_lflag & ICANON) << "the terminal was given back";
    write_all(j.child.input, "q");
    expect_ended_cleanly(j);
}

// A job killed while stopped, as bash's "kill %1" does it (SIGTERM, then
// SIGCONT, the shell keeping the terminal), ends at once by SIGTERM and
// leaves the terminal as the shell set it, which the test changes first so
// that any change from the background shows: after a stop by SIGTSTP, after
// a SIGSTOP in the key mode, and when started in the background.
TEST(TerminalSession, AStoppedJobKilledEndsAtOnceWithoutTouchingTheTerminal) {
    for (const int how : {SIGTSTP, SIGSTOP, SIGTTOU}) {
        SCOPED_TRACE(how);
        job j(how == SIGTTOU);
        if (how != SIGTTOU) {
            ASSERT_TRUE(wait_until_key_mode(j.child.tty));
            kill(j.child.program, how);
        }
        peer_event event;
        ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
        ASSERT_EQ(event.kind, 'S') << event.status;
        termios shell_mode = mode_of(j.child.tty);
        shell_mode.c_iflag ^= IXANY;
        tcsetattr(j.child.tty, TCSANOW, &shell_mode);
        const auto sent = std::chrono::steady_clock::now();
        order_peer(j.child, 'k');
        ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "still there";
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
        EXPECT_EQ(event.kind, 'E') << "stopped again by " << event.status;
        EXPECT_TRUE(WIFSIGNALED(event.status) && WTERMSIG(event.status) == SIGTERM) << event.status;
        EXPECT_TRUE(same_mode(mode_of(j.child.tty), shell_mode)) << "the terminal changed from the background";
    }
}

// Under a shell without job control (SIGTSTP ignored), a stop from outside
// changes nothing, not even a mode that another program set meanwhile: the
// wait neither gives the terminal back nor takes it again.
TEST(TerminalSession, AnIgnoredStopLeavesAModeSetMeanwhile) {
    job j(false, {SIGTSTP}, {}, true);
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    const termios theirs = a_mode_of_their_own(mode_of(j.child.tty));
    tcsetattr(j.child.tty, TCSANOW, &theirs);
    kill(j.child.program, SIGTSTP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(same_mode(mode_of(j.child.tty), theirs)) << "the wait wrote the terminal";
    write_all(j.child.input, "q");
    expect_ended_cleanly(j);
}

// A stop that comes in the background, where the wait has nothing to give
// back: after fg the wait reads the user's mode afresh, the one set while it
// was away, and puts that one back at the end.
TEST(TerminalSession, AfterAStopInTheBackgroundTheModeIsReadAfresh) {
    job j(false, {}, {}, true);
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    const termios theirs = taken_away_with_their_mode(j);
    kill(j.child.program, SIGTSTP);
    peer_event event;
    ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
    ASSERT_EQ(event.kind, 'S') << event.status;
    EXPECT_TRUE(stopped_by(event.status, SIGTSTP)) << event.status;
    EXPECT_TRUE(same_mode(event.mode_left, theirs)) << "the mode was written from the background";
    continue_program(j.child, true);
    ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "not taken after fg";
    write_all(j.child.input, "q");
    expect_ended_in(j, theirs);
}

// The terminal taken from the waiting job with no signal, as no shell does
// but any process of the session may: the key typed then stops the job at
// its read (SIGTTIN), and after fg the wait reads that very key and ends,
// leaving nothing for the shell.
TEST(TerminalSession, AReadStoppedInTheBackgroundGoesOnAfterFg) {
    job j(false, {SIGTTOU});
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    order_peer(j.child, 'G');
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write_all(j.child.input, "q");
    peer_event event;
    ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
    ASSERT_EQ(event.kind, 'S') << event.status;
    EXPECT_TRUE(stopped_by(event.status, SIGTTIN)) << event.status;
    continue_program(j.child, true);
    expect_ended_cleanly(j);
    EXPECT_EQ(pending_input(j.child.tty), "") << "the key was left for the shell";
}

// A caller that ignores or blocks SIGCONT: after a SIGSTOP and fg the wait
// still sees the continue and takes the terminal again.
TEST(TerminalSession, AContinueIsSeenWhateverTheCallerDidWithIt) {
    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGCONT ignored" : "SIGCONT blocked");
        std::vector<int> ignore, block;
        (ignored ? ignore : block).push_back(SIGCONT);
        job j(false, ignore, block);
        ASSERT_TRUE(wait_until_key_mode(j.child.tty));
        kill(j.child.program, SIGSTOP);
        peer_event event;
        ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
        ASSERT_EQ(event.kind, 'S') << event.status;
        continue_program(j.child, true);
        ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "continued without taking the terminal again";
        write_all(j.child.input, "q");
        expect_ended_cleanly(j);
    }
}

}  // namespace
