#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console.hpp"
#include "key_filter.hpp"

namespace {

// The terminal mode saved before the key wait. A signal handler must be able
// to reach it, so it cannot live on the stack of wait_for_key.
volatile sig_atomic_t g_tty = -1;
struct termios g_saved_mode;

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
    return tcsetattr(fd, TCSANOW, &raw) == 0;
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
    struct termios timed{};
    if (tcgetattr(fd, &timed) != 0) return false;
    timed.c_cc[VMIN] = 0;
    timed.c_cc[VTIME] = 1;
    return tcsetattr(fd, TCSANOW, &timed) == 0;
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
    // Only now is the saved mode valid for the handlers to restore.
    g_tty = fd;
    struct sigaction previous[g_signal_count];
    install_restoring_handlers(previous);
    if (enter_key_mode(fd)) {
        read_key(fd);
    }
    // Restored even when switching failed half-way.
    tcsetattr(fd, TCSANOW, &g_saved_mode);
    restore_handlers(previous);
    g_tty = -1;
    close(fd);
}
