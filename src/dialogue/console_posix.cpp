#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console.hpp"
#include "key_filter.hpp"

namespace {

// The terminal mode saved before the key wait, and the mode of the wait's
// phase now (waiting for a first byte, or for the rest of a key, with a
// timer). The signal handlers must be able to reach them, so they cannot live
// on the stack of wait_for_key. The phase changes only while the job-control
// signals are blocked, so a handler never reads it half-written.
volatile sig_atomic_t g_tty = -1;
struct termios g_saved_mode;
struct termios g_phase_mode;

constexpr int g_fatal_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
constexpr int g_signal_count = sizeof g_fatal_signals / sizeof g_fatal_signals[0];

// Async-signal-safe: puts the terminal back, then lets the signal end the
// process as it would have without us (SA_RESETHAND restored the default).
extern "C" void restore_terminal_and_reraise(int sig) {
    const int saved_errno = errno;
    if (g_tty >= 0) tcsetattr(g_tty, TCSANOW, &g_saved_mode);
    raise(sig);
    errno = saved_errno;
}

void install_restoring_handlers(struct sigaction (&previous)[g_signal_count]) {
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&action.sa_mask);
    // Reset to the default on entry and do not block the signal, so that
    // re-raising it inside the handler ends the process at once.
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    for (int i = 0; i < g_signal_count; ++i) {
        sigaction(g_fatal_signals[i], nullptr, &previous[i]);
        // A signal the caller chose to ignore (nohup, say) stays ignored.
        if (previous[i].sa_handler == SIG_IGN) continue;
        sigaction(g_fatal_signals[i], &action, nullptr);
    }
}

void restore_handlers(const struct sigaction (&previous)[g_signal_count]) {
    for (int i = 0; i < g_signal_count; ++i) sigaction(g_fatal_signals[i], &previous[i], nullptr);
}

// Job control, as less and vim do it: a stop gives the terminal back in the
// mode the wait found it in, and continuing takes it again in the mode of
// the phase the wait was in, whatever the shell set meanwhile.
extern "C" void take_terminal_again(int) {
    const int saved_errno = errno;
    if (g_tty >= 0) tcsetattr(g_tty, TCSANOW, &g_phase_mode);
    errno = saved_errno;
}

extern "C" void give_terminal_back_and_stop(int sig) {
    const int saved_errno = errno;
    if (g_tty >= 0) tcsetattr(g_tty, TCSANOW, &g_saved_mode);
    // SA_RESETHAND made the default action current and SA_NODEFER left the
    // signal unblocked, so this stops the process here, unless its process
    // group is orphaned, where the system discards a stop.
    raise(sig);
    struct sigaction again {};
    again.sa_handler = give_terminal_back_and_stop;
    sigemptyset(&again.sa_mask);
    again.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    sigaction(sig, &again, nullptr);
    take_terminal_again(sig);
    errno = saved_errno;
}

struct job_control_handlers {
    struct sigaction stop {};
    struct sigaction resume {};
};

void install_job_control_handlers(job_control_handlers& previous) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, nullptr, &previous.stop);
    // A stop the caller chose to ignore (a shell without job control) stays ignored.
    if (previous.stop.sa_handler != SIG_IGN) {
        action.sa_handler = give_terminal_back_and_stop;
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
        sigaction(SIGTSTP, &action, nullptr);
    }
    // Also after a stop by SIGSTOP, or by SIGTTIN or SIGTTOU in the background.
    action.sa_handler = take_terminal_again;
    action.sa_flags = 0;
    sigaction(SIGCONT, &action, &previous.resume);
}

void restore_job_control_handlers(const job_control_handlers& previous) {
    sigaction(SIGTSTP, &previous.stop, nullptr);
    sigaction(SIGCONT, &previous.resume, nullptr);
}

