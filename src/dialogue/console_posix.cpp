#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "console.hpp"
#include "key_filter.hpp"

namespace {

// What the handlers recorded. As in less and vim, a handler only records:
// the wait acts on it where it is safe to, between its own steps.
volatile sig_atomic_t g_ending = 0;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_resumed = 0;

extern "C" void record_signal(int sig) {
    if (sig == SIGTSTP)
        g_stop = 1;
    else if (sig == SIGCONT)
        g_resumed = 1;
    else if (g_ending == 0)
        g_ending = sig;
}

constexpr int g_wait_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGTSTP, SIGCONT};
constexpr int g_signal_count = sizeof g_wait_signals / sizeof g_wait_signals[0];

// The caller's handling of the signals the wait records, put back at its end.
struct signal_state {
    struct sigaction previous[g_signal_count];
    sigset_t recorded;  // the signals the wait has a handler for
    sigset_t before;    // the caller's signal mask
};

void install_recording_handler(int sig) {
    struct sigaction action {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a stop's end or a signal must break a call that waits,
    // tcsetattr stopped by SIGTTOU in the background among them.
    action.sa_flags = 0;
    sigaction(sig, &action, nullptr);
}

// Records the signals from now on, and blocks them except where the wait
// looks for them. A signal the caller ignores (nohup; SIGTSTP under a shell
// without job control) stays ignored.
void take_signals(signal_state& state) {
    g_ending = 0;
    g_stop = 0;
    g_resumed = 0;
    sigemptyset(&state.recorded);
    for (int i = 0; i < g_signal_count; ++i) {
        const int sig = g_wait_signals[i];
        sigaction(sig, nullptr, &state.previous[i]);
        if (sig != SIGCONT && state.previous[i].sa_handler == SIG_IGN) continue;
        sigaddset(&state.recorded, sig);
    }
    sigprocmask(SIG_BLOCK, &state.recorded, &state.before);
    for (const int sig : g_wait_signals)
        if (sigismember(&state.recorded, sig)) install_recording_handler(sig);
}

void give_signals_back(const signal_state& state) {
    for (int i = 0; i < g_signal_count; ++i) sigaction(g_wait_signals[i], &state.previous[i], nullptr);
}

// Lets the handlers of the signals that came meanwhile run, then blocks
// them again, so that what they recorded can be read without a race.
recorded_signals look_at_signals(const signal_state& state) {
    sigprocmask(SIG_SETMASK, &state.before, nullptr);
    sigprocmask(SIG_BLOCK, &state.recorded, nullptr);
    recorded_signals seen;
    seen.ending = g_ending;
    seen.stop = g_stop != 0;
    seen.resumed = g_resumed != 0;
    g_stop = 0;
    g_resumed = 0;
    return seen;
}

bool in_foreground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// The set holding `sig` alone.
sigset_t only(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return set;
}

// Puts back the mode the wait found. Only called in the foreground; with
// SIGTTOU held, a shell taking the terminal in the same instant cannot stop
// the program half-way out.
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

// Stops the program by SIGTSTP's default action, then records it again.
// In an orphaned process group the system discards the stop, and the wait
// goes on.
void stop_here() {
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    const sigset_t stop = only(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    install_recording_handler(SIGTSTP);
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

// Switches the terminal with the recorded signals let through: in the
// background the terminal's rules stop the program here (SIGTTOU), and a
// signal that comes meanwhile, a continue among them, breaks the call.
outcome take_terminal(int fd, const struct termios& mode, const signal_state& state) {
    sigprocmask(SIG_SETMASK, &state.before, nullptr);
    const int result = tcsetattr(fd, TCSANOW, &mode);
    const int error = errno;
    sigprocmask(SIG_BLOCK, &state.recorded, nullptr);
    if (result == 0) return outcome::done;
    return error == EINTR ? outcome::interrupted : outcome::failed;
}

// The rest of a key that the terminal sends as several bytes arrives right
// after its first byte: a tenth of a second is allowed for each, as the
// terminal's own shortest timer would.
constexpr long trailing_byte_ns = 100'000'000;

// Waits for a byte, without limit or up to the trailing bytes' time, with
// the recorded signals let through only while it waits, so that none comes
// between a look at them and the wait unseen. Gives the byte, or says the
// time ran out (failed), the terminal is gone (failed) or a signal came.
outcome next_byte(int fd, bool trailing, unsigned char& byte, const signal_state& state) {
    struct pollfd ready {};
    ready.fd = fd;
    ready.events = POLLIN;
    struct timespec limit {};
    limit.tv_nsec = trailing_byte_ns;
    const int n = ppoll(&ready, 1, trailing ? &limit : nullptr, &state.before);
    if (n < 0) return errno == EINTR ? outcome::interrupted : outcome::failed;
    if (n == 0 || !(ready.revents & POLLIN)) return outcome::failed;
    // The descriptor does not block: another reader of the terminal may
    // have taken the byte since. In the background the read stops the
    // program (SIGTTIN) until a continue breaks it.
    sigprocmask(SIG_SETMASK, &state.before, nullptr);
    const ssize_t got = read(fd, &byte, 1);
    const int error = errno;
    sigprocmask(SIG_BLOCK, &state.recorded, nullptr);
    if (got == 1) return outcome::done;
    if (got < 0 && (error == EINTR || error == EAGAIN)) return outcome::interrupted;
    return outcome::failed;
}

// Reads one key: its first byte, then every byte that belongs to the same
// key, so that an arrow key, a function key or a multi-byte character is one
// key press and none of it is left for whatever reads the terminal next.
// Between its steps it acts on the signals recorded: gives the terminal
// back and stops, or ends, and takes the terminal again once continued.
void read_key(int fd, const struct termios& saved, const signal_state& state) {
    const struct termios mode = key_mode(saved);
    unsigned char key[longest_key];
    std::size_t count = 0;
    bool taken = false;
    for (;;) {
        const recorded_signals seen = look_at_signals(state);
        const wait_step step = next_wait_step(seen, taken, taken && in_foreground(fd));
        if (step.give_back) give_terminal_back(fd, saved);
        if (step.end_by != 0) end_by(step.end_by, state);
        if (step.give_back || step.stop) taken = false;
        if (step.stop) {
            stop_here();
            continue;
        }
        if (step.take) {
            const outcome switched = take_terminal(fd, mode, state);
            if (switched == outcome::failed) break;
            taken = switched == outcome::done;
            continue;  // look again: a signal may have come meanwhile
        }
        if (count > 0 && !key_continues(key, count)) break;
        const outcome got = next_byte(fd, count > 0, key[count], state);
        if (got == outcome::failed) break;
        if (got == outcome::done) ++count;
    }
    // Given back in the foreground only, as above.
    if (taken && in_foreground(fd)) give_terminal_back(fd, saved);
}

}  // namespace

void prepare_standard_streams() {
    // A closed pipe on standard output must not end the run.
    signal(SIGPIPE, SIG_IGN);
}

void wait_for_key() {
    // The controlling terminal, not standard input, which may be redirected.
    // Not blocking: the wait itself waits, where it can also see signals.
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct termios saved {};
    if (tcgetattr(fd, &saved) != 0) {
        close(fd);
        return;
    }
    signal_state state{};
    take_signals(state);
    read_key(fd, saved, state);
    // What came after the key keeps its default handling, now that the
    // terminal is back: a stop stops, a termination ends.
    const recorded_signals late = look_at_signals(state);
    close(fd);
    if (late.ending != 0) end_by(late.ending, state);
    give_signals_back(state);
    if (late.stop) raise(SIGTSTP);  // still blocked: it stops the program once the mask lets it through
    sigprocmask(SIG_SETMASK, &state.before, nullptr);
}
