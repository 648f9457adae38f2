#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "dialogue/descriptor_wait.hpp"
#include "dialogue/signal_roles.hpp"

namespace {

constexpr long ms = 1'000'000;

sigset_t nothing_blocked() {
    sigset_t set;
    sigemptyset(&set);
    return set;
}

// A pipe whose read end sits at `at`, as a terminal opened by a program with
// every lower descriptor taken does; -1 where the limit cannot go so high.
struct pipe_at {
    int read_end = -1;
    int write_end = -1;
    explicit pipe_at(int at) {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        const auto wanted = static_cast<rlim_t>(at + 1);
        if (files.rlim_cur < wanted && (files.rlim_max == RLIM_INFINITY || files.rlim_max >= wanted)) {
            files.rlim_cur = wanted;
            setrlimit(RLIMIT_NOFILE, &files);
        }
        int ends[2];
        if (pipe(ends) != 0) return;
        write_end = ends[1];
        read_end = ends[0] == at ? at : dup2(ends[0], at);
        if (read_end != ends[0]) close(ends[0]);
    }
    ~pipe_at() {
        if (read_end >= 0) close(read_end);
        if (write_end >= 0) close(write_end);
    }
    pipe_at(const pipe_at&) = delete;
    pipe_at& operator=(const pipe_at&) = delete;
};

// Below FD_SETSIZE, at it and far above it: the wait answers for the very
// descriptor asked about, ready once it has a byte and not before.
TEST(DescriptorWait, AnswersForAnyDescriptorNumber) {
    for (const int at : {3, 1023, 1024, 1100, 4500}) {
        SCOPED_TRACE(at);
        // qemu-user copies a select set into one fd_set of its own host's
        // and aborts on a descriptor above FD_SETSIZE.
        if (LIST_PRIMES_EMULATED && at >= FD_SETSIZE) continue;
        const pipe_at p(at);
        if (p.read_end < 0) {
            ADD_FAILURE() << "no pipe at " << at << " (the descriptor limit)";
            continue;
        }
        EXPECT_EQ(wait_readable(p.read_end, 20 * ms, nothing_blocked()), wait_outcome::timed_out);
        ASSERT_EQ(write(p.write_end, "k", 1), 1);
        EXPECT_EQ(wait_readable(p.read_end, 20 * ms, nothing_blocked()), wait_outcome::ready);
    }
}

volatile sig_atomic_t g_seen = 0;
extern "C" void note_signal(int) { g_seen = 1; }

// A signal that came after the wait's last look, while it was blocked, is
// delivered by the wait itself as it lets the signal through: it ends the
// wait at once, and is not lost until some later signal. With the signal
// still blocked in the wait's mask, it waits on.
TEST(DescriptorWait, ASignalPendingBeforeTheWaitEndsItAtOnce) {
    struct sigaction action {
    }, previous{};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous);
    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &before);
    g_seen = 0;
    raise(SIGUSR1);  // pending now, between a look and the wait
    sigset_t still_blocked = before;
    sigaddset(&still_blocked, SIGUSR1);
    EXPECT_EQ(wait_readable(-1, 30 * ms, still_blocked), wait_outcome::timed_out);
    EXPECT_EQ(g_seen, 0);
    sigset_t let_through = before;
    sigdelset(&let_through, SIGUSR1);
    EXPECT_EQ(wait_readable(-1, 900 * ms, let_through), wait_outcome::interrupted);
    EXPECT_EQ(g_seen, 1);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGUSR1, &previous, nullptr);
}

// What each signal's default action does, as the system carries it out on
// a child that raises it: 'e' ended it, 's' stopped it, 'n' nothing.
char default_action(int sig) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        raise(sig);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return 's';
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == sig ? 'e' : 'n';
}

// Every signal the system has, its real-time signals among them, is handled
// by what its default action does here: the wait handles each that ends the
// program, as an ending or a fault, and no other. SIGKILL ends it too, but
// no handler can catch it; a stop the system discards for an orphaned
// process group shows as nothing.
TEST(SignalRoles, EveryEndingSignalOfTheSystemIsHandled) {
    EXPECT_EQ(role_of(SIGTSTP), signal_role::stop);
    EXPECT_EQ(role_of(SIGCONT), signal_role::resume);
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) EXPECT_EQ(role_of(sig), signal_role::fault);
    // Under qemu-user the default actions measured would be the emulator's,
    // and qemu-i386 spins in the child of a dynamically linked guest's fork.
    if (LIST_PRIMES_EMULATED) GTEST_SKIP() << "the default actions are measured where the program runs natively";
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) != 0) continue;  // kept by the C library for itself
        if (sig == SIGKILL || sig == SIGSTOP) {
            EXPECT_EQ(role_of(sig), signal_role::none);
            continue;
        }
        SCOPED_TRACE("signal " + std::to_string(sig));
        const char action = default_action(sig);
        const signal_role role = role_of(sig);
        if (action == 'e')
            EXPECT_TRUE(role == signal_role::ending || role == signal_role::fault);
        else
            EXPECT_TRUE(role == signal_role::none || role == signal_role::stop || role == signal_role::resume);
    }
}

}  // namespace
