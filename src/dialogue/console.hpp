#pragma once

// The thin layer between the dialogue and the operating system's console.

// What the program was started with that the console layer changes for its
// own sake: the key wait treats such a setting as the caller left it.
struct caller_settings {
    bool pipe_signal_ignored = false;  // SIGPIPE was ignored at the start (POSIX)
};

// Sets up standard input and output before the dialogue starts: output
// failures must never end the process, and input is read byte for byte.
caller_settings prepare_standard_streams();

// True when standard output is the console the user sees (POSIX: a
// terminal; Windows: a console): only then is anyone there to read the
// closing prompt and press a key.
bool output_is_console();

// Waits for one key press on the console keyboard (not standard input), with
// no echo and no signal keys; returns at once when there is no console.
// What is still queued once the key has been read is dropped with it.
void wait_for_key(const caller_settings& caller);
