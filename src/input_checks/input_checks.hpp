#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

// Limits on what the user may type, fixed by design.
inline constexpr std::size_t max_line_length = 10;
inline constexpr std::uint64_t max_limit = 1'000'000;
inline constexpr std::uint64_t min_limit = 2;

// A typed line as the checks see it: its first bytes exactly as typed (the
// whole line when it is short enough to be accepted at all) and the length of
// the whole line, so that a huge line need not be kept to be judged.
struct typed_line {
    std::string_view head;
    std::uint64_t length;
};

// 1 when every byte of the line is an ASCII digit and the line is at most
// max_line_length bytes long, 0 otherwise. An over-long line is reported on
// `out`; a short line with a non-digit gets no message of its own.
int check_digits(typed_line line, std::FILE* out);
inline int check_digits(std::string_view whole_line, std::FILE* out) {
    return check_digits(typed_line{whole_line, whole_line.size()}, out);
}

// Exact decimal value of a line that check_digits accepted (empty gives 0).
std::uint64_t parse_decimal(std::string_view digits);

// 1 when min_limit <= value <= max_limit, otherwise 0 after writing the reason.
int check_range(std::uint64_t value, std::FILE* out);
