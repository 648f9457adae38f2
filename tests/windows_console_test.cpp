// The Windows build's key wait on a console: list-primes.exe under wine, on a
// pseudo-terminal that the test owns and that is also its standard input, so
// wine gives it a console whose keyboard is the terminal. Runs only when
// LIST_PRIMES_COMMAND starts the program with wine.
//
// Wine's console drops what is typed before the program reads, so each step
// waits a little after the screen shows a prompt; and it draws with cursor
// moves, so the test compares what the screen shows, not the raw bytes.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

namespace {

bool program_runs_under_wine() {
    const char* command = std::getenv("LIST_PRIMES_COMMAND");
    if (command == nullptr) return false;
    const std::string first(command, std::string(command).find(';'));
    return first.size() >= 4 && (first.ends_with("wine") || first.ends_with("wine64"));
}

int csi_number(const std::string& params, std::size_t index, int otherwise) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = params.find(';', start);
        if (start == std::string::npos) return otherwise;
        ++start;
    }
    const std::size_t end = params.find(';', start);
    const std::string field = params.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return field.empty() || field[0] == '?' ? otherwise : std::atoi(field.c_str());
}

// The text a terminal would show for `raw`: printable bytes, CR, LF and
// backspace, and the cursor moves and erasures wine uses; other sequences
// (cursor visibility, colours, titles) show nothing. Trailing blanks dropped.
std::string screen_of(const std::string& raw) {
    std::vector<std::string> rows(1);
    std::size_t row = 0, col = 0;
    const auto line = [&]() -> std::string& {
        if (rows.size() <= row) rows.resize(row + 1);
        return rows[row];
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            ++row;
        } else if (c == '\b') {
            col -= col > 0 ? 1 : 0;
        } else if (c == 0x1b && i + 1 < raw.size() && raw[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < raw.size() && !(raw[end] >= 0x40 && raw[end] <= 0x7e)) ++end;
            if (end == raw.size()) break;
            const std::string params = raw.substr(i + 2, end - i - 2);
            const int n = csi_number(params, 0, 1);
            switch (raw[end]) {
                case 'C':
                    col += static_cast<std::size_t>(n);
                    break;
                case 'D':
                    col -= std::min(col, static_cast<std::size_t>(n));
                    break;
                case 'A':
                    row -= std::min(row, static_cast<std::size_t>(n));
                    break;
                case 'B':
                    row += static_cast<std::size_t>(n);
                    break;
                case 'H':
                case 'f':
                    row = static_cast<std::size_t>(std::max(n, 1) - 1);
                    col = static_cast<std::size_t>(std::max(csi_number(params, 1, 1), 1) - 1);
                    break;
                case 'K':
                    if (line().size() > col) line().resize(col);
                    break;
                case 'J':
                    if (csi_number(params, 0, 0) == 2) rows.assign(1, "");
                    break;
                default:
                    break;
            }
            i = end;
        } else if (c == 0x1b && i + 1 < raw.size() && raw[i + 1] == ']') {
            std::size_t end = raw.find('\a', i);  // a title: up to BEL
            if (end == std::string::npos) break;
            i = end;
        } else if (c == 0x1b) {
            ++i;  // a two-byte sequence
        } else if (c >= 0x20) {
            std::string& l = line();
            if (l.size() <= col) l.resize(col + 1, ' ');
            l[col++] = static_cast<char>(c);
        }
    }
    std::string text;
    for (std::string& l : rows) {
        while (!l.empty() && l.back() == ' ') l.pop_back();
        text += l + "\n";
    }
    while (text.size() > 1 && text.ends_with("\n\n")) text.pop_back();
    return text;
}

// Reads until the screen shows `needle`; gives whether it did in time.
bool screen_shows(child_process& child, std::string& raw, const std::string& needle, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (screen_of(raw).find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        read_until(child.output, raw, std::string_view("\0", 1), 200);
    }
    return true;
}

// Wine 10 writes an error onto the console it shares with the program when
// XDG_RUNTIME_DIR is unset, as it is for root in a container or on a CI
// runner; a desktop session has one. Where it is unset the test gives wine
// a private folder for the time it runs.
struct runtime_dir {
    std::string made;
    runtime_dir() {
        if (std::getenv("XDG_RUNTIME_DIR") != nullptr) return;
        std::string path = (std::filesystem::temp_directory_path() / "list-primes-runtime-XXXXXX").string();
        if (mkdtemp(path.data()) == nullptr) return;  // mode 0700, as the variable requires
        made = path;
        setenv("XDG_RUNTIME_DIR", made.c_str(), 1);
    }
    ~runtime_dir() {
        if (made.empty()) return;
        unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
    }
    runtime_dir(const runtime_dir&) = delete;
    runtime_dir& operator=(const runtime_dir&) = delete;
};

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); }

TEST(WindowsConsole, TheKeyWaitEndsOnOneKeyFromTheConsole) {
    if (!program_runs_under_wine()) GTEST_SKIP() << "LIST_PRIMES_COMMAND does not start the program with wine";
    const runtime_dir for_wine;
    const struct {
        const char* name;
        std::string bytes;
    } keys[] = {
        {"letter", "q"}, {"Enter", "\r"}, {"Up", "\x1b[A"}, {"F5", "\x1b[15~"}, {"Alt+x", "\x1bx"},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        child_process child = spawn_program({.stdin_path = "", .stdout_path = "", .on_pty = true});
        std::string raw;
        ASSERT_TRUE(screen_shows(child, raw, "Enter number!\n", 60000)) << screen_of(raw);
        settle();
        write_all(child.input, "abc\r");
        ASSERT_TRUE(screen_shows(child, raw, "Incorrect input. Try again.\n", 20000)) << screen_of(raw);
        settle();
        write_all(child.input, "7\r");
        ASSERT_TRUE(screen_shows(child, raw, "Press any key to exit\n", 20000)) << screen_of(raw);
        EXPECT_EQ(screen_of(raw),
                  "Enter number!\nabc\nIncorrect input. Try again.\n7\nPrime numbers:\n2 3 5 7\n"
                  "Quanity of prime numbers: 4\nPress any key to exit\n");
        settle();
        int status = 0;
        EXPECT_EQ(waitpid(child.pid, &status, WNOHANG), 0) << "ended without a key";
        write_all(child.input, key.bytes);
        status = wait_for_exit(child, 20000);
        close_all(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

}  // namespace
