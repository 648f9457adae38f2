// Feeds arbitrary bytes as standard input through read_line and the three
// checks, line after line, and compares every line, decision and message
// with a small model of the rules written here from scratch.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue/dialogue.hpp"
#include "input_checks/input_checks.hpp"

namespace {

// Aborts instead of returning, because the fuzzing engine reports an input as failing only when
// the process dies. Unlike assert, it stays active when NDEBUG is defined.
#define EXPECT(condition)                                                                            \
    do {                                                                                             \
        if (!(condition)) {                                                                          \
            std::fprintf(stderr, "%s:%d: expectation failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                            \
        }                                                                                            \
    } while (0)

// The lines of the input: split at LF, one CR before each LF dropped, and an
// unterminated tail a line of its own.
std::vector<std::string_view> model_lines(std::string_view input) {
    // The views point into the caller's bytes, so the input string must outlive the returned
    // vector.
    std::vector<std::string_view> lines;
    while (!input.empty()) {
        const std::size_t lf = input.find('\n');
        // A tail without LF is kept whole, including a final CR: "5\r" stays two bytes long, while
        // "5\r\n" gives "5". Input that ends in LF adds no empty line after it.
        if (lf == std::string_view::npos) {
            lines.push_back(input);
            break;
        }
        std::string_view line = input.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        input.remove_prefix(lf + 1);
    }
    return lines;
}

struct verdict {
    bool accepted;
    std::string messages;
};

verdict model_verdict(std::string_view line) {
    // Length is judged before content, so eleven letters get this message too. It also bounds the
    // loop below to ten digits, at most 9,999,999,999, which cannot overflow 64 bits.
    if (line.size() > 10) return {false, "Symbols there is more than possible\n"};
    unsigned long long value = 0;
    for (const char c : line) {
        if (c < '0' || c > '9') return {false, ""};
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    if (value > 1000000) return {false, "Too Much!\n"};
    // An empty line skips the digit loop with value 0 and so ends here, not among the silent
    // rejections.
    if (value < 2) return {false, "Must be more than 1!\n"};
    return {true, ""};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    // Moves back to the first byte, and is also the step a stream needs between writing and
    // reading.
    std::rewind(in);
    char* written = nullptr;
    std::size_t written_size = 0;
    // The buffer pointer and size are only brought up to date by a flush or close, and the buffer
    // may move as it grows.
    std::FILE* out = open_memstream(&written, &written_size);

    const std::vector<std::string_view> expected = model_lines(input);
    std::size_t index = 0;
    input_line line;
    for (; read_line(in, line); ++index) {
        EXPECT(index < expected.size());
        const std::string_view want = expected[index];
        EXPECT(line.length == want.size());
        // Only the first head_capacity bytes are compared, since a longer line is kept in part;
        // its full length was checked just above.
        EXPECT(std::string_view(line.head, line.kept) == want.substr(0, input_line::head_capacity));

        // Each pass ends its writing with a flush, so this size marks where the current line's
        // messages begin.
        const std::size_t before = written_size;
        bool accepted = check_digits(line.typed(), out) == 1;
        // Conversion runs only on lines that passed the digit check, so it meets nothing but
        // digits.
        if (accepted) accepted = check_range(parse_decimal(line.typed().head), out) == 1;
        std::fflush(out);
        const verdict model = model_verdict(want);
        EXPECT(accepted == model.accepted);
        EXPECT(std::string_view(written + before, written_size - before) == model.messages);
    }
    // Catches a reader that stops early, which the check inside the loop cannot see.
    EXPECT(index == expected.size());
    std::fclose(in);
    std::fclose(out);
    // The buffer belongs to the caller, but may be freed only after the stream using it is closed.
    std::free(written);
    return 0;
}
