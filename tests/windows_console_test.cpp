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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The processes that have not ended (zombies have), each as its pid,
// session, state and command line, from /proc: those of session `sid`, or
// with sid 0 every process of wine's.
std::vector<std::string> live_processes(pid_t sid) {
    std::vector<std::string> live;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        std::getline(stat_file, stat);
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        char state = 0;
        int parent = 0, group = 0, session = 0;
        if (std::sscanf(stat.c_str() + name_end + 1, " %c %d %d %d", &state, &parent, &group, &session) != 4) continue;
        if (state == 'Z' || (sid != 0 && session != sid)) continue;
        std::ifstream cmdline_file(entry.path() / "cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), std::istreambuf_iterator<char>());
        for (char& c : cmdline) c = c == '\0' ? ' ' : c;
        if (sid == 0 && cmdline.find("wine") == std::string::npos && cmdline.find(".exe") == std::string::npos)
            continue;
        live.push_back(pid + " session " + std::to_string(session) + " " + state + " " + cmdline);
    }
    return live;
}

// Wine starts helpers (its console host, at times the desktop) in the
// program's own session; the next start waits until they have gone, so that
// it never meets a helper of the last one half torn down.
void wait_for_session_to_end(pid_t sid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!live_processes(sid).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Starts the program on a pty the test owns and reads until its first
// prompt shows. A start that shows nothing at all in 45 s, as one under
// wine did on a CI runner, is reported on standard error with wine's
// processes of the moment and made once more; one that shows anything else
// fails at once.
bool start_at_prompt(child_process& child, std::string& raw) {
    for (int attempt = 1;; ++attempt) {
        child = spawn_program({.stdin_path = "", .stdout_path = "", .on_pty = true});
        raw.clear();
        if (screen_shows(child, raw, "Enter number!\n", 45000)) return true;
        if (attempt == 2 || screen_of(raw) != "\n") return false;
        std::fprintf(stderr, "windows console test: nothing shown 45 s after starting session %d; wine's processes:\n",
                     static_cast<int>(child.pid));
        for (const std::string& process : live_processes(0)) std::fprintf(stderr, "  %s\n", process.c_str());
        const pid_t sid = child.pid;
        wait_for_exit(child, 0);  // kills it
        close_all(child);
        wait_for_session_to_end(sid);
        std::fprintf(stderr, "windows console test: starting it once more\n");
    }
}

TEST(WindowsConsole, TheKeyWaitEndsOnOneKeyFromTheConsole) {
    if (!program_runs_under_wine()) GTEST_SKIP() << "LIST_PRIMES_COMMAND does not start the program with wine";
    const runtime_dir for_wine;
    const struct {
        const char* name;
        std::string bytes;
    } keys[] = {
        {"letter", "q"},    {"Enter", "\r"},    {"Up", "\x1b[A"},
        {"F5", "\x1b[15~"}, {"Alt+x", "\x1bx"}, {"a paste, one press", "xecho PASTED\r"},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        child_process child;
        std::string raw;
        ASSERT_TRUE(start_at_prompt(child, raw)) << screen_of(raw);
        const pid_t child_sid = child.pid;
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
        wait_for_session_to_end(child_sid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

// With the number from a file and the output on the console, somebody sees
// the closing prompt: the program waits for a key from the console there,
// as it does with nothing redirected. (Wine hands a console program whose
// standard input is a file no keys from the terminal, so the test ends it.)
TEST(WindowsConsole, WithInputFromAFileItStillWaitsForAKey) {
    if (!program_runs_under_wine()) GTEST_SKIP() << "LIST_PRIMES_COMMAND does not start the program with wine";
    const runtime_dir for_wine;
    const temp_file input("10\n");
    child_process child = spawn_program({.stdin_path = input.path, .stdout_path = "", .on_pty = true});
    const pid_t child_sid = child.pid;
    std::string raw;
    ASSERT_TRUE(screen_shows(child, raw, "Press any key to exit\n", 60000)) << screen_of(raw);
    settle();
    int status = 0;
    EXPECT_EQ(waitpid(child.pid, &status, WNOHANG), 0) << "ended without a key";
    wait_for_exit(child, 0);  // kills it
    close_all(child);
    kill_session(child_sid);
    wait_for_session_to_end(child_sid);
}

// With its output in a file nobody sees the closing prompt: the program
// writes it there and ends by itself, though a console is there to wait on.
TEST(WindowsConsole, WithOutputToAFileItEndsWithoutAKey) {
    if (!program_runs_under_wine()) GTEST_SKIP() << "LIST_PRIMES_COMMAND does not start the program with wine";
    const runtime_dir for_wine;
    const temp_file input("10\n"), output;
    child_process child = spawn_program({.stdin_path = input.path, .stdout_path = output.path, .on_pty = true});
    const pid_t child_sid = child.pid;
    const int status = wait_for_exit(child, 60000);
    close_all(child);
    wait_for_session_to_end(child_sid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string written = output.contents();
    EXPECT_TRUE(written.ends_with("Quanity of prime numbers: 4\r\nPress any key to exit\r\n")) << written;
}

}  // namespace
