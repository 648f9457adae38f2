#include <cstdio>

#include "console.hpp"
#include "dialogue.hpp"

int main() {
    const caller_settings caller = prepare_standard_streams();
    // The list stays alive until the program ends.
    const prime_table list = run_dialogue(stdin, stdout);
    if (!list) return 1;  // input ended before a usable number arrived
    // With the output in a pipe or a file nobody sees the closing prompt:
    // waiting would hang a script, and beside a pager it would fight the
    // pager for the terminal.
    if (output_is_console()) wait_for_key(caller);
    return 0;
}
