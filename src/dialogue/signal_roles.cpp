#include "signal_roles.hpp"

#include <signal.h>

// Every signal not named here ends the program by its default action, the
// real-time signals and those of one system alone among them, so a signal
// a system adds is handled without a list that could miss it. Left alone:
// SIGKILL and SIGSTOP, which no handler can catch; SIGCHLD, SIGWINCH and
// SIGURG (and SIGINFO where a system has it), which end nothing; SIGTTIN and
// SIGTTOU, whose stops the terminal's rules carry out at the very read or
// write they stop, which is where the wait wants them.
signal_role role_of(int sig) {
    switch (sig) {
        case SIGKILL:
        case SIGSTOP:
        case SIGCHLD:
        case SIGWINCH:
        case SIGURG:
#if defined(SIGINFO)
        case SIGINFO:
#endif
#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || defined(__DragonFly__)
        case SIGIO:  // discarded by default on the BSDs and macOS; Linux ends the program (the BSDs untested: none is
                     // built)
#endif
        case SIGTTIN:
        case SIGTTOU:
            return signal_role::none;
        case SIGTSTP:
            return signal_role::stop;
        case SIGCONT:
            return signal_role::resume;
        // These can come from the program itself, where a handler that only
        // records would return to the fault, or to abort(), which ends the
        // program with no second look at what the handler recorded.
        case SIGSEGV:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
        case SIGABRT:
        case SIGTRAP:
        case SIGSYS:
            return signal_role::fault;
        default:
            return signal_role::ending;
    }
}
