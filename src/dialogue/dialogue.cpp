#include "dialogue.hpp"

#include <charconv>

#include "input_checks/input_checks.hpp"
#include "message_line.hpp"

namespace {

// The stream is only ever used by this one thread, so a line of a gigabyte
// need not take a lock per byte.
inline int next_byte(std::FILE* in) {
#if defined(_WIN32)
    return _getc_nolock(in);
#else
    return getc_unlocked(in);
#endif
}

}  // namespace

bool read_line(std::FILE* in, input_line& line) {
    line.kept = 0;
    line.length = 0;
    int c = next_byte(in);
    if (c == EOF) return false;
    bool after_cr = false;
    for (; c != EOF && c != '\n'; c = next_byte(in)) {
        if (line.kept < input_line::head_capacity) line.head[line.kept++] = static_cast<char>(c);
        ++line.length;
        after_cr = c == '\r';
    }
    if (c == '\n' && after_cr) {
        if (line.kept == line.length) --line.kept;  // the CR was among the kept bytes
        --line.length;
    }
    return true;
}

void write_report(std::FILE* out, const std::int32_t* list) {
    // Formatting into a local buffer and writing it in large pieces keeps a
    // report of 78,498 primes from costing a library call per number.
    char buffer[16384];
    char* const end = buffer + sizeof buffer;
    char* pos = buffer;
    constexpr std::size_t widest_entry = 12;  // "-2147483648 "
    std::int32_t count = 0;
    for (const std::int32_t* p = list; *p > 0; ++p) {
        if (static_cast<std::size_t>(end - pos) < widest_entry) {
            std::fwrite(buffer, 1, static_cast<std::size_t>(pos - buffer), out);
            pos = buffer;
        }
        // Written short of the buffer's last byte, so the space always fits.
        pos = std::to_chars(pos, end - 1, *p).ptr;
        *pos++ = ' ';
        ++count;
    }
    std::fwrite(buffer, 1, static_cast<std::size_t>(pos - buffer), out);
    std::fprintf(out, "\nQuanity of prime numbers: %d\n", count);
}

prime_table run_dialogue(std::FILE* in, std::FILE* out, table_allocator allocate) {
    write_line(out, "Enter number!");
    input_line line;
    for (;;) {
        // The user must see every message before being asked for more.
        std::fflush(out);
        if (!read_line(in, line)) return nullptr;
        if (!check_digits(line.typed(), out)) {
            write_line(out, "Incorrect input. Try again.");
            continue;
        }
        const std::uint64_t value = parse_decimal(line.typed().head);
        if (!check_range(value, out)) {
            write_line(out, "Incorrect input. Try again.");
            continue;
        }
        prime_table list = find_primes(static_cast<std::int32_t>(value), out, allocate);
        if (!list) continue;  // find_primes has said why; no general line
        write_line(out, "Prime numbers:");
        write_report(out, list.get());
        write_line(out, "Press any key to exit");
        std::fflush(out);
        return list;
    }
}
