// The built program on a pseudo-terminal that the test owns, sent signals
// while it waits: those that end it, those ignored, and stops and
// continues close together.

#include "terminal_session.hpp"

namespace {

// As in "nohup list-primes", or a background job that a shell started with
// SIGINT and SIGQUIT ignored: the wait must not make those signals fatal.
TEST(TerminalSession, SignalsIgnoredAtTheStartStayIgnoredDuringTheWait) {
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE}) {
        SCOPED_TRACE(sig);
        waiting_program p({.stdin_path = "", .stdout_path = "", .ignored = {sig}});
        kill(p.child.pid, sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int status = 0;
        ASSERT_EQ(waitpid(p.child.pid, &status, WNOHANG), 0) << "ended by the ignored signal: " << status;
        EXPECT_FALSE(mode_of(p.child.tty).c_lflag & ICANON) << "no longer waiting for a key";
        write_all(p.child.input, "q");
        status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
    }
}

// Every signal that ends the program by default and that another process
// or the system sends, during the wait: the mode is restored, and the
// program ends by that signal, also one the program inherited blocked.
TEST(TerminalSession, TerminationWhileWaitingRestoresTheTerminal) {
    const struct {
        int sig;
        bool blocked;
    } cases[] = {{SIGTERM, false}, {SIGHUP, false},  {SIGINT, false},    {SIGQUIT, false}, {SIGALRM, false},
                 {SIGUSR1, false}, {SIGUSR2, false}, {SIGVTALRM, false}, {SIGPROF, false}, {SIGXCPU, false},
                 {SIGXFSZ, false}, {SIGPOLL, false}, {SIGTERM, true},    {SIGUSR1, true},  {SIGALRM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sig) + (c.blocked ? ", blocked at the start" : ""));
        spawn_options options{};
        if (c.blocked) options.blocked.push_back(c.sig);
        waiting_program p(options);
        kill(p.child.pid, c.sig);
        const int status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
    }
}

// Every other signal whose default action ends the program, those that dump
// core and the real-time ones among them, sent during the wait as another
// process sends them: the mode is restored first, and the program then ends
// by that very signal (its core file, were core files on, included).
TEST(TerminalSession, EveryOtherEndingSignalRestoresTheTerminalFirst) {
    // SIGPIPE too, which the program ignores for its own writes alone.
    std::vector<int> signals{SIGABRT, SIGTRAP, SIGSYS, SIGRTMIN, SIGRTMIN + 3, SIGPIPE};
    // qemu-user keeps the host's highest real-time signals for itself and
    // delivers no guest signal mapped onto them; and it takes the four
    // faults' signals, sent by another process, for faults of its own at
    // times (qemu-s390x once crashed with SIGSEGV handing its guest a
    // SIGILL). Their handler is the one SIGABRT's takes.
    if (!LIST_PRIMES_EMULATED)
        for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGRTMAX}) signals.push_back(sig);
#if defined(SIGPWR)
    signals.push_back(SIGPWR);
#endif
#if defined(SIGSTKFLT)
    signals.push_back(SIGSTKFLT);
#endif
    for (const int sig : signals) {
        SCOPED_TRACE(sig);
        spawn_options options{};
        options.no_core_files = true;
        waiting_program p(options);
        kill(p.child.pid, sig);
        const int status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
    }
}

// The terminal taken from the waiting job with no signal, another mode set,
// then SIGABRT: the fault's handler, which gives the mode back itself, does
// so in the foreground only, and leaves the other program's mode alone.
// SIGTTOU is ignored, so that a write from the background would go through.
TEST(TerminalSession, AFaultInTheBackgroundLeavesTheModeAlone) {
    job j(false, {SIGTTOU}, {}, false, true);
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    const termios theirs = taken_away_with_their_mode(j);
    kill(j.child.program, SIGABRT);
    peer_event event;
    ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "still there";
    EXPECT_TRUE(event.kind == 'E' && WIFSIGNALED(event.status) && WTERMSIG(event.status) == SIGABRT)
        << event.kind << event.status;
    EXPECT_TRUE(same_mode(mode_of(j.child.tty), theirs)) << "the mode was written from the background";
}

