#pragma once

// One wait for a descriptor to be readable and for signals, on POSIX calls
// alone: pselect, the one such call that a terminal device answers on every
// Unix (on macOS the other such calls refuse a terminal device).

#include <signal.h>

enum class wait_outcome : unsigned char { ready, interrupted, timed_out, failed };

// Waits until `fd` is readable, or, with `fd` -1, for a signal alone; for at
// most `limit_ns` nanoseconds (below a second), or without limit when it is
// 0. `mask` is the signal mask only while it waits, so a signal left pending
// before the call, with the mask that blocked it, still ends the wait at
// once (interrupted). Any descriptor number serves, also one above
// FD_SETSIZE.
wait_outcome wait_readable(int fd, long limit_ns, const sigset_t& mask);
