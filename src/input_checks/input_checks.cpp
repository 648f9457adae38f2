/*
 * Judges a typed line in steps whose order matters: length and digits, then conversion, which
 * checks nothing itself, then range.
 */
#include "input_checks.hpp"

#include "message_line.hpp"

namespace {

// Bytes, not locale-aware characters: only '0'..'9' count.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int check_digits(typed_line line, std::FILE* out) {
    if (line.length > max_line_length) {
        write_line(out, "Symbols there is more than possible");
        return 0;
    }
    std::uint64_t digits = 0;
    for (char c : line.head) digits += is_ascii_digit(c) ? 1U : 0U;
    // An empty line passes, 0 digits for 0 bytes; it parses to 0, which check_range then refuses.
    return digits == line.length ? 1 : 0;
}

std::uint64_t parse_decimal(std::string_view digits) {
    // Ten nines fit easily in 64 bits, so no step can overflow.
    std::uint64_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

int check_range(std::uint64_t value, std::FILE* out) {
    // Compared at 64 bits, so 9999999999 is refused before run_dialogue narrows the value to 32.
    if (value > max_limit) {
        write_line(out, "Too Much!");
        return 0;
    }
    if (value < min_limit) {
        write_line(out, "Must be more than 1!");
        return 0;
    }
    return 1;
}
