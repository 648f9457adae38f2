#pragma once

// The thin layer between the dialogue and the operating system's console.

// Sets up standard input and output before the dialogue starts: output
// failures must never end the process, and input is read byte for byte.
void prepare_standard_streams();

// True when standard output is the console the user sees (POSIX: a
// terminal; Windows: a console): only then is anyone there to read the
// closing prompt and press a key.
bool output_is_console();

// Waits for one key press on the console keyboard (not standard input), with
// no echo and no signal keys; returns at once when there is no console.
void wait_for_key();
