// The console on Linux and macOS, written to POSIX: POSIX calls
// alone, one path for all of them.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>

#include "console.hpp"
#include "descriptor_wait.hpp"
#include "signal_roles.hpp"
#include "terminal_keys.hpp"
#include "wait_steps.hpp"

namespace {

// What the handlers recorded. As in readline's signal handling, a handler
// only records: the wait acts on it where it is safe to, between its own
// steps. Each handler runs with every other signal it records blocked, so
// none interrupts another, and the first ending recorded is the one acted
// on; of several that are pending at once, the system delivers the
// lowest-numbered first (SIGHUP before SIGTERM).
volatile sig_atomic_t g_ending = 0;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_resumed = 0;

extern "C" void record_signal(int sig) {
    recorded_signals seen;
    seen.ending = g_ending;
    seen.stop = g_stop != 0;
    seen.resumed = g_resumed != 0;
    seen = after_signal(seen, role_of(sig), sig);
    g_ending = seen.ending;
    g_stop = seen.stop ? 1 : 0;
    g_resumed = seen.resumed ? 1 : 0;
}

// The terminal and the user's mode while the key mode is in place, for the
// handler of a fault, which cannot leave the mode to the wait: -1 otherwise.
volatile sig_atomic_t g_restore_fd = -1;
struct termios g_restore_mode {};

// A fault of the program's own would recur at once if the handler returned,
// and abort() ends the program after its handler whatever it recorded: so
// this handler itself gives the mode back (tcsetattr is async-signal-safe),
// in the foreground only, then lets the signal end the program by its
// default action, core file and all.
extern "C" void end_by_fault(int sig) {
    const int fd = g_restore_fd;
    std::atomic_signal_fence(std::memory_order_acquire);
    if (fd >= 0 && tcgetpgrp(fd) == getpgrp()) tcsetattr(fd, TCSANOW, &g_restore_mode);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    // Blocked while its handler runs: delivered as the handler returns, or,
    // for a fault, met again at the faulting instruction.
    raise(sig);
}

// Every signal number of the system, 1 to this.
int last_signal() {
#if defined(SIGRTMAX)
    return highest_signal(NSIG, SIGRTMAX);
#else
    return highest_signal(NSIG, 0);
#endif
}

// The caller's handling of the signals the wait acts on, put back at its
// end, and the masks the wait runs under.
struct signal_state {
    // By signal number, 1 to `last`; from the heap, without an exception
    // where there is none to have, as everywhere in the program.
    std::unique_ptr<struct sigaction[]> previous;
    int last = 0;
    sigset_t handled;  // the signals a handler records: blocked except where the wait looks for them
    sigset_t faults;   // the signals whose handler gives the mode back itself: never blocked
    sigset_t caller;   // the caller's signal mask
    sigset_t waiting;  // the mask while the wait waits: the caller's, with every signal it handles let through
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

void install_handler(int sig, void (*handler)(int), const sigset_t& blocked) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = blocked;
    // No SA_RESTART: a continue or an ending must break a call that waits,
    // tcsetattr stopped by SIGTTOU in the background among them.
    action.sa_flags = 0;
    sigaction(sig, &action, nullptr);
}

// Handles, from now on, every signal whose default action ends or stops the
// program, also those the caller had blocked: the endings and the stop are
// recorded and blocked except where the wait looks for them, the faults
// never blocked. A signal the caller ignores (nohup; SIGTSTP under a shell
// without job control) stays ignored; SIGPIPE, which the program ignores
// for its own writes, counts as the caller left it. False, with nothing
// changed, when there is no memory to save the caller's handling in.
bool take_signals(signal_state& state, const caller_settings& caller) {
    g_ending = 0;
    g_stop = 0;
    g_resumed = 0;
    sigemptyset(&state.handled);
    sigemptyset(&state.faults);
    const int last = last_signal();
    state.previous.reset(new (std::nothrow) struct sigaction[static_cast<std::size_t>(last) + 1]());
    if (!state.previous) return false;
    state.last = last;
    for (int sig = 1; sig <= last; ++sig) {
        const signal_role role = role_of(sig);
        if (role == signal_role::none) continue;
        // Signals the C library keeps for itself (glibc's two for its
        // threads) refuse even a look.
        struct sigaction& previous = state.previous[static_cast<std::size_t>(sig)];
        if (sigaction(sig, nullptr, &previous) != 0) continue;
        const bool ignored = previous.sa_handler == SIG_IGN && (sig != SIGPIPE || caller.pipe_signal_ignored);
        // SIGCONT is recorded even when the caller ignores it: ignoring it
        // never kept the system from continuing the program, and after a
        // stop the wait did not see (SIGSTOP) it is the only sign that the
        // key mode must be set again.
        if (ignored && role != signal_role::resume) continue;
        sigaddset(role == signal_role::fault ? &state.faults : &state.handled, sig);
    }
    sigprocmask(SIG_BLOCK, &state.handled, &state.caller);
    // A fault while its signal is blocked ends the program with no handler.
    sigprocmask(SIG_UNBLOCK, &state.faults, nullptr);
    state.waiting = state.caller;
    for (int sig = 1; sig <= last; ++sig) {
        const bool recorded = sigismember(&state.handled, sig) == 1;
        const bool fault = sigismember(&state.faults, sig) == 1;
        if (!recorded && !fault) continue;
        sigdelset(&state.waiting, sig);
        install_handler(sig, recorded ? record_signal : end_by_fault, state.handled);
    }
    struct sigaction output {};
    sigaction(SIGTTOU, nullptr, &output);
    state.stopped_by_terminal = output.sa_handler == SIG_DFL && sigismember(&state.caller, SIGTTOU) == 0;
    return true;
}

void give_signals_back(const signal_state& state) {
    for (int sig = 1; sig <= state.last; ++sig)
        if (sigismember(&state.handled, sig) == 1 || sigismember(&state.faults, sig) == 1)
            sigaction(sig, &state.previous[static_cast<std::size_t>(sig)], nullptr);
}

// Lets the handlers of the signals that came meanwhile run, then blocks
// them again, so that what they recorded can be read without a race.
recorded_signals look_at_signals(const signal_state& state) {
    sigprocmask(SIG_SETMASK, &state.waiting, nullptr);
    sigprocmask(SIG_BLOCK, &state.handled, nullptr);
    recorded_signals seen;
    seen.ending = g_ending;
    seen.stop = g_stop != 0;
    seen.resumed = g_resumed != 0;
    g_resumed = 0;
    return seen;
}

// Whose the terminal is now. After a hang-up, or once the session has lost
// it, the system no longer answers for it.
struct terminal_owner {
    bool in_foreground = false;
    bool gone = false;
};
terminal_owner owner_of(int fd) {
    const pid_t group = tcgetpgrp(fd);
    return {group == getpgrp(), group < 0};
}

// Puts back the user's mode, `when` as tcsetattr takes it. Only called in
// the foreground; with SIGTTOU held, a shell taking the terminal in the same
// instant cannot stop the program half-way out.
void give_terminal_back(int fd, const struct termios& saved, int when = TCSANOW) {
    const sigset_t ttou = only(SIGTTOU);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcsetattr(fd, when, &saved);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    g_restore_fd = -1;  // only now: a fault's handler before it puts back the same mode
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

// True when `sig` is pending, held back by the mask.
bool pending(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigpending(&set);
    return sigismember(&set, sig) == 1;
}

// How long a recorded stop waits for a continue sent right after it: a
// continue that reaches the program as it raises the stop would be lost, as
// the system discards a pending continue whenever a stop is raised.
constexpr long continue_grace_ns = 2'000'000;

// What one call that may wait ended with.
enum class outcome : unsigned char { done, interrupted, failed };

// Waits until `fd` is readable, without limit or up to `limit_ns`, with
// `mask` in place only while it waits, so that no signal it lets through
// comes between a look at them and the wait unseen. With `fd` -1 it waits for
// signals alone. Says whether `fd` is ready (done), a signal came, or the
// time ran out or the terminal is gone (failed).
outcome wait_for(int fd, long limit_ns, const sigset_t& mask) {
    switch (wait_readable(fd, limit_ns, mask)) {
        case wait_outcome::ready:
            return outcome::done;
        case wait_outcome::interrupted:
            return outcome::interrupted;
        case wait_outcome::timed_out:
        case wait_outcome::failed:
            break;
    }
    return outcome::failed;
}

// Carries out a recorded stop, as readline does at a safe point: with the
// terminal given back already, the stop's default action is put back and
// the stop raised, and once the program goes on its handler is put back. A
// continue that comes after the stop was recorded cancels it: during the
// grace its handler clears the record; from the last look until the raise
// it is let through, so its handler still clears it and the raised stop is
// taken back; and once the stop is pending, the system itself discards the
// stop when a continue comes. What remains is the raise itself: a continue
// that the system has taken but not yet handed to the program when the
// stop is raised is discarded by the raise, as the system discards a
// pending continue whenever a stop is raised. An ending that comes during
// the grace outweighs the stop. In an orphaned process group the system
// discards the stop too, and the wait goes on.
void stop_here(const signal_state& state) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
    sigset_t grace = state.waiting;
    sigaddset(&grace, SIGTSTP);
    wait_for(-1, continue_grace_ns, grace);
    const sigset_t resume = only(SIGCONT);
    const pid_t self = getpid();  // asked before: a continue is handed over only as a call returns
    sigprocmask(SIG_UNBLOCK, &resume, nullptr);
    if (g_stop != 0 && g_ending == 0) kill(self, SIGTSTP);  // pending: SIGTSTP is still blocked
    sigprocmask(SIG_BLOCK, &resume, nullptr);
    if (pending(SIGTSTP)) {
        if (g_stop != 0) {
            const sigset_t stop = only(SIGTSTP);
            sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // the system stops the program here
            sigprocmask(SIG_BLOCK, &stop, nullptr);
        } else {
            // A continue came as the stop was raised: ignoring a signal
            // discards it where it is pending, on every POSIX system.
            action.sa_handler = SIG_IGN;
            sigaction(SIGTSTP, &action, nullptr);
        }
    }
    install_handler(SIGTSTP, record_signal, state.handled);
    g_stop = 0;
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

// Switches the terminal with the handled signals let through: in the
// background the terminal's rules stop the program here (SIGTTOU), and a
// signal that comes meanwhile, a continue among them, breaks the call.
// TCSANOW, not TCSAFLUSH: a key typed ahead is the key press.
outcome take_terminal(int fd, const struct termios& mode, const signal_state& state) {
    sigprocmask(SIG_SETMASK, &state.waiting, nullptr);
    const int result = tcsetattr(fd, TCSANOW, &mode);
    const int error = errno;
    sigprocmask(SIG_BLOCK, &state.handled, nullptr);
    if (result == 0) return outcome::done;
    return error == EINTR ? outcome::interrupted : outcome::failed;
}

// The rest of a key that the terminal sends as several bytes arrives right
// after its first byte: a tenth of a second is allowed for each, as the
// terminal's own shortest timer would.
constexpr long trailing_byte_ns = 100'000'000;
// How often a wait that keeps its hands off the terminal in the background
// looks whether it is in the foreground now, or the terminal gone: the
// system tells of neither.
constexpr long foreground_look_ns = 50'000'000;

// Reads one byte once the terminal has one, as wait_for waits for it.
outcome next_byte(int fd, long limit_ns, unsigned char& byte, const signal_state& state) {
    const outcome ready = wait_for(fd, limit_ns, state.waiting);
    if (ready != outcome::done) return ready;
    // The descriptor does not block: another reader of the terminal may
    // have taken the byte since, and the wait then goes on waiting. In the
    // background the read stops the program (SIGTTIN) until a continue
    // breaks it. A hung-up terminal reads as its end, or fails.
    sigprocmask(SIG_SETMASK, &state.waiting, nullptr);
    const ssize_t got = read(fd, &byte, 1);
    const int error = errno;
    sigprocmask(SIG_BLOCK, &state.handled, nullptr);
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

// Switches to the key mode, reading the user's mode first when asked, and
// tells a fault's handler what to put back.
then take(int fd, bool read_mode, const signal_state& state, terminal_hold& hold) {
    if (read_mode && tcgetattr(fd, &hold.saved) != 0) return then::give_up;
    g_restore_fd = -1;
    g_restore_mode = hold.saved;
    // The mode is whole before a fault's handler can find the descriptor,
    // and the handler finds it before the key mode is set: putting back the
    // user's mode where it still is changes nothing.
    std::atomic_signal_fence(std::memory_order_release);
    g_restore_fd = fd;
    const outcome switched = take_terminal(fd, key_mode(hold.saved), state);
    if (switched == outcome::failed) return then::give_up;
    if (switched == outcome::done) hold.taken = true;
    return then::look;  // a signal may have come meanwhile
}

// Acts on the signals that came since the last look: gives the terminal
// back and stops, or ends, or waits to be in the foreground, or takes the
// terminal (again), or gives up on a terminal that is gone.
then act_on_signals(int fd, const signal_state& state, terminal_hold& hold) {
    const recorded_signals seen = look_at_signals(state);
    const terminal_owner owner = owner_of(fd);
    const wait_step step =
        next_wait_step(seen, {hold.taken, owner.in_foreground, state.stopped_by_terminal, owner.gone});
    if (step.give_back) give_terminal_back(fd, hold.saved);
    if (step.end_by != 0) end_by(step.end_by, state);
    if (step.give_up) return then::give_up;
    // A stop hands the terminal to whoever continues the program, and a
    // shell sets its own mode meanwhile: afterwards the key mode is taken
    // anew, from the user's mode read afresh, also after a stop in the
    // background, where the wait had nothing to give back.
    if (step.give_back || step.stop) hold.taken = false;
    if (step.stop) {
        g_restore_fd = -1;
        stop_here(state);
        return then::look;
    }
    if (step.await_foreground) {
        wait_for(-1, foreground_look_ns, state.waiting);
        return then::look;
    }
    if (!step.take) return then::read;
    return take(fd, step.read_mode, state, hold);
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
    // Given back in the foreground only, as above. After a key, what is
    // still queued goes with it, as linenoise drops it: the rest of a paste
    // or of a burst of keys would otherwise reach the shell as a command.
    if (hold.taken && owner_of(fd).in_foreground) give_terminal_back(fd, hold.saved, count > 0 ? TCSAFLUSH : TCSANOW);
    g_restore_fd = -1;
}

}  // namespace

caller_settings prepare_standard_streams() {
    caller_settings caller;
    // A closed pipe on standard output must not end the run.
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &before);
    caller.pipe_signal_ignored = before.sa_handler == SIG_IGN;
    // A program that ended in non-blocking mode leaves O_NONBLOCK on the
    // terminal's open file, which every later program shares: a read would
    // take "nothing yet" for the end of input, and a write to a slow
    // terminal would lose part of the list. As bash does, it is cleared.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        if (isatty(fd) != 1) continue;
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) != 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return caller;
}

