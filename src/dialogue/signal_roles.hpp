#pragma once

// The role of each of the system's signals in the terminal's key wait, from
// its default action (POSIX systems).

#include "wait_steps.hpp"

// Safe to call in a signal handler.
signal_role role_of(int sig);