// A stop in the background, then a fault's signal while stopped, then fg:
// the stop ended what the handler knew of the terminal, so the mode the
// shell set before fg stays, and the program ends by the signal.
TEST(TerminalSession, AFaultAfterAStopLeavesTheModeSetMeanwhile) {
    job j(false, {}, {}, true, true);
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    const termios theirs = taken_away_with_their_mode(j);
    kill(j.child.program, SIGTSTP);
    peer_event event;
    ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
    ASSERT_EQ(event.kind, 'S') << event.status;
    kill(j.child.program, SIGABRT);  // pending until the program goes on
    continue_program(j.child, true);
    ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "still there";
    EXPECT_TRUE(event.kind == 'E' && WIFSIGNALED(event.status) && WTERMSIG(event.status) == SIGABRT)
        << event.kind << event.status;
    EXPECT_TRUE(same_mode(mode_of(j.child.tty), theirs)) << "the mode from before the stop was put back";
}

// Two endings pending at once, sent while the program was stopped: the
// system lets the lowest-numbered through first, and the program ends by
// that one, with the mode restored.
TEST(TerminalSession, OfTwoEndingsPendingAtOnceTheLowestNumberedEndsIt) {
    const struct {
        int first, second, ends_by;
    } cases[] = {{SIGTERM, SIGHUP, SIGHUP}, {SIGINT, SIGTERM, SIGINT}, {SIGALRM, SIGUSR1, SIGUSR1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        waiting_program p;
        kill(p.child.pid, SIGSTOP);
        int status = 0;
        ASSERT_EQ(waitpid(p.child.pid, &status, WUNTRACED), p.child.pid);
        kill(p.child.pid, c.first);
        kill(p.child.pid, c.second);
        kill(p.child.pid, SIGCONT);
        status = wait_for_exit(p.child, 10000);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        // qemu-user hands its guest the pending signals in an order of its
        // own on some targets: there, either of the two ends it.
        if (LIST_PRIMES_EMULATED)
            EXPECT_TRUE(WTERMSIG(status) == c.first || WTERMSIG(status) == c.second) << status;
        else
            EXPECT_EQ(WTERMSIG(status), c.ends_by);
        EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
    }
}

// fg, then until the wait has the terminal again: true if it does so with
// no stop between.
bool fg_until_key_mode(const job& j) {
    bool straight = true;
    continue_program(j.child, true);
    for (int i = 0; i < 5000; ++i) {
        peer_event event;
        if (next_peer_event(j.child, event, 0)) {
            if (event.kind != 'S') return false;
            straight = false;  // stopped a second time after fg
            continue_program(j.child, true);
        } else if (!(mode_of(j.child.tty).c_lflag & ICANON)) {
            return straight;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// After the key: true if the job ends with no stop before, its mode restored.
bool fg_until_end(const job& j) {
    bool straight = true;
    peer_event event;
    while (next_peer_event(j.child, event, 10000)) {
        if (event.kind == 'E') return straight && same_mode(mode_of(j.child.tty), j.before);
        straight = false;
        continue_program(j.child, true);
    }
    return false;
}

// Signals that come close together, each pair sent within microseconds,
// many times over, since each race lasts only as long as one step of the
// wait: the terminal is never left in the key mode, neither while the
// program is stopped nor after it has ended, and after each fg one key
// ends the wait.
TEST(TerminalSession, SignalsCloseTogetherNeverLeaveTheKeyModeBehind) {
    const int trials = LIST_PRIMES_EMULATED ? 30 : 300;
    int failures[5] = {};
    for (int trial = 0; trial < trials; ++trial) {
        // The second signal of a pair 0 to 60 us after the first, a
        // microsecond more each trial, so that it meets each step of the
        // wait's handling of the first: waking, and each call after.
        const int gap_us = trial % 61;
        const auto pause = [gap_us] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(gap_us);
            while (std::chrono::steady_clock::now() < until) {
            }
        };
        {
            // SIGTERM, then SIGCONT, as systemd and "kill -TERM; kill -CONT" send them.
            job j(false);
            ASSERT_TRUE(wait_until_key_mode(j.child.tty));
            kill(j.child.program, SIGTERM);
            pause();
            kill(j.child.program, SIGCONT);
            peer_event event;
            ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "still there";
            EXPECT_TRUE(event.kind == 'E' && WIFSIGNALED(event.status) && WTERMSIG(event.status) == SIGTERM)
                << event.kind << event.status;
            failures[0] += !same_mode(mode_of(j.child.tty), j.before);
        }
        for (const bool stop_after_fg : {false, true}) {
            // Two SIGTSTPs; or one, then fg with another right after the SIGCONT.
            job j(false);
            ASSERT_TRUE(wait_until_key_mode(j.child.tty));
            kill(j.child.program, SIGTSTP);
            if (!stop_after_fg) {
                pause();
                kill(j.child.program, SIGTSTP);
            }
            peer_event event;
            ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
            ASSERT_EQ(event.kind, 'S') << event.status;
            bool faulty = !same_mode(event.mode_left, j.before);
            if (stop_after_fg) {
                order_peer(j.child, 'z', gap_us);
                // qemu-riscv64 hands two pending signals to its guest in an
                // order of its own: there the continue may reach the program
                // after the stop, and cancel it.
                const bool stopped_again = next_peer_event(j.child, event, LIST_PRIMES_EMULATED ? 2000 : 10000);
                ASSERT_TRUE(stopped_again || LIST_PRIMES_EMULATED) << "not stopped again";
                if (stopped_again) {
                    ASSERT_EQ(event.kind, 'S') << event.status;
                    faulty |= !same_mode(event.mode_left, j.before);
                }
            }
            faulty |= !fg_until_key_mode(j);
            write_all(j.child.input, "q");
            faulty |= !fg_until_end(j);
            failures[stop_after_fg ? 2 : 1] += faulty;
        }
        {
            // SIGTSTP, then SIGCONT: the continue cancels a stop not yet
            // carried out, and one carried out before it is over with it.
            // The peer only reports, so that nothing but the program's own
            // handling keeps it stopped. Here the gaps run on to 250 us: a
            // stop waits 2 ms for a continue, so one that comes within them
            // cancels the stop before it is carried out, and the program
            // never stops at all.
            job j(false, {}, {}, true);
            ASSERT_TRUE(wait_until_key_mode(j.child.tty));
            const int wide_gap_us = trial * 250 / (trials - 1);
            const auto sent = std::chrono::steady_clock::now();
            kill(j.child.program, SIGTSTP);
            const auto until = sent + std::chrono::microseconds(wide_gap_us);
            while (std::chrono::steady_clock::now() < until) {
            }
            kill(j.child.program, SIGCONT);
            const auto gap = std::chrono::steady_clock::now() - sent;
            // A stop carried out after the continue comes within the
            // wait's next steps, a few milliseconds later: a stop waits 2 ms
            // for a continue sent right after it.
            std::this_thread::sleep_for(std::chrono::milliseconds(LIST_PRIMES_EMULATED ? 100 : 10));
            const std::vector<pid_t> left = processes_in_group(j.child.program);
            bool stopped = false;
            for (const pid_t pid : left) stopped |= process_state(pid) == 'T';
            // Under qemu-riscv64 the program may see the continue first, as
            // above, and then stop; the test continues it.
            if (!LIST_PRIMES_EMULATED) failures[3] += stopped;
            if (stopped) kill(j.child.program, SIGCONT);
            // A continue sent well within the grace (the test's own gap, as
            // the clock shows it, counts, not the one it aimed at).
            peer_event stop_seen;
            if (!LIST_PRIMES_EMULATED && gap < std::chrono::milliseconds(1))
                failures[4] += next_peer_event(j.child, stop_seen, 0) && stop_seen.kind == 'S';
            bool ended = false;
            if (wait_until_key_mode(j.child.tty)) {
                write_all(j.child.input, "q");
                peer_event event;
                while (!ended && next_peer_event(j.child, event, 10000)) ended = event.kind == 'E';
            }
            EXPECT_TRUE(ended) << "the wait did not end on a key after the continue";
        }
    }
    EXPECT_EQ(failures[0], 0) << "of " << trials << ": SIGTERM, then SIGCONT";
    EXPECT_EQ(failures[1], 0) << "of " << trials << ": two SIGTSTPs";
    EXPECT_EQ(failures[2], 0) << "of " << trials << ": a SIGTSTP right after fg's SIGCONT";
    EXPECT_EQ(failures[3], 0) << "of " << trials << ": left stopped by a SIGTSTP after its SIGCONT";
    EXPECT_EQ(failures[4], 0) << "of " << trials << ": stopped, though continued within the grace";
}

// The number of pairs for the sweep below, LIST_PRIMES_GRACE_PAIRS when set,
// as when its figure is measured.
int grace_pairs(int otherwise) {
    const char* named = std::getenv("LIST_PRIMES_GRACE_PAIRS");
    return named ? std::atoi(named) : otherwise;
}

// A SIGCONT that comes as the 2 ms that a stop waits for one run out: from
// the wait's last look at the signals until the stop is raised, a continue
// is let through, and a stop that it meets pending is taken back, so that
// only one that comes while the raise itself runs, a system call's time, can
// be lost. One program takes pair after pair, each continue 1.9 to 2.6 ms
// after its stop, across the grace's end; a pair that leaves it stopped is
// counted, and the program continued. A wait that let a continue in the
// grace go unseen would lose a fifth of them; the raise's own window, well
// under one in a hundred. After each pair the wait is in the key mode again.
TEST(TerminalSession, AContinueAtTheGracesEndIsAlmostNeverLost) {
    if (LIST_PRIMES_EMULATED) GTEST_SKIP() << "under an emulator the signals' timing is the emulator's";
    const int pairs = grace_pairs(400);
    job j(false, {}, {}, true);
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    int left_stopped = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        const auto gap = std::chrono::microseconds(1900 + pair * 701 / pairs);
        const auto sent = std::chrono::steady_clock::now();
        kill(j.child.program, SIGTSTP);
        while (std::chrono::steady_clock::now() < sent + gap) {
        }
        kill(j.child.program, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        peer_event event;
        while (next_peer_event(j.child, event, 0)) ASSERT_EQ(event.kind, 'S') << event.status;
        if (process_state(j.child.program) == 'T') {
            ++left_stopped;
            kill(j.child.program, SIGCONT);
        }
        ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "not in the key mode again after pair " << pair;
    }
    std::printf("%d of %d pairs left the program stopped\n", left_stopped, pairs);
    EXPECT_LE(left_stopped * 50, pairs) << left_stopped << " of " << pairs << " pairs left the program stopped";
    write_all(j.child.input, "q");
    peer_event event;
    bool ended = false;
    while (!ended && next_peer_event(j.child, event, 10000)) ended = event.kind == 'E';
    EXPECT_TRUE(ended);
}

// A stop waits 2 ms for a continue; an ending that comes meanwhile outweighs
// it: SIGTERM half a millisecond after SIGTSTP ends the program by SIGTERM,
// with the mode restored, and it never stops. A pair that the test itself
// sent more than a millisecond apart, held up on a loaded machine, does not
// count, and another is sent, up to 20 in all for the five that count.
TEST(TerminalSession, AnEndingDuringTheGraceOutweighsTheStop) {
    if (LIST_PRIMES_EMULATED) GTEST_SKIP() << "under an emulator the signals' timing is the emulator's";
    int counted = 0;
    for (int trial = 0; trial < 20 && counted < 5; ++trial) {
        SCOPED_TRACE(trial);
        job j(false, {}, {}, true);
        ASSERT_TRUE(wait_until_key_mode(j.child.tty));
        const auto sent = std::chrono::steady_clock::now();
        kill(j.child.program, SIGTSTP);
        while (std::chrono::steady_clock::now() < sent + std::chrono::microseconds(500)) {
        }
        kill(j.child.program, SIGTERM);
        const bool counts = std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(1);
        counted += counts;
        peer_event event;
        ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "still there";
        if (counts) {
            EXPECT_EQ(event.kind, 'E') << "stopped by " << event.status << " before the ending";
        }
        if (event.kind == 'S') {
            kill(j.child.program, SIGCONT);
            ASSERT_TRUE(next_peer_event(j.child, event, 10000));
        }
        EXPECT_TRUE(WIFSIGNALED(event.status) && WTERMSIG(event.status) == SIGTERM) << event.status;
        EXPECT_TRUE(same_mode(mode_of(j.child.tty), j.before)) << "terminal mode not restored";
    }
    EXPECT_EQ(counted, 5) << "pairs sent within a millisecond";
}

}  // namespace
