#pragma once

// What the terminal's key wait does about the signals that came since it
// last looked, apart from the terminal calls, so it can be tested on any
// platform. Nothing acts on a signal where it arrives: handlers only record,
// and the wait acts between its own steps: it gives the terminal back,
// stops, ends, or takes the terminal again.

struct recorded_signals {
    int ending = 0;        // the first signal recorded that ends the program, 0 if none
    bool stop = false;     // a stop from outside (SIGTSTP) is recorded, no continue since
    bool resumed = false;  // continued after a stop of any kind, SIGSTOP's among them
};

// What the wait does with a signal, by the signal's default action.
enum class signal_role : unsigned char {
    none,    // left as it is: nothing to end, or nothing a handler could change
    ending,  // ends the program: recorded, and acted on with the terminal given back
    fault,   // ends the program, and may come from a fault of its own: the handler gives the terminal back
    stop,    // SIGTSTP: recorded, and carried out with the terminal given back
    resume,  // SIGCONT: recorded, and cancels a stop recorded before it
};

// What the handlers have recorded once `sig`, of `role`, has come after
// `before`: the first ending stays the one acted on, and a continue cancels
// a stop that came before it and was not yet carried out.
recorded_signals after_signal(recorded_signals before, signal_role role, int sig);

// Where the wait stands apart from the signals.
struct wait_position {
    bool taken = false;          // the wait has switched the terminal and not given it back since
    bool in_foreground = false;  // the program's process group has the terminal now
    // The system stops a write to the terminal from the background (SIGTTOU
    // neither ignored nor blocked).
    bool stopped_by_terminal = true;
    bool terminal_gone = false;  // hung up, or no longer the program's terminal
};

struct wait_step {
    bool give_back = false;         // put the user's mode back first
    int end_by = 0;                 // then end the program by this signal
    bool stop = false;              // or stop, and look again once continued
    bool take = false;              // or switch the terminal to the key mode (again)
    bool read_mode = false;         // reading the user's mode afresh before the switch
    bool await_foreground = false;  // or wait, untouched, until the program has the terminal
    bool give_up = false;           // or end the wait: no key can come from a terminal that is gone
};

// The terminal is given back only by a program in the foreground: in the
// background it is the shell's, whatever mode the shell set. The user's mode
// is read afresh before every take that does not follow a stop the wait did
// not see, since the shell or the user may have changed it meanwhile; never
// while the wait holds the terminal, which may then still be in the key
// mode. An ending outweighs everything else, and a terminal that is gone
// outweighs a stop, which would leave the program stopped for nobody.
wait_step next_wait_step(const recorded_signals& signals, const wait_position& position);

// The highest signal number of a system whose NSIG (one more than the
// highest signal it counts) is `nsig` and whose SIGRTMAX is `rtmax` (0
// where it has none): on some (FreeBSD: NSIG 32, real-time signals 65 to
// 126) the real-time signals lie above NSIG.
int highest_signal(int nsig, int rtmax);
