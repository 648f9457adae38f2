#include "dialogue.hpp"

#include <charconv>

#include "input_checks/input_checks.hpp"
#include "message_line.hpp"

bool read_line(std::FILE* in, std::string& line) {
    line.clear();
    int c = std::getc(in);
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
        c = std::getc(in);
    }
    if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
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
        pos = std::to_chars(pos, end, *p).ptr;
        *pos++ = ' ';
        ++count;
    }
    std::fwrite(buffer, 1, static_cast<std::size_t>(pos - buffer), out);
    std::fprintf(out, "\nQuanity of prime numbers: %d\n", count);
}

prime_table run_dialogue(std::FILE* in, std::FILE* out, table_allocator allocate) {
    write_line(out, "Enter number!");
    std::string line;
    for (;;) {
        // The user must see every message before being asked for more.
        std::fflush(out);
        if (!read_line(in, line)) return nullptr;
        if (!check_digits(line, out)) {
            write_line(out, "Incorrect input. Try again.");
            continue;
        }
        const std::uint64_t value = parse_decimal(line);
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
