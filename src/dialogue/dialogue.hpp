#pragma once

#include <cstdio>

#include "input_checks/input_checks.hpp"
#include "prime_list/prime_list.hpp"

// One line of input: its first bytes and its full length. Only the start of a
// line is kept, so a line of any length costs no more memory than a short
// one; the room is well above the longest line that can be accepted.
struct input_line {
    static constexpr std::size_t head_capacity = 64;
    char head[head_capacity];
    std::size_t kept = 0;
    std::uint64_t length = 0;

    typed_line typed() const { return {{head, kept}, length}; }
};
static_assert(input_line::head_capacity > max_line_length);

// Reads one line of `in` up to and including the next LF: what precedes it,
// less a CR directly before the LF, is the line. Bytes after an unterminated
// last line still form a line. False only at end of input with nothing read.
bool read_line(std::FILE* in, input_line& line);

// Writes the primes of `list` on one line, each followed by a space, then the
// count line.
void write_report(std::FILE* out, const std::int32_t* list);

// The whole conversation up to the closing prompt: asks for N until a line is
// accepted and its list is built, then writes the report. Yields the list,
// which the caller keeps to the end, or null when input ended first.
prime_table run_dialogue(std::FILE* in, std::FILE* out, table_allocator allocate = allocate_zeroed);
