#include <cstdio>

#include "console.hpp"
#include "dialogue.hpp"

int main() {
    prepare_standard_streams();
    // The list stays alive until the program ends.
    const prime_table list = run_dialogue(stdin, stdout);
    if (!list) return 1;  // input ended before a usable number arrived
    wait_for_key();
    return 0;
}
