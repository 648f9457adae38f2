#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "console.hpp"
#include "terminal_keys.hpp"
#include "wait_steps.hpp"

namespace {

// What the handlers recorded. As in readline's signal handling, a handler
// only records: the wait acts on it where it is safe to, between its own
// steps. Each handler runs with every other signal of the wait blocked, so
// none interrupts another, and the first ending recorded is the one acted
// on; of several that are pending at once, the system delivers the
// lowest-numbered first (SIGHUP before SIGTERM).
volatile sig_atomic_t g_ending = 0;
volatile sig_atomic_t g_resumed = 0;

extern "C" void record_signal(int sig) {
    if (sig == SIGCONT)
        g_resumed = 1;
    else if (g_ending == 0)
        g_ending = sig;
}

// Every signal whose default action ends the program and that another
// process or the system sends.
constexpr int g_ending_signals[] = {
    SIGHUP,  SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
};
constexpr int g_ending_count = sizeof g_ending_signals / sizeof g_ending_signals[0];

// The caller's handling of the signals the wait acts on, put back at its
// end, and the masks the wait runs under.
struct signal_state {
    struct sigaction previous_ending[g_ending_count];
    struct sigaction previous_continue;
    sigset_t handled;  // the signals a handler records: the endings not ignored, and SIGCONT
    sigset_t watched;  // those, and SIGTSTP unless ignored: blocked but where the wait waits
    sigset_t caller;   // the caller's signal mask
    sigset_t waiting;  // the mask while the wait waits: the caller's, the handled let through, SIGTSTP held
    // Readable while a SIGTSTP is pending; never read, so that the stop
    // stays pending with the system until the wait lets it through.
    int stop_fd = -1;
    // A write to the terminal from the background stops the program, as
    // the terminal's rules have it (SIGTTOU neither ignored nor blocked).
    bool stopped_by_terminal = true;
};

// The set holding `sig` alone.
sigset_t only(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return set;
}

void install_recording_handler(int sig, const sigset_t& watched) {
    struct sigaction action {};
    action.sa_handler = record_signal;
    action.sa_mask = watched;
    // No SA_RESTART: a continue or an ending must break a call that waits,
    // tcsetattr stopped by SIGTTOU in the background among them.
    action.sa_flags = 0;
    sigaction(sig, &action, nullptr);
}

// Records the signals from now on, and blocks them except where the wait
// looks for them, also those the caller had blocked. A signal the caller
// ignores (nohup; SIGTSTP under a shell without job control) stays ignored.
void take_signals(signal_state& state) {
    g_ending = 0;
    g_resumed = 0;
    sigemptyset(&state.handled);
    for (int i = 0; i < g_ending_count; ++i) {
        sigaction(g_ending_signals[i], nullptr, &state.previous_ending[i]);
        if (state.previous_ending[i].sa_handler != SIG_IGN) sigaddset(&state.handled, g_ending_signals[i]);
    }
    // SIGCONT is recorded even when the caller ignores it: ignoring it never
    // kept the system from continuing the program, and after a stop the
    // wait did not see (SIGSTOP) it is the only sign that the key mode must
    // be set again.
    sigaction(SIGCONT, nullptr, &state.previous_continue);
    sigaddset(&state.handled, SIGCONT);
    state.watched = state.handled;
    struct sigaction stop {};
    sigaction(SIGTSTP, nullptr, &stop);
    // SIGTSTP keeps its default action and is never caught: it waits,
    // blocked, for the wait to give the terminal back first, and meanwhile
    // a continue discards it, as the system does with any pending stop.
    const bool stops = stop.sa_handler != SIG_IGN;
    if (stops) sigaddset(&state.watched, SIGTSTP);
    sigprocmask(SIG_BLOCK, &state.watched, &state.caller);
    state.waiting = state.caller;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&state.handled, sig) != 1) continue;
        sigdelset(&state.waiting, sig);
        install_recording_handler(sig, state.watched);
    }
    if (stops) {
        sigaddset(&state.waiting, SIGTSTP);
        // Without it, a stop is carried out only once the wait has ended.
        const sigset_t just_stop = only(SIGTSTP);
        state.stop_fd = signalfd(-1, &just_stop, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    struct sigaction output {};
    sigaction(SIGTTOU, nullptr, &output);
    state.stopped_by_terminal = output.sa_handler == SIG_DFL && sigismember(&state.caller, SIGTTOU) == 0;
}

void give_signals_back(const signal_state& state) {
    for (int i = 0; i < g_ending_count; ++i) sigaction(g_ending_signals[i], &state.previous_ending[i], nullptr);
    sigaction(SIGCONT, &state.previous_continue, nullptr);
}

// Lets the handlers of the signals that came meanwhile run, then blocks
// them again, so that what they recorded can be read without a race.
recorded_signals look_at_signals(const signal_state& state) {
    sigprocmask(SIG_SETMASK, &state.waiting, nullptr);
    sigprocmask(SIG_BLOCK, &state.watched, nullptr);
    recorded_signals seen;
    seen.ending = g_ending;
    seen.resumed = g_resumed != 0;
    g_resumed = 0;
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    seen.stop = state.stop_fd >= 0 && sigismember(&pending, SIGTSTP) == 1;
    return seen;
}

bool in_foreground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// Puts back the user's mode. Only called in the foreground; with SIGTTOU
// held, a shell taking the terminal in the same instant cannot stop the
// program half-way out.
void give_terminal_back(int fd, const struct termios& saved) {
    const sigset_t ttou = only(SIGTTOU);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcsetattr(fd, TCSANOW, &saved);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Ends the program by `sig`, as it would have ended without the wait: the
// caller's handling back, the signal's default action, then the signal.
[[noreturn]] void end_by(int sig, const signal_state& state) {
    give_signals_back(state);
    signal(sig, SIG_DFL);
    raise(sig);  // still blocked, so it waits for the mask to let it through
    const sigset_t just_it = only(sig);
    sigprocmask(SIG_UNBLOCK, &just_it, nullptr);
    _exit(128 + sig);  // not reached: each of these signals ends the process by default
}

// Lets the pending SIGTSTP through: the system stops the program here by its
// default action, unless a continue has discarded the stop since, or the
// process group is orphaned, where the system discards it too.
void stop_here() {
    const sigset_t stop = only(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
}

// The mode in which one key press is delivered as it happens.
struct termios key_mode(const struct termios& saved) {
    struct termios raw = saved;
    // No line editing: a key is delivered without waiting for Enter.
    // No echo: the key press does not show on the screen.
    // No signal keys: Ctrl-C, Ctrl-Z and Ctrl-\ are keys like any other.
    // No extended processing: Ctrl-V and Ctrl-O are not swallowed.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    // No flow control: Ctrl-S would otherwise freeze output, not end the wait.
    // No CR translation, no break signal, no parity stripping: bytes as sent.
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | BRKINT | INPCK | ISTRIP));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

// What one call that may wait ended with.
enum class outcome : unsigned char { done, interrupted, failed };

// Switches the terminal with the handled signals let through: in the
// background the terminal's rules stop the program here (SIGTTOU), and a
// signal that comes meanwhile, a continue among them, breaks the call.
// TCSANOW, not TCSAFLUSH: a key typed ahead is the key press.
outcome take_terminal(int fd, const struct termios& mode, const signal_state& state) {
    sigprocmask(SIG_SETMASK, &state.waiting, nullptr);
    const int result = tcsetattr(fd, TCSANOW, &mode);
    const int error = errno;
    sigprocmask(SIG_BLOCK, &state.watched, nullptr);
    if (result == 0) return outcome::done;
    return error == EINTR ? outcome::interrupted : outcome::failed;
}

// The rest of a key that the terminal sends as several bytes arrives right
// after its first byte: a tenth of a second is allowed for each, as the
// terminal's own shortest timer would.
constexpr long trailing_byte_ns = 100'000'000;
// How often a wait that keeps its hands off the terminal in the background
// looks whether it is in the foreground now: the system tells of no change.
constexpr long foreground_look_ns = 50'000'000;

// Waits until `fd` is readable, without limit or up to `limit_ns`, with the
// handled signals let through only while it waits, so that none comes
// between a look at them and the wait unseen; a pending stop ends the wait
// too. With `fd` -1 it waits for signals alone. Says whether `fd` is ready
// (done), a signal came, or the time ran out or the terminal is gone
// (failed).
outcome wait_for(int fd, long limit_ns, const signal_state& state) {
    struct pollfd ready[2]{};
    ready[0].fd = fd;
    ready[0].events = POLLIN;
    ready[1].fd = state.stop_fd;
    ready[1].events = POLLIN;
    struct timespec limit {};
    limit.tv_nsec = limit_ns;
    const int n = ppoll(ready, 2, limit_ns > 0 ? &limit : nullptr, &state.waiting);
    if (n < 0) return errno == EINTR ? outcome::interrupted : outcome::failed;
    if (ready[1].revents & POLLIN) return outcome::interrupted;
    if (n == 0 || !(ready[0].revents & POLLIN)) return outcome::failed;
    return outcome::done;
}

// Reads one byte once the terminal has one, as wait_for waits for it.
outcome next_byte(int fd, long limit_ns, unsigned char& byte, const signal_state& state) {
    const outcome ready = wait_for(fd, limit_ns, state);
    if (ready != outcome::done) return ready;
    // The descriptor does not block: another reader of the terminal may
    // have taken the byte since, and the wait then goes on waiting. In the
    // background the read stops the program (SIGTTIN) until a continue
    // breaks it.
    sigprocmask(SIG_SETMASK, &state.waiting, nullptr);
    const ssize_t got = read(fd, &byte, 1);
    const int error = errno;
    sigprocmask(SIG_BLOCK, &state.watched, nullptr);
    if (got == 1) return outcome::done;
    if (got < 0 && (error == EINTR || error == EAGAIN)) return outcome::interrupted;
    return outcome::failed;
}

// The terminal as the wait holds it: the user's mode, read before each take
// that needs it, and whether the key mode is set and not given back since.
struct terminal_hold {
    struct termios saved {};
    bool taken = false;
};

// What the wait does after acting on the signals: read on, look at them
// again, or give up waiting.
enum class then : unsigned char { read, look, give_up };

// Acts on the signals that came since the last look: gives the terminal
// back and stops, or ends, or waits to be in the foreground, or takes the
// terminal (again).
then act_on_signals(int fd, const signal_state& state, terminal_hold& hold) {
    const recorded_signals seen = look_at_signals(state);
    const wait_step step = next_wait_step(seen, {hold.taken, in_foreground(fd), state.stopped_by_terminal});
    if (step.give_back) give_terminal_back(fd, hold.saved);
    if (step.end_by != 0) end_by(step.end_by, state);
    // A stop hands the terminal to whoever continues the program, and a
    // shell sets its own mode meanwhile: afterwards the key mode is taken
    // anew, from the user's mode read afresh, also after a stop in the
    // background, where the wait had nothing to give back.
    if (step.give_back || step.stop) hold.taken = false;
    if (step.stop) {
        stop_here();
        return then::look;
    }
    if (step.await_foreground) {
        wait_for(-1, foreground_look_ns, state);
        return then::look;
    }
    if (!step.take) return then::read;
    if (step.read_mode && tcgetattr(fd, &hold.saved) != 0) return then::give_up;
    const outcome switched = take_terminal(fd, key_mode(hold.saved), state);
    if (switched == outcome::failed) return then::give_up;
    if (switched == outcome::done) hold.taken = true;
    return then::look;  // a signal may have come meanwhile
}

// Reads one key: its first byte, then every byte that belongs to the same
// key, so that an arrow key, a function key or a multi-byte character is one
// key press and none of it is left for whatever reads the terminal next.
// Between its steps it acts on the signals that came.
void read_key(int fd, const signal_state& state) {
    terminal_hold hold;
    unsigned char key[longest_key];
    std::size_t count = 0;
    for (;;) {
        const then next = act_on_signals(fd, state, hold);
        if (next == then::give_up) break;
        if (next == then::look) continue;
        if (count > 0 && !key_continues(key, count)) break;
        const outcome got = next_byte(fd, count > 0 ? trailing_byte_ns : 0, key[count], state);
        if (got == outcome::failed) break;
        if (got == outcome::done) ++count;
    }
    // Given back in the foreground only, as above.
    if (hold.taken && in_foreground(fd)) give_terminal_back(fd, hold.saved);
}

}  // namespace

void prepare_standard_streams() {
    // A closed pipe on standard output must not end the run.
    signal(SIGPIPE, SIG_IGN);
}

bool output_is_console() { return isatty(STDOUT_FILENO) == 1; }

void wait_for_key() {
    // The controlling terminal, not standard input, which may be redirected.
    // Not blocking: the wait itself waits, where it can also see signals.
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    if (isatty(fd) != 1) {
        close(fd);
        return;
    }
    signal_state state{};
    take_signals(state);
    read_key(fd, state);
    // What came after the key keeps its default handling, now that the
    // terminal is back: a termination ends, and a stop, still pending with
    // the system, stops once the caller's mask lets it through.
    const recorded_signals late = look_at_signals(state);
    close(fd);
    if (late.ending != 0) end_by(late.ending, state);
    give_signals_back(state);
    if (state.stop_fd >= 0) close(state.stop_fd);
    sigprocmask(SIG_SETMASK, &state.caller, nullptr);
}