// Blocks the job-control signals, and gives the signal mask as it was, for
// release_job_control to put back.
sigset_t hold_job_control() {
    sigset_t signals;
    sigset_t before;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTSTP);
    sigaddset(&signals, SIGCONT);
    sigprocmask(SIG_BLOCK, &signals, &before);
    return before;
}

void release_job_control(const sigset_t& before) { sigprocmask(SIG_SETMASK, &before, nullptr); }

// Makes `mode` the phase's mode and switches the terminal to it.
bool enter_phase(int fd, const struct termios& mode) {
    const sigset_t before = hold_job_control();
    g_phase_mode = mode;
    const bool entered = tcsetattr(fd, TCSANOW, &g_phase_mode) == 0;
    release_job_control(before);
    return entered;
}

// Switches the terminal from the saved mode so that one key press is
// delivered as it happens.
bool enter_key_mode(int fd) {
    struct termios raw = g_saved_mode;
    // No line editing: a key is delivered without waiting for Enter.
    // No echo: the key press does not show on the screen.
    // No signal keys: Ctrl-C, Ctrl-Z and Ctrl-\ are keys like any other.
    // No extended processing: Ctrl-V and Ctrl-O are not swallowed.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    // No flow control: Ctrl-S would otherwise freeze output, not end the wait.
    // No CR translation, no break signal, no parity stripping: bytes as sent.
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | BRKINT | INPCK | ISTRIP));
    // Block until at least one byte arrives, with no timer.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return enter_phase(fd, raw);
}

// Reads one byte, waiting for as long as the terminal's mode says: without
// limit in key mode, up to its timer once the trailing bytes are awaited.
bool read_byte(int fd, unsigned char& byte) {
    for (;;) {
        const ssize_t n = read(fd, &byte, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;  // 0: the timer ran out with nothing to read
    }
}

// The rest of a key that the terminal sends as several bytes arrives right
// after its first byte; the terminal's own timer allows a tenth of a second
// for each, the shortest it has. The timer, not select() or poll(), works at
// any descriptor number and on every terminal device, macOS's among them.
bool await_trailing_bytes(int fd) {
    struct termios timed = g_phase_mode;
    timed.c_cc[VMIN] = 0;
    timed.c_cc[VTIME] = 1;
    return enter_phase(fd, timed);
}

// Reads one key: its first byte, then every byte that belongs to the same
// key, so that an arrow key, a function key or a multi-byte character is one
// key press and none of it is left for whatever reads the terminal next.
void read_key(int fd) {
    unsigned char key[longest_key];
    std::size_t count = 0;
    if (!read_byte(fd, key[count])) return;
    ++count;
    if (!key_continues(key, count) || !await_trailing_bytes(fd)) return;
    while (key_continues(key, count) && read_byte(fd, key[count])) ++count;
}

}  // namespace

void prepare_standard_streams() {
    // A closed pipe on standard output must not end the run.
    signal(SIGPIPE, SIG_IGN);
}

void wait_for_key() {
    // The controlling terminal, not standard input, which may be redirected.
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    if (tcgetattr(fd, &g_saved_mode) != 0) {
        close(fd);
        return;
    }
    // Only now is the saved mode valid for the handlers to restore; until
    // the key mode is entered, a continue puts back the saved mode itself.
    g_phase_mode = g_saved_mode;
    g_tty = fd;
    struct sigaction previous[g_signal_count];
    install_restoring_handlers(previous);
    job_control_handlers previous_job_control;
    install_job_control_handlers(previous_job_control);
    if (enter_key_mode(fd)) {
        read_key(fd);
    }
    // A stop that comes now waits until the terminal is given back and the
    // handlers are the caller's again, and then stops the process as usual.
    const sigset_t before = hold_job_control();
    // Restored even when switching failed half-way.
    tcsetattr(fd, TCSANOW, &g_saved_mode);
    restore_job_control_handlers(previous_job_control);
    restore_handlers(previous);
    g_tty = -1;
    release_job_control(before);
    close(fd);
}