// Standard output is the terminal the wait reads: the controlling terminal,
// the only one whose process group the system tells this process (another
// terminal, or none, answers ENOTTY). Device numbers cannot tell: on Linux
// a descriptor of /dev/tty reports /dev/tty's own (5, 0).
bool output_is_console() { return isatty(STDOUT_FILENO) == 1 && tcgetpgrp(STDOUT_FILENO) >= 0; }

void wait_for_key(const caller_settings& caller) {
    // The controlling terminal, not standard input, which may be redirected.
    // Not blocking: the wait itself waits, where it can also see signals.
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    if (isatty(fd) != 1) {
        close(fd);
        return;
    }
    signal_state state{};
    if (!take_signals(state, caller)) {  // no memory: no wait, as without a console
        close(fd);
        return;
    }
    read_key(fd, state);
    // What came after the key keeps its default handling, now that the
    // terminal is back: a termination ends, and a stop is carried out.
    // A stop for a terminal that is gone would leave the program stopped for
    // nobody.
    const recorded_signals late = look_at_signals(state);
    const bool gone = owner_of(fd).gone;
    close(fd);
    if (late.ending != 0) end_by(late.ending, state);
    if (late.stop && !gone) stop_here(state);
    give_signals_back(state);
    sigprocmask(SIG_SETMASK, &state.caller, nullptr);
}
