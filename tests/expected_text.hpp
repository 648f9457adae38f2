#pragma once

// What the program writes, line by line, as the tests expect it.

#include <string>

namespace expected {

inline const std::string prompt = "Enter number!\n";
inline const std::string again = "Incorrect input. Try again.\n";
inline const std::string too_long = "Symbols there is more than possible\n";
inline const std::string too_much = "Too Much!\n";
inline const std::string too_small = "Must be more than 1!\n";
inline const std::string no_memory = "The file is empty. Probably not enough memory. Try again.\n";
inline const std::string closing = "Press any key to exit\n";

// The report for a list whose primes line (each prime and a space) is given.
inline std::string report(const std::string& primes_line, int count) {
    return "Prime numbers:\n" + primes_line + "\nQuanity of prime numbers: " + std::to_string(count) + "\n" + closing;
}

// Input that ends before any line is accepted, and all the program writes.
struct conversation {
    std::string input;
    std::string output;
};
inline const conversation unanswered[] = {
    {"", prompt},
    {"abc", prompt + again},
    {"1\n0\n", prompt + too_small + again + too_small + again},
};

}  // namespace expected
