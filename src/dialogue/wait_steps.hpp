#pragma once

// What the terminal's key wait does about the signals that came since it
// last looked, apart from the terminal calls, so it can be tested on any
// platform. Nothing acts on a signal where it arrives: handlers only record,
// and a stop stays pending with the system, which discards it itself when a
// continue comes first. The wait acts between its own steps: it gives the
// terminal back, stops, ends, or takes the terminal again.

struct recorded_signals {
    int ending = 0;        // the first signal recorded that ends the program, 0 if none
    bool stop = false;     // a stop from outside (SIGTSTP) is pending, no continue since
    bool resumed = false;  // continued after a stop of any kind, SIGSTOP's among them
};

// Where the wait stands apart from the signals.
struct wait_position {
    bool taken = false;          // the wait has switched the terminal and not given it back since
    bool in_foreground = false;  // the program's process group has the terminal now
    // The system stops a write to the terminal from the background (SIGTTOU
    // neither ignored nor blocked).
    bool stopped_by_terminal = true;
};

struct wait_step {
    bool give_back = false;         // put the user's mode back first
    int end_by = 0;                 // then end the program by this signal
    bool stop = false;              // or stop, and look again once continued
    bool take = false;              // or switch the terminal to the key mode (again)
    bool read_mode = false;         // reading the user's mode afresh before the switch
    bool await_foreground = false;  // or wait, untouched, until the program has the terminal
};

// The terminal is given back only by a program in the foreground: in the
// background it is the shell's, whatever mode the shell set. The user's mode
// is read afresh before every take that does not follow a stop the wait did
// not see, since the shell or the user may have changed it meanwhile; never
// while the wait holds the terminal, which may then still be in the key
// mode.
wait_step next_wait_step(const recorded_signals& signals, const wait_position& position);
