#pragma once

#include <cstdio>
#include <string>

#include "prime_list/prime_list.hpp"

// Reads one line of `in` up to and including the next LF and yields what
// precedes it in `line`, less a CR directly before the LF. Bytes after an
// unterminated last line still form a line. False only at end of input with
// nothing read.
bool read_line(std::FILE* in, std::string& line);

// Writes the primes of `list` on one line, each followed by a space, then the
// count line.
void write_report(std::FILE* out, const std::int32_t* list);

// The whole conversation up to the closing prompt: asks for N until a line is
// accepted and its list is built, then writes the report. Yields the list,
// which the caller keeps to the end, or null when input ended first.
prime_table run_dialogue(std::FILE* in, std::FILE* out, table_allocator allocate = std::calloc);
