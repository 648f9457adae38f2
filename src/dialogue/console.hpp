#pragma once

// The thin layer between the dialogue and the operating system's console.

// Sets up standard input and output before the dialogue starts: output
// failures must never end the process, and input is read byte for byte.
void prepare_standard_streams();

// Waits for one key press on the console keyboard (not standard input), with
// no echo and no signal keys; returns at once when there is no console.
void wait_for_key();
