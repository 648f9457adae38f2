#include "wait_steps.hpp"

#include <algorithm>

recorded_signals after_signal(recorded_signals before, signal_role role, int sig) {
    recorded_signals after = before;
    if (role == signal_role::ending && after.ending == 0) after.ending = sig;
    if (role == signal_role::stop) after.stop = true;
    if (role == signal_role::resume) {
        after.stop = false;
        after.resumed = true;
    }
    return after;
}

wait_step next_wait_step(const recorded_signals& signals, const wait_position& position) {
    wait_step step;
    if (signals.ending != 0) {
        step.give_back = position.taken && position.in_foreground;
        step.end_by = signals.ending;
        return step;
    }
    if (position.terminal_gone) {
        step.give_up = true;
        return step;
    }
    if (signals.stop) {
        step.give_back = position.taken && position.in_foreground;
        step.stop = true;
        return step;
    }
    // After a stop the wait did not see (SIGSTOP), the shell may have set a
    // mode of its own meanwhile: the key mode is set again, from the user's
    // mode as it was read before.
    if (position.taken && !signals.resumed) return step;
    // In the background a write to the terminal stops the program, as the
    // terminal's rules have it, unless the caller ignores or blocks SIGTTOU:
    // then the wait keeps its hands off until the program has the terminal.
    if (!position.in_foreground && !position.stopped_by_terminal) {
        step.await_foreground = true;
        return step;
    }
    step.take = true;
    step.read_mode = !position.taken;
    return step;
}

int highest_signal(int nsig, int rtmax) { return std::max(nsig - 1, rtmax); }
