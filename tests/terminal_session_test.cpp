// The built program on a pseudo-terminal that the test owns, as a user at a
// terminal would meet it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "program_command.hpp"
#include "terminfo_keys.hpp"

namespace {

const std::string closing_on_pty = "Press any key to exit\r\n";

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

termios mode_of(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

// The key wait has switched the terminal once `off` is off in its local
// flags: line editing, or, beside a shell's line editor, which has line
// editing off too, the signal keys.
bool wait_until_key_mode(int tty, tcflag_t off = ICANON) {
    for (int i = 0; i < 2500; ++i) {
        if (!(mode_of(tty).c_lflag & off)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Whatever is still queued for the next reader of the terminal.
std::string pending_input(int tty) {
    termios t = mode_of(tty);
    t.c_lflag &= static_cast<tcflag_t>(~ICANON);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(tty, TCSANOW, &t);
    std::string bytes;
    char c;
    while (read(tty, &c, 1) == 1) bytes.push_back(c);
    return bytes;
}

// Starts the program on a fresh pty with "10" as its only line of standard
// input, taken from a file, and gets it to the closing prompt.
struct waiting_program {
    child_process child;
    termios before{};
    std::string seen;
    temp_file input{"10\n"};

    explicit waiting_program(spawn_options options = {}) {
        options.stdin_path = input.path;
        options.on_pty = true;
        child = spawn_program(options);
        before = child.mode_at_start;
        // Output on a pipe is the test's to read once the wait has begun.
        if (!options.stdout_to_pipe) {
            EXPECT_TRUE(read_until(child.output, seen, closing_on_pty, 10000)) << seen;
        }
        EXPECT_TRUE(wait_until_key_mode(child.tty));
    }
    ~waiting_program() {
        if (child.pid > 0) wait_for_exit(child, 1000);
        close_all(child);
    }
};

TEST(TerminalSession, WaitsForAKeyEvenWithStandardInputFromAFile) {
    waiting_program p;
    EXPECT_NE(p.seen.find("2 3 5 7 \r\nQuanity of prime numbers: 4\r\n"), std::string::npos) << p.seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(waitpid(p.child.pid, &status, WNOHANG), 0) << "ended without a key";
    const termios during = mode_of(p.child.tty);
    EXPECT_FALSE(during.c_lflag & (ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(during.c_iflag & IXON);
    write_all(p.child.input, "q");
    status = wait_for_exit(p.child, 10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Each key is typed as its pieces, 2 ms apart: a 50th of the tenth of a
// second the program allows between the bytes of one key, a margin that
// holds on a loaded machine and under qemu. A piece that comes later is
// still read as part of the key, and whatever follows the key in the same
// piece is dropped with it: nothing is left for the next reader. A key
// followed by a letter comes with its last byte and the letter as the
// last piece, so that a wait that ended before the key was whole would
// leave them.
TEST(TerminalSession, AnyOneKeyEndsTheWaitWithoutEchoAndDropsTheRest) {
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        unsigned input_flags = 0;  // switched on in the terminal before the run
    } keys[] = {
        {"letter", {"q"}},
        {"Enter", {"\r"}},
        {"Ctrl-C", {"\x03"}},
        {"Ctrl-Z", {"\x1a"}},
        {"Ctrl-\\", {"\x1c"}},
        {"Ctrl-S", {"\x13"}},
        {"Ctrl-D", {"\x04"}},
        {"Ctrl-V", {"\x16"}},
        {"Escape", {"\x1b"}},
        {"Up", {"\x1b[A"}},
        {"F1", {"\x1bOP"}},
        {"F5", {"\x1b[15~"}},
        {"Shift-Up", {"\x1b[1;2A"}},
        {"Alt-x", {"\x1bx"}},
        {"Shift-F1 on Konsole, SS3 with a parameter", {"\x1bO2", "Pw"}},
        {"Shift-F1 on older GNOME Terminal", {"\x1bO1;2", "Pw"}},
        {"Shift-Delete on rxvt, ending in $", {"\x1b[3", "$w"}},
        {"rxvt's $ after 29", {"\x1b[29", "$w"}},
        {"a $ right after the bracket, then a final byte", {"\x1b[$", "xw"}},
        {"SS3 with a parameter holding 9", {"\x1bO1;9", "Pw"}},
        {"SS3 with a parameter holding 10", {"\x1bO1;10", "Pw"}},
        {"Alt-Up as Esc and Up", {"\x1b\x1b[", "Aw"}},
        {"Alt-F5 as Esc and F5 with its bytes apart", {"\x1b", "\x1b", "[15~"}},
        {"F1 on the Linux console", {"\x1b[[", "Aw"}},
        {"F2 on the Linux console", {"\x1b[[", "Bw"}},
        {"F3 on the Linux console", {"\x1b[[", "Cw"}},
        {"F4 on the Linux console", {"\x1b[[", "Dw"}},
        {"F5 on the Linux console", {"\x1b[[", "Ew"}},
        {"F1 on the Linux console with its bytes apart", {"\x1b", "[", "[", "A"}},
        {"a letter, then another in the same read", {"qw"}},
        {"F5, then a letter", {"\x1b[15", "~w"}},
        {"Up with its bytes apart, as over ssh", {"\x1b", "[A"}},
        {"F5 with its bytes apart", {"\x1b", "[1", "5~"}},
        {"Alt-x with its bytes apart", {"\x1b", "x"}},
        {"a control sequence ending in @", {"\x1b[2", "@w"}},
        {"one ending in `", {"\x1b[5", "`w"}},
        {"Shift-Tab, ending in Z", {"\x1b[", "Zw"}},
        {"one ending in z", {"\x1b[1", "zw"}},
        {"one ending in ~ at once", {"\x1b[", "~w"}},
        {"one with an intermediate byte", {"\x1b[1 ", "qw"}},
        {"Ctrl-F5, five bytes after the bracket", {"\x1b[15;5", "~w"}},
        {"Shift-Ctrl-Up", {"\x1b[1;6", "Aw"}},
        {"Ctrl-Enter in the long form for modified keys", {"\x1b[27;5;13", "~w"}},
        {"2-byte UTF-8", {"\xc3", "\xa9w"}},
        {"3-byte UTF-8 with lead byte E0", {"\xe0\xa0", "\x80w"}},
        {"3-byte UTF-8", {"\xe2\x82", "\xacw"}},
        {"4-byte UTF-8", {"\xf0\x9f\x98", "\x80w"}},
        {"UTF-8 with its bytes apart", {"\xe2", "\x82\xac"}},
        {"2-byte UTF-8 on a terminal that strips the eighth bit", {"\xc3", "\xa9w"}, ISTRIP},
        {"4-byte UTF-8 on a terminal that strips the eighth bit", {"\xf0\x9f\x98\x80"}, ISTRIP},
        {"Enter on a terminal that ignores CR", {"\r"}, IGNCR},
        {"a letter and Enter on a terminal that turns CR into LF", {"q\r"}, ICRNL},
        // A pty cannot deliver a break, so for BRKINT only the mode shows.
        {"a letter on a terminal where a break raises SIGINT", {"q"}, BRKINT},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        waiting_program p({.stdin_path = "", .stdout_path = "", .input_flags = k.input_flags});
        ASSERT_EQ(p.before.c_iflag & k.input_flags, k.input_flags);
        EXPECT_EQ(mode_of(p.child.tty).c_iflag & k.input_flags, 0U) << "input processing left on during the wait";
        for (std::size_t i = 0; i < k.pieces.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            write_all(p.child.input, k.pieces[i]);
        }
        const int status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(read_rest(p.child.output, 100), "") << "echo or extra output";
        EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
        EXPECT_EQ(pending_input(p.child.tty), "") << "what is left for the next reader";
    }
}

// Types `key` with its last byte 2 ms after the others, and a letter right
// after it: what the wait leaves shows whether it waited for the whole key.
void write_key_then_letter(int input, const std::string& key) {
    write_all(input, key.substr(0, key.size() - 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    write_all(input, key.substr(key.size() - 1) + "w");
}

// Bytes that come well after the gap the program allows within one key
// (a tenth of a second) are not part of it: a key cut short by the gap ends
// the wait as it is, and what follows 500 ms later stays for the next
// reader. The gap's end is no byte of the key: Esc [ alone ends it too.
TEST(TerminalSession, BytesLongAfterTheFirstAreNotPartOfTheKey) {
    const struct {
        std::string first, later;
    } cases[] = {{"\x1b", "[A"}, {"\x1b", "x"}, {"\x1b[", "x"}, {"\x1bO", "P"}, {"\x1b[1;", "5A"}, {"\xe2\x82", "w"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.first) + " then " + testing::PrintToString(c.later));
        waiting_program p;
        write_all(p.child.input, c.first);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int status = 0;
        const bool ended = waitpid(p.child.pid, &status, WNOHANG) == p.child.pid;
        EXPECT_TRUE(ended) << "still waiting after the cut key";
        // Once it has ended, the terminal is the test's alone.
        if (ended)
            p.child.pid = -1;
        else
            status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        write_all(p.child.input, c.later);
        EXPECT_EQ(pending_input(p.child.tty), c.later);
    }
}

// Every Esc-led key string that the terminals in use today send, as the
// installed terminfo database records them, its last byte 2 ms after the
// others and followed at once by a typed-ahead letter: the key ends the
// wait only once it is whole, and the letter goes with it, so nothing is
// left for the next program; a wait that ended before the last byte would
// leave that byte and the letter.
TEST(TerminalSession, EveryKeyOfTheCommonTerminalsIsOneKeyAndLeavesNothing) {
    if (LIST_PRIMES_EMULATED) GTEST_SKIP() << "under an emulator the decision is held by the unit test alone";
    std::vector<std::string> keys;
    for (const std::string& terminal : terminfo::common_terminals) {
        bool found = false;
        for (const terminfo::key& k : terminfo::esc_keys(terminal, found))
            if (terminfo::is_key_press(k) && std::find(keys.begin(), keys.end(), k.bytes) == keys.end())
                keys.push_back(k.bytes);
    }
    if (keys.empty()) GTEST_SKIP() << "infocmp or the terminfo entries are missing (Debian: ncurses-term)";
    std::size_t one_key = 0;
    for (const std::string& key : keys) {
        SCOPED_TRACE(testing::PrintToString(key));
        waiting_program p;
        write_key_then_letter(p.child.input, key);
        const int status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string left = pending_input(p.child.tty);
        EXPECT_EQ(left, "") << "what is left for the next reader";
        one_key += left.empty();
    }
    std::printf("%zu of %zu distinct key strings were one key\n", one_key, keys.size());
}

// Started with every descriptor below 1100 taken, as a raised limit lets a
// service or a shell have, the program's terminal lands above FD_SETSIZE:
// the rest of a key must still be read with it.
TEST(TerminalSession, AKeyIsReadWholeAtAHighDescriptor) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 1200)
        GTEST_SKIP() << "the hard limit on descriptors is too low";
    // qemu-user copies a select set into one fd_set of its own host's and
    // aborts on a descriptor above FD_SETSIZE, whatever the program does.
    if (LIST_PRIMES_EMULATED)
        GTEST_SKIP() << "qemu-user's select stops at FD_SETSIZE; held where the program runs natively";
    for (const std::string key : {"\x1b[A", "\x1b[15~", "\xe2\x82\xac"}) {
        SCOPED_TRACE(testing::PrintToString(key));
        waiting_program p({.stdin_path = "", .stdout_path = "", .busy_descriptors = 1097});
        write_key_then_letter(p.child.input, key);
        const int status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(pending_input(p.child.tty), "");
    }
}

// As in "nohup list-primes", or a background job that a shell started with
// SIGINT and SIGQUIT ignored: the wait must not make those signals fatal.
TEST(TerminalSession, SignalsIgnoredAtTheStartStayIgnoredDuringTheWait) {
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE}) {
        SCOPED_TRACE(sig);
        waiting_program p({.stdin_path = "", .stdout_path = "", .ignored = {sig}});
        kill(p.child.pid, sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int status = 0;
        ASSERT_EQ(waitpid(p.child.pid, &status, WNOHANG), 0) << "ended by the ignored signal: " << status;
        EXPECT_FALSE(mode_of(p.child.tty).c_lflag & ICANON) << "no longer waiting for a key";
        write_all(p.child.input, "q");
        status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
    }
}

// As in "list-primes | tee log" or "list-primes > file" at a terminal:
// nobody sees the closing prompt there, so the program writes it where the
// output goes and ends, without touching the terminal: its mode stays, and
// a key typed beforehand stays for the next reader.
TEST(TerminalSession, WithOutputElsewhereItEndsWithoutTouchingTheTerminal) {
    for (const bool to_file : {false, true}) {
        SCOPED_TRACE(to_file ? "output to a file" : "output to a pipe");
        const temp_file input("10\n"), output;
        child_process child = spawn_program({.stdin_path = input.path,
                                             .stdout_path = to_file ? output.path : "",
                                             .on_pty = true,
                                             .stdout_to_pipe = true});
        write_all(child.input, "w");
        const std::string piped = to_file ? "" : read_rest(child.output, 10000);
        const int status = wait_for_exit(child, 10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string written = to_file ? output.contents() : piped;
        EXPECT_EQ(written,
                  "Enter number!\nPrime numbers:\n2 3 5 7 \nQuanity of prime numbers: 4\nPress any key to exit\n");
        EXPECT_TRUE(same_mode(mode_of(child.tty), child.mode_at_start)) << "the terminal's mode changed";
        EXPECT_EQ(pending_input(child.tty), "w") << "what is left for the next reader";
        close_all(child);
    }
}

// A key typed before the wait takes the terminal, while the number is still
// to come, is the key press: the wait ends at once, and nothing is left.
TEST(TerminalSession, AKeyTypedAheadEndsTheWaitAtOnce) {
    char folder[] = "/tmp/list-primes-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/input";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The child opens the fifo before it starts the program, and waits there
    // until the test opens its end: the key is typed before that.
    child_process child = spawn_program({.stdin_path = fifo, .stdout_path = "", .on_pty = true});
    write_all(child.input, "q");
    const int number = open(fifo.c_str(), O_WRONLY);
    write_all(number, "10\n");
    close(number);
    const int status = wait_for_exit(child, 5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "still waiting, or " << status;
    EXPECT_TRUE(same_mode(mode_of(child.tty), child.mode_at_start)) << "terminal mode not restored";
    EXPECT_EQ(pending_input(child.tty), "");
    close_all(child);
    std::remove(fifo.c_str());
    rmdir(folder);
}

// A program that ended in non-blocking mode leaves O_NONBLOCK on the
// terminal's open file, which the shell and every later program share. The
// program still asks and reads as usual, the whole list at 1,000,000 reaches
// a reader that drains the terminal slowly, and a key ends it with status 0;
// an end of input (Ctrl-D) still ends it with status 1.
TEST(TerminalSession, ANonBlockingTerminalLosesNothing) {
    const spawn_options options{.stdin_path = "", .stdout_path = "", .on_pty = true, .nonblocking_terminal = true};
    {
        child_process child = spawn_program(options);
        std::string seen;
        ASSERT_TRUE(read_until(child.output, seen, "Enter number!\r\n", 10000)) << seen;
        write_all(child.input, "1000000\n");
        // Nothing read at first, so that the terminal's buffer fills and the
        // program meets it full; then small reads, a millisecond apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (seen.find(closing_on_pty) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            char piece[512];
            const ssize_t n = read(child.output, piece, sizeof piece);
            if (n > 0) seen.append(piece, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::size_t list = seen.find("Prime numbers:\r\n");
        ASSERT_NE(list, std::string::npos) << seen.substr(0, 200);
        const std::size_t line_end = seen.find("\r\n", list + 16);
        ASSERT_NE(line_end, std::string::npos);
        const std::string line = seen.substr(list + 16, line_end - list - 16);
        EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 78498);
        EXPECT_EQ(line.substr(0, 6), "2 3 5 ");
        EXPECT_EQ(line.substr(line.size() < 7 ? 0 : line.size() - 7), "999983 ");
        EXPECT_NE(seen.find("\r\nQuanity of prime numbers: 78498\r\n" + closing_on_pty, line_end), std::string::npos);
        ASSERT_TRUE(wait_until_key_mode(child.tty));
        write_all(child.input, "q");
        const int status = wait_for_exit(child, 10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        close_all(child);
    }
    {
        child_process child = spawn_program(options);
        std::string seen;
        ASSERT_TRUE(read_until(child.output, seen, "Enter number!\r\n", 10000)) << seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int status = 0;
        EXPECT_EQ(waitpid(child.pid, &status, WNOHANG), 0) << "took no byte yet for the end of input: " << status;
        write_all(child.input, "\x04");
        status = wait_for_exit(child, 10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        close_all(child);
    }
}

// The wait reads the terminal through a descriptor of its own that does not
// block: a byte that another reader takes first leaves it waiting where it
// still sees the foreground, a terminal gone, the time left for the rest of
// a key and SIGTTIN, not asleep in a read that sees none of them.
TEST(TerminalSession, TheWaitsOwnDescriptorDoesNotBlock) {
    waiting_program p;
    const std::string folder = "/proc/" + std::to_string(p.child.pid);
    int found = 0, blocking = 0;
    for (int fd = 3; fd < 256; ++fd) {
        char target[64] = {};
        const ssize_t n = readlink((folder + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != "/dev/tty") continue;
        ++found;
        std::FILE* info = std::fopen((folder + "/fdinfo/" + std::to_string(fd)).c_str(), "r");
        ASSERT_NE(info, nullptr);
        unsigned long flags = 0;
        char line[128];
        while (std::fgets(line, sizeof line, info))
            if (std::sscanf(line, "flags: %lo", &flags) == 1) break;
        std::fclose(info);
        blocking += (flags & static_cast<unsigned long>(O_NONBLOCK)) == 0;
    }
    EXPECT_EQ(found, 1) << "descriptors of /dev/tty";
    EXPECT_EQ(blocking, 0) << "the terminal is read blocking";
    write_all(p.child.input, "q");
    const int status = wait_for_exit(p.child, 10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The program here leads a session of its own, and its parent is outside
// it: its process group is orphaned, and the system discards a SIGTSTP
// there. The wait gives the terminal back for the stop that does not come,
// takes it again at once, and one key still ends it.
TEST(TerminalSession, InAnOrphanedGroupAStopIsDiscardedAndTheWaitGoesOn) {
    waiting_program p;
    kill(p.child.pid, SIGTSTP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    ASSERT_EQ(waitpid(p.child.pid, &status, WNOHANG | WUNTRACED), 0) << "stopped or ended: " << status;
    EXPECT_TRUE(wait_until_key_mode(p.child.tty)) << "the key mode was not taken again";
    write_all(p.child.input, "q");
    status = wait_for_exit(p.child, 5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "still waiting, or " << status;
    EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
}

// A stop the wait cannot see (SIGSTOP) and a continue with no shell between
// leave the terminal in the key mode; the wait takes it again, and still
// puts back the user's mode at the end, not the key mode it found.
TEST(TerminalSession, AStopItDidNotSeeLeavesTheUsersModeToPutBack) {
    waiting_program p;
    kill(p.child.pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(p.child.pid, &status, WUNTRACED), p.child.pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    kill(p.child.pid, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_all(p.child.input, "q");
    status = wait_for_exit(p.child, 5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "the key mode was put back as the user's";
}

// The program as a job of a shell-like peer that leads the session, with
// "10" as its only line of standard input, taken from a file.
struct job {
    child_process child;
    termios before{};
    std::string seen;
    temp_file input{"10\n"};

    explicit job(bool in_background, std::vector<int> ignored = {}, std::vector<int> blocked = {},
                 bool passive_peer = false, bool no_core_files = false) {
        child = spawn_program({.stdin_path = input.path,
                               .stdout_path = "",
                               .on_pty = true,
                               .ignored = std::move(ignored),
                               .blocked = std::move(blocked),
                               .no_core_files = no_core_files,
                               .job_control = true,
                               .in_background = in_background,
                               .passive_peer = passive_peer});
        before = child.mode_at_start;
        EXPECT_TRUE(read_until(child.output, seen, closing_on_pty, 10000)) << seen;
    }
    ~job() {
        if (child.pid > 0) wait_for_exit(child, 1000);
        close_all(child);
    }
};

// A stop by `sig`, as waitpid shows it: qemu-user may carry out a stop's
// default action for its guest with SIGSTOP instead.
bool stopped_by(int stop_signal, int sig) {
    return stop_signal == sig || (LIST_PRIMES_EMULATED && stop_signal == SIGSTOP);
}

// The job ended with status 0, wrote nothing more (no echo), and left the
// terminal in its mode from before.
void expect_ended_cleanly(const job& j) {
    peer_event event;
    ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "still waiting";
    EXPECT_EQ(event.kind, 'E');
    EXPECT_TRUE(WIFEXITED(event.status) && WEXITSTATUS(event.status) == 0) << event.status;
    EXPECT_EQ(read_rest(j.child.output, 100), "") << "echo or extra output";
    EXPECT_TRUE(same_mode(mode_of(j.child.tty), j.before)) << "terminal mode not restored";
}

// The wait has read what was typed once the terminal's input queue is
// empty: it then awaits the rest of the key for a tenth of a second, so the
// test looks without pausing.
bool wait_until_read(int tty) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int queued = 0;
        if (ioctl(tty, FIONREAD, &queued) == 0 && queued == 0) return true;
    }
    return false;
}

// A stop from another process (Ctrl+Z itself is a key during the wait)
// gives the terminal back in the mode the wait found it in; the peer then
// sets line editing and echo for itself, as a shell does, and after fg the
// wait takes the terminal again in the mode of its phase and goes on: one
// key still ends it, and an Esc read before the stop is still the key.
TEST(TerminalSession, AStopGivesTheTerminalBackAndContinuingTakesItAgain) {
    for (const bool after_esc : {false, true}) {
        SCOPED_TRACE(after_esc ? "stopped while awaiting the rest of Esc" : "stopped while awaiting a key");
        job j(false);
        ASSERT_TRUE(wait_until_key_mode(j.child.tty));
        if (after_esc) {
            write_all(j.child.input, "\x1b");
            ASSERT_TRUE(wait_until_read(j.child.tty));
        }
        kill(j.child.program, SIGTSTP);
        peer_event event;
        ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
        ASSERT_EQ(event.kind, 'S') << event.status;
        EXPECT_TRUE(stopped_by(event.status, SIGTSTP)) << event.status;
        EXPECT_TRUE(same_mode(event.mode_left, j.before)) << "stopped with the terminal in the key mode";
        continue_program(j.child, true);
        if (!after_esc) {
            ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "continued without taking the terminal again";
            write_all(j.child.input, "\x1a");
        }
        expect_ended_cleanly(j);
        EXPECT_EQ(pending_input(j.child.tty), "");
    }
}

// As "list-primes < file &": the job reaches the key wait in the
// background, where the terminal's rules stop it before it changes the
// mode (SIGTTOU), also when it is continued in the background again; after
// fg it waits for one key as usual.
TEST(TerminalSession, StartedInTheBackgroundTheWaitStopsUntilFg) {
    job j(true);
    peer_event event;
    for (const bool foreground : {false, true}) {
        SCOPED_TRACE(foreground ? "then fg" : "then bg");
        ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
        ASSERT_EQ(event.kind, 'S') << event.status;
        EXPECT_TRUE(stopped_by(event.status, SIGTTOU)) << event.status;
        EXPECT_TRUE(same_mode(event.mode_left, j.before)) << "the mode changed from the background";
        continue_program(j.child, foreground);
    }
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(next_peer_event(j.child, event, 0)) << "ended without a key";
    write_all(j.child.input, "q");
    expect_ended_cleanly(j);
}

// Stops from outside, one after another: each SIGTSTP gives the terminal
// back, also the second and the third; a SIGSTOP, which no handler sees,
// leaves the key mode in place, and the shell sets its own; after each fg
// the wait takes the terminal again in the key mode, and one key ends it.
TEST(TerminalSession, EveryStopGivesTheTerminalBackAndEveryFgTakesItAgain) {
    job j(false);
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    for (const int sig : {SIGTSTP, SIGTSTP, SIGSTOP, SIGTSTP}) {
        SCOPED_TRACE(sig);
        kill(j.child.program, sig);
        peer_event event;
        ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
        ASSERT_EQ(event.kind, 'S') << event.status;
        EXPECT_TRUE(stopped_by(event.status, sig)) << event.status;
        if (sig == SIGTSTP) {
            EXPECT_TRUE(same_mode(event.mode_left, j.before)) << "stopped in the key mode";
        }
        continue_program(j.child, true);
        ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "continued without taking the terminal again";
    }
    write_all(j.child.input, "q");
    expect_ended_cleanly(j);
}

// Under a shell without job control, which starts its commands with SIGTSTP
// ignored, a stop from outside changes nothing: the wait goes on in the key
// mode. (The peer is there only to see a stop, were there one.)
TEST(TerminalSession, AnIgnoredStopStaysIgnored) {
    job j(false, {SIGTSTP});
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    kill(j.child.program, SIGTSTP);
    peer_event event;
    EXPECT_FALSE(next_peer_event(j.child, event, 200)) << "stopped or ended: " << event.kind << event.status;
    EXPECT_FALSE(mode_of(j.child.tty).c_lflag & ICANON) << "the terminal was given back";
    write_all(j.child.input, "q");
    expect_ended_cleanly(j);
}

// A job killed while stopped, as bash's "kill %1" does it (SIGTERM, then
// SIGCONT, the shell keeping the terminal), ends at once by SIGTERM and
// leaves the terminal as the shell set it, which the test changes first so
// that any change from the background shows: after a stop by SIGTSTP, after
// a SIGSTOP in the key mode, and when started in the background.
TEST(TerminalSession, AStoppedJobKilledEndsAtOnceWithoutTouchingTheTerminal) {
    for (const int how : {SIGTSTP, SIGSTOP, SIGTTOU}) {
        SCOPED_TRACE(how);
        job j(how == SIGTTOU);
        if (how != SIGTTOU) {
            ASSERT_TRUE(wait_until_key_mode(j.child.tty));
            kill(j.child.program, how);
        }
        peer_event event;
        ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
        ASSERT_EQ(event.kind, 'S') << event.status;
        termios shell_mode = mode_of(j.child.tty);
        shell_mode.c_iflag ^= IXANY;
        tcsetattr(j.child.tty, TCSANOW, &shell_mode);
        const auto sent = std::chrono::steady_clock::now();
        order_peer(j.child, 'k');
        ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "still there";
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
        EXPECT_EQ(event.kind, 'E') << "stopped again by " << event.status;
        EXPECT_TRUE(WIFSIGNALED(event.status) && WTERMSIG(event.status) == SIGTERM) << event.status;
        EXPECT_TRUE(same_mode(mode_of(j.child.tty), shell_mode)) << "the terminal changed from the background";
    }
}

// A job in the background whose writes to the terminal the system lets
// through: 300 ms untouched, then, once given the terminal, the wait as usual.
void expect_left_untouched_until_foreground(job& j) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer_event event;
    EXPECT_FALSE(next_peer_event(j.child, event, 0)) << "stopped or ended: " << event.kind << event.status;
    EXPECT_TRUE(same_mode(mode_of(j.child.tty), j.before)) << "the mode changed from the background";
    order_peer(j.child, 'F');
    ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "not taken in the foreground";
    write_all(j.child.input, "q");
    expect_ended_cleanly(j);
}

// A caller that ignores SIGTTOU, starting the program in the background:
// the system would let it write the terminal from there, so the wait keeps
// its hands off until the job is given the terminal, then waits as usual.
TEST(TerminalSession, WithSigttouIgnoredTheBackgroundIsLeftUntouched) {
    job j(true, {SIGTTOU});
    expect_left_untouched_until_foreground(j);
}

// A SIGTTOU the caller blocks lets a write to the terminal through from the
// background, as an ignored one does: the wait keeps its hands off there
// too until the job has the terminal.
TEST(TerminalSession, WithSigttouBlockedTheBackgroundIsLeftUntouched) {
    job j(true, {}, {SIGTTOU});
    expect_left_untouched_until_foreground(j);
}

// While it keeps its hands off in the background, the wait sleeps: it looks
// whether it has the terminal a score of times a second, and uses next to
// no CPU time, where a loop that spun would use a second each second.
TEST(TerminalSession, AWaitForTheForegroundSleeps) {
    job j(true, {SIGTTOU});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = cpu_seconds(j.child.program);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(cpu_seconds(j.child.program) - before, 0.2);
    order_peer(j.child, 'F');
    ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "not taken in the foreground";
    write_all(j.child.input, "q");
    expect_ended_cleanly(j);
}

// A mode that differs from the user's and from the key mode alike (input
// newlines mapped to returns, which neither sets), as a shell or another
// program of the session might set: it shows whether the wait wrote the
// terminal since.
termios a_mode_of_their_own(const termios& users) {
    termios theirs = users;
    theirs.c_iflag |= INLCR;
    return theirs;
}

// The terminal taken from the waiting job with no signal, as any process of
// the session may, and a mode of another program's set on it: that mode.
termios taken_away_with_their_mode(const job& j) {
    order_peer(j.child, 'G');
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const termios theirs = a_mode_of_their_own(j.before);
    tcsetattr(j.child.tty, TCSANOW, &theirs);
    return theirs;
}

// The job ended with status 0 and left the terminal in `mode`.
void expect_ended_in(const job& j, const termios& mode) {
    peer_event event;
    ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "still waiting";
    EXPECT_EQ(event.kind, 'E');
    EXPECT_TRUE(WIFEXITED(event.status) && WEXITSTATUS(event.status) == 0) << event.status;
    EXPECT_TRUE(same_mode(mode_of(j.child.tty), mode)) << "not left in the mode expected";
}

// Under a shell without job control (SIGTSTP ignored), a stop from outside
// changes nothing, not even a mode that another program set meanwhile: the
// wait neither gives the terminal back nor takes it again.
TEST(TerminalSession, AnIgnoredStopLeavesAModeSetMeanwhile) {
    job j(false, {SIGTSTP}, {}, true);
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    const termios theirs = a_mode_of_their_own(mode_of(j.child.tty));
    tcsetattr(j.child.tty, TCSANOW, &theirs);
    kill(j.child.program, SIGTSTP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(same_mode(mode_of(j.child.tty), theirs)) << "the wait wrote the terminal";
    write_all(j.child.input, "q");
    expect_ended_cleanly(j);
}

// With SIGTTOU and SIGTTIN ignored, the terminal taken from the waiting job
// with no signal, and a mode of another program's set: a key wakes the wait
// in the background, where the system lets it read nothing, and it never
// writes the mode from there, neither giving it back nor taking it again.
TEST(TerminalSession, WithTheTerminalsStopsIgnoredTheBackgroundIsNeverWritten) {
    job j(false, {SIGTTOU, SIGTTIN});
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    order_peer(j.child, 'G');
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Keys still delivered one by one, so that the one typed wakes the wait.
    const termios theirs = a_mode_of_their_own(mode_of(j.child.tty));
    tcsetattr(j.child.tty, TCSANOW, &theirs);
    write_all(j.child.input, "q");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(same_mode(mode_of(j.child.tty), theirs)) << "the mode was written from the background";
    peer_event event;
    if (next_peer_event(j.child, event, 0)) {
        EXPECT_EQ(event.kind, 'E');  // gave up on a terminal it may not read
        EXPECT_TRUE(WIFEXITED(event.status) && WEXITSTATUS(event.status) == 0) << event.status;
    } else {
        order_peer(j.child, 'F');
        ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "not taken in the foreground";
        write_all(j.child.input, "w");
        expect_ended_in(j, theirs);
    }
}

// A stop that comes in the background, where the wait has nothing to give
// back: after fg the wait reads the user's mode afresh, the one set while it
// was away, and puts that one back at the end.
TEST(TerminalSession, AfterAStopInTheBackgroundTheModeIsReadAfresh) {
    job j(false, {}, {}, true);
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    const termios theirs = taken_away_with_their_mode(j);
    kill(j.child.program, SIGTSTP);
    peer_event event;
    ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
    ASSERT_EQ(event.kind, 'S') << event.status;
    EXPECT_TRUE(stopped_by(event.status, SIGTSTP)) << event.status;
    EXPECT_TRUE(same_mode(event.mode_left, theirs)) << "the mode was written from the background";
    continue_program(j.child, true);
    ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "not taken after fg";
    write_all(j.child.input, "q");
    expect_ended_in(j, theirs);
}

// The terminal hangs up (the window closed) while the program waits in the
// background with SIGTTOU ignored, where the system sends it no SIGHUP: the
// wait sees the terminal gone and the program ends within seconds, also with
// SIGHUP ignored besides.
TEST(TerminalSession, AHangUpEndsAWaitInTheBackgroundToo) {
    for (const bool hup_ignored : {false, true}) {
        SCOPED_TRACE(hup_ignored ? "SIGHUP ignored too" : "SIGHUP at its default");
        std::vector<int> ignored{SIGTTOU};
        if (hup_ignored) ignored.push_back(SIGHUP);
        job j(true, ignored);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close_fd(j.child.input);
        close_fd(j.child.output);
        EXPECT_TRUE(all_ended({j.child.program}, 3000)) << "still there after its terminal hung up";
    }
}

// The session's leader ends while the program waits in the background with
// SIGTTOU and SIGHUP ignored, the pty still open: the terminal is no longer
// the session's, no signal says so, and the wait gives up within seconds.
TEST(TerminalSession, WithTheSessionLeaderGoneTheWaitGivesUp) {
    job j(true, {SIGTTOU, SIGHUP});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    order_peer(j.child, 'x');
    EXPECT_TRUE(all_ended({j.child.program}, 3000)) << "still waiting on a terminal that is not its own";
}

// The terminal taken from the waiting job with no signal, another mode set,
// then SIGABRT: the fault's handler, which gives the mode back itself, does
// so in the foreground only, and leaves the other program's mode alone.
// SIGTTOU is ignored, so that a write from the background would go through.
TEST(TerminalSession, AFaultInTheBackgroundLeavesTheModeAlone) {
    job j(false, {SIGTTOU}, {}, false, true);
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    const termios theirs = taken_away_with_their_mode(j);
    kill(j.child.program, SIGABRT);
    peer_event event;
    ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "still there";
    EXPECT_TRUE(event.kind == 'E' && WIFSIGNALED(event.status) && WTERMSIG(event.status) == SIGABRT)
        << event.kind << event.status;
    EXPECT_TRUE(same_mode(mode_of(j.child.tty), theirs)) << "the mode was written from the background";
}

// A stop in the background, then a fault's signal while stopped, then fg:
// the stop ended what the handler knew of the terminal, so the mode the
// shell set before fg stays, and the program ends by the signal.
TEST(TerminalSession, AFaultAfterAStopLeavesTheModeSetMeanwhile) {
    job j(false, {}, {}, true, true);
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    const termios theirs = taken_away_with_their_mode(j);
    kill(j.child.program, SIGTSTP);
    peer_event event;
    ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
    ASSERT_EQ(event.kind, 'S') << event.status;
    kill(j.child.program, SIGABRT);  // pending until the program goes on
    continue_program(j.child, true);
    ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "still there";
    EXPECT_TRUE(event.kind == 'E' && WIFSIGNALED(event.status) && WTERMSIG(event.status) == SIGABRT)
        << event.kind << event.status;
    EXPECT_TRUE(same_mode(mode_of(j.child.tty), theirs)) << "the mode from before the stop was put back";
}

// The terminal taken from the waiting job with no signal, as no shell does
// but any process of the session may: the key typed then stops the job at
// its read (SIGTTIN), and after fg the wait reads that very key and ends,
// leaving nothing for the shell.
TEST(TerminalSession, AReadStoppedInTheBackgroundGoesOnAfterFg) {
    job j(false, {SIGTTOU});
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    order_peer(j.child, 'G');
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write_all(j.child.input, "q");
    peer_event event;
    ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
    ASSERT_EQ(event.kind, 'S') << event.status;
    EXPECT_TRUE(stopped_by(event.status, SIGTTIN)) << event.status;
    continue_program(j.child, true);
    expect_ended_cleanly(j);
    EXPECT_EQ(pending_input(j.child.tty), "") << "the key was left for the shell";
}

// A caller that ignores or blocks SIGCONT: after a SIGSTOP and fg the wait
// still sees the continue and takes the terminal again.
TEST(TerminalSession, AContinueIsSeenWhateverTheCallerDidWithIt) {
    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGCONT ignored" : "SIGCONT blocked");
        std::vector<int> ignore, block;
        (ignored ? ignore : block).push_back(SIGCONT);
        job j(false, ignore, block);
        ASSERT_TRUE(wait_until_key_mode(j.child.tty));
        kill(j.child.program, SIGSTOP);
        peer_event event;
        ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
        ASSERT_EQ(event.kind, 'S') << event.status;
        continue_program(j.child, true);
        ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "continued without taking the terminal again";
        write_all(j.child.input, "q");
        expect_ended_cleanly(j);
    }
}

// fg, then until the wait has the terminal again: true if it does so with
// no stop between.
bool fg_until_key_mode(const job& j) {
    bool straight = true;
    continue_program(j.child, true);
    for (int i = 0; i < 5000; ++i) {
        peer_event event;
        if (next_peer_event(j.child, event, 0)) {
            if (event.kind != 'S') return false;
            straight = false;  // stopped a second time after fg
            continue_program(j.child, true);
        } else if (!(mode_of(j.child.tty).c_lflag & ICANON)) {
            return straight;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// After the key: true if the job ends with no stop before, its mode restored.
bool fg_until_end(const job& j) {
    bool straight = true;
    peer_event event;
    while (next_peer_event(j.child, event, 10000)) {
        if (event.kind == 'E') return straight && same_mode(mode_of(j.child.tty), j.before);
        straight = false;
        continue_program(j.child, true);
    }
    return false;
}

// Signals that come close together, each pair sent within microseconds,
// many times over, since each race lasts only as long as one step of the
// wait: the terminal is never left in the key mode, neither while the
// program is stopped nor after it has ended, and after each fg one key
// ends the wait.
TEST(TerminalSession, SignalsCloseTogetherNeverLeaveTheKeyModeBehind) {
    const int trials = LIST_PRIMES_EMULATED ? 30 : 300;
    int failures[5] = {};
    for (int trial = 0; trial < trials; ++trial) {
        // The second signal of a pair 0 to 60 us after the first, a
        // microsecond more each trial, so that it meets each step of the
        // wait's handling of the first: waking, and each call after.
        const int gap_us = trial % 61;
        const auto pause = [gap_us] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(gap_us);
            while (std::chrono::steady_clock::now() < until) {
            }
        };
        {
            // SIGTERM, then SIGCONT, as systemd and "kill -TERM; kill -CONT" send them.
            job j(false);
            ASSERT_TRUE(wait_until_key_mode(j.child.tty));
            kill(j.child.program, SIGTERM);
            pause();
            kill(j.child.program, SIGCONT);
            peer_event event;
            ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "still there";
            EXPECT_TRUE(event.kind == 'E' && WIFSIGNALED(event.status) && WTERMSIG(event.status) == SIGTERM)
                << event.kind << event.status;
            failures[0] += !same_mode(mode_of(j.child.tty), j.before);
        }
        for (const bool stop_after_fg : {false, true}) {
            // Two SIGTSTPs; or one, then fg with another right after the SIGCONT.
            job j(false);
            ASSERT_TRUE(wait_until_key_mode(j.child.tty));
            kill(j.child.program, SIGTSTP);
            if (!stop_after_fg) {
                pause();
                kill(j.child.program, SIGTSTP);
            }
            peer_event event;
            ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "not stopped";
            ASSERT_EQ(event.kind, 'S') << event.status;
            bool faulty = !same_mode(event.mode_left, j.before);
            if (stop_after_fg) {
                order_peer(j.child, 'z', gap_us);
                // qemu-riscv64 hands two pending signals to its guest in an
                // order of its own: there the continue may reach the program
                // after the stop, and cancel it.
                const bool stopped_again = next_peer_event(j.child, event, LIST_PRIMES_EMULATED ? 2000 : 10000);
                ASSERT_TRUE(stopped_again || LIST_PRIMES_EMULATED) << "not stopped again";
                if (stopped_again) {
                    ASSERT_EQ(event.kind, 'S') << event.status;
                    faulty |= !same_mode(event.mode_left, j.before);
                }
            }
            faulty |= !fg_until_key_mode(j);
            write_all(j.child.input, "q");
            faulty |= !fg_until_end(j);
            failures[stop_after_fg ? 2 : 1] += faulty;
        }
        {
            // SIGTSTP, then SIGCONT: the continue cancels a stop not yet
            // carried out, and one carried out before it is over with it.
            // The peer only reports, so that nothing but the program's own
            // handling keeps it stopped. Here the gaps run on to 250 us: a
            // stop waits 2 ms for a continue, so one that comes within them
            // cancels the stop before it is carried out, and the program
            // never stops at all.
            job j(false, {}, {}, true);
            ASSERT_TRUE(wait_until_key_mode(j.child.tty));
            const int wide_gap_us = trial * 250 / (trials - 1);
            const auto sent = std::chrono::steady_clock::now();
            kill(j.child.program, SIGTSTP);
            const auto until = sent + std::chrono::microseconds(wide_gap_us);
            while (std::chrono::steady_clock::now() < until) {
            }
            kill(j.child.program, SIGCONT);
            const auto gap = std::chrono::steady_clock::now() - sent;
            // A stop carried out after the continue comes within the
            // wait's next steps, a few milliseconds later: a stop waits 2 ms
            // for a continue sent right after it.
            std::this_thread::sleep_for(std::chrono::milliseconds(LIST_PRIMES_EMULATED ? 100 : 10));
            const std::vector<pid_t> left = processes_in_group(j.child.program);
            bool stopped = false;
            for (const pid_t pid : left) stopped |= process_state(pid) == 'T';
            // Under qemu-riscv64 the program may see the continue first, as
            // above, and then stop; the test continues it.
            if (!LIST_PRIMES_EMULATED) failures[3] += stopped;
            if (stopped) kill(j.child.program, SIGCONT);
            // A continue sent well within the grace (the test's own gap, as
            // the clock shows it, counts, not the one it aimed at).
            peer_event stop_seen;
            if (!LIST_PRIMES_EMULATED && gap < std::chrono::milliseconds(1))
                failures[4] += next_peer_event(j.child, stop_seen, 0) && stop_seen.kind == 'S';
            bool ended = false;
            if (wait_until_key_mode(j.child.tty)) {
                write_all(j.child.input, "q");
                peer_event event;
                while (!ended && next_peer_event(j.child, event, 10000)) ended = event.kind == 'E';
            }
            EXPECT_TRUE(ended) << "the wait did not end on a key after the continue";
        }
    }
    EXPECT_EQ(failures[0], 0) << "of " << trials << ": SIGTERM, then SIGCONT";
    EXPECT_EQ(failures[1], 0) << "of " << trials << ": two SIGTSTPs";
    EXPECT_EQ(failures[2], 0) << "of " << trials << ": a SIGTSTP right after fg's SIGCONT";
    EXPECT_EQ(failures[3], 0) << "of " << trials << ": left stopped by a SIGTSTP after its SIGCONT";
    EXPECT_EQ(failures[4], 0) << "of " << trials << ": stopped, though continued within the grace";
}

// The number of pairs for the sweep below, LIST_PRIMES_GRACE_PAIRS when set,
// as when its figure is measured.
int grace_pairs(int otherwise) {
    const char* named = std::getenv("LIST_PRIMES_GRACE_PAIRS");
    return named ? std::atoi(named) : otherwise;
}

// A SIGCONT that comes as the 2 ms that a stop waits for one run out: from
// the wait's last look at the signals until the stop is raised, a continue
// is let through, and a stop that it meets pending is taken back, so that
// only one that comes while the raise itself runs, a system call's time, can
// be lost. One program takes pair after pair, each continue 1.9 to 2.6 ms
// after its stop, across the grace's end; a pair that leaves it stopped is
// counted, and the program continued. A wait that let a continue in the
// grace go unseen would lose a fifth of them; the raise's own window, well
// under one in a hundred. After each pair the wait is in the key mode again.
TEST(TerminalSession, AContinueAtTheGracesEndIsAlmostNeverLost) {
    if (LIST_PRIMES_EMULATED) GTEST_SKIP() << "under an emulator the signals' timing is the emulator's";
    const int pairs = grace_pairs(400);
    job j(false, {}, {}, true);
    ASSERT_TRUE(wait_until_key_mode(j.child.tty));
    int left_stopped = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        const auto gap = std::chrono::microseconds(1900 + pair * 701 / pairs);
        const auto sent = std::chrono::steady_clock::now();
        kill(j.child.program, SIGTSTP);
        while (std::chrono::steady_clock::now() < sent + gap) {
        }
        kill(j.child.program, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        peer_event event;
        while (next_peer_event(j.child, event, 0)) ASSERT_EQ(event.kind, 'S') << event.status;
        if (process_state(j.child.program) == 'T') {
            ++left_stopped;
            kill(j.child.program, SIGCONT);
        }
        ASSERT_TRUE(wait_until_key_mode(j.child.tty)) << "not in the key mode again after pair " << pair;
    }
    std::printf("%d of %d pairs left the program stopped\n", left_stopped, pairs);
    EXPECT_LE(left_stopped * 50, pairs) << left_stopped << " of " << pairs << " pairs left the program stopped";
    write_all(j.child.input, "q");
    peer_event event;
    bool ended = false;
    while (!ended && next_peer_event(j.child, event, 10000)) ended = event.kind == 'E';
    EXPECT_TRUE(ended);
}

// A stop waits 2 ms for a continue; an ending that comes meanwhile outweighs
// it: SIGTERM half a millisecond after SIGTSTP ends the program by SIGTERM,
// with the mode restored, and it never stops.
TEST(TerminalSession, AnEndingDuringTheGraceOutweighsTheStop) {
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        job j(false, {}, {}, true);
        ASSERT_TRUE(wait_until_key_mode(j.child.tty));
        const auto sent = std::chrono::steady_clock::now();
        kill(j.child.program, SIGTSTP);
        while (std::chrono::steady_clock::now() < sent + std::chrono::microseconds(500)) {
        }
        kill(j.child.program, SIGTERM);
        peer_event event;
        ASSERT_TRUE(next_peer_event(j.child, event, 10000)) << "still there";
        EXPECT_EQ(event.kind, 'E') << "stopped by " << event.status << " before the ending";
        if (event.kind == 'S') {
            kill(j.child.program, SIGCONT);
            ASSERT_TRUE(next_peer_event(j.child, event, 10000));
        }
        EXPECT_TRUE(WIFSIGNALED(event.status) && WTERMSIG(event.status) == SIGTERM) << event.status;
        EXPECT_TRUE(same_mode(mode_of(j.child.tty), j.before)) << "terminal mode not restored";
    }
}

// An interactive bash on a pseudo-terminal of the test's own, as a user
// types into it.
struct shell_session {
    child_process child;
    termios before{};
    std::string seen;

    explicit shell_session(bool line_editing = false) {
        child = spawn_program(
            {.stdin_path = "", .stdout_path = "", .on_pty = true, .shell = true, .line_editing = line_editing});
        before = child.mode_at_start;
    }
    ~shell_session() {
        kill_session(child.pid);
        wait_for_exit(child, 1000);
        close_all(child);
    }
    // Types a command line and reads until `answer` shows, within `timeout_ms`.
    bool type(const std::string& line, const std::string& answer, int timeout_ms) {
        write_all(child.input, line + "\n");
        return read_until(child.output, seen, answer, timeout_ms);
    }
};

// "echo 10 | timeout 2 list-primes" at an interactive shell: timeout runs
// the program in a process group of its own, so the key wait stops on
// SIGTTOU; timeout's SIGTERM and SIGCONT then end it within a second of the
// timeout, with timeout's own status, and the terminal keeps its mode.
TEST(TerminalSession, UnderTimeoutFromAShellItEndsWhenTimeoutEndsIt) {
    shell_session shell;
    ASSERT_TRUE(shell.type("echo ready", "ready\r\n", 10000)) << shell.seen;
    const auto typed = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        shell.type("echo 10 | timeout 2 " + program_command_line() + "; echo \"status $?.\"", "status 124.", 10000))
        << shell.seen;
    const auto took = std::chrono::steady_clock::now() - typed;
    EXPECT_LT(took, std::chrono::seconds(3)) << "took " << std::chrono::duration<double>(took).count() << " s";
    EXPECT_NE(shell.seen.find("Press any key to exit"), std::string::npos) << shell.seen;
    EXPECT_TRUE(same_mode(mode_of(shell.child.tty), shell.before)) << "terminal mode not restored";
}

// At an interactive shell, a job stopped during the wait ends on the first
// "kill %1": every process of the job has ended within a second, and bash
// never reports it stopped for the terminal. (When bash tells of the end
// is bash's own affair: with the kill and the end close together it may
// still list the job as stopped for a moment, or tell only at the next
// command.)
TEST(TerminalSession, AtAShellAStoppedJobEndsOnTheFirstKill) {
    // A shell that itself dies of a signal says nothing of the program (seen
    // once under qemu-ppc64le: bash aborting on a failed heap check of its
    // own at the "jobs" after the kill), so that case alone is tried once
    // more in a new shell.
    for (int attempt = 1;; ++attempt) {
        shell_session shell;
        ASSERT_TRUE(shell.type("echo ready", "ready\r\n", 10000)) << shell.seen;
        ASSERT_TRUE(shell.type("echo 10 | " + program_command_line(), closing_on_pty, 10000)) << shell.seen;
        ASSERT_TRUE(wait_until_key_mode(shell.child.tty));
        const pid_t group = tcgetpgrp(shell.child.output);
        const std::vector<pid_t> job_processes = processes_in_group(group);
        ASSERT_FALSE(job_processes.empty());
        kill(-group, SIGTSTP);
        ASSERT_TRUE(read_until(shell.child.output, shell.seen, "Stopped", 10000)) << shell.seen;
        write_all(shell.child.input, "kill %1\n");
        EXPECT_TRUE(all_ended(job_processes, 1000)) << "still there a second after the kill";
        const bool listed = shell.type("jobs; echo \"jobs listed.\"", "jobs listed.\r\n", 10000);
        const int shell_signal = ending_signal_so_far(shell.child.pid);
        if (!listed && shell_signal != 0 && attempt == 1) {
            std::cout << "the shell itself died of signal " << shell_signal << "; once more in a new shell\n"
                      << shell.seen << '\n';
            continue;
        }
        EXPECT_TRUE(listed) << "the shell's ending signal " << shell_signal << ", state '"
                            << process_state(shell.child.pid) << "'\n"
                            << shell.seen;
        EXPECT_EQ(shell.seen.find("tty output"), std::string::npos) << shell.seen;
        return;
    }
}

// A command line that runs `command` between two looks at the terminal's
// mode and then says whether the mode was kept.
std::string keeps_mode(const std::string& command) {
    return "a=$(stty -g); " + command + "; [ \"$a\" = \"$(stty -g)\" ] && r=kept || r=changed; echo \"mode $r.\"";
}

// At a bash with line editing, as a user has it, the output piped into a
// real pager, which reads the terminal itself: the program ends once its
// output is written, and the pager alone has the terminal, so when it quits
// the shell's mode is what it was, whether less quits by itself (-F, as git
// runs it) or on q.
TEST(TerminalSession, BesideAPagerTheShellKeepsItsMode) {
    if (system("command -v less > /dev/null 2>&1") != 0) GTEST_SKIP() << "less is not installed (Debian: less)";
    shell_session shell(true);
    ASSERT_TRUE(shell.type("echo \"re\"ady.", "ready.", 10000)) << shell.seen;
    EXPECT_TRUE(shell.type(keeps_mode("echo 10 | " + program_command_line() + " | less -FRX"), "mode kept.", 20000))
        << shell.seen;
    ASSERT_TRUE(shell.type(keeps_mode("echo 1000 | " + program_command_line() + " | less"), "(END)", 20000))
        << shell.seen;
    write_all(shell.child.input, "q");
    EXPECT_TRUE(read_until(shell.child.output, shell.seen, "mode kept.", 10000)) << shell.seen;
}

// Output into "head -c 10" and into a file, from a shell: each run ends by
// itself with status 0, and the file ends with the closing prompt.
TEST(TerminalSession, IntoHeadOrAFileTheRunEndsByItself) {
    const temp_file output;
    shell_session shell;
    ASSERT_TRUE(shell.type("echo \"re\"ady.", "ready.", 10000)) << shell.seen;
    const std::string largest = LIST_PRIMES_EMULATED ? "100000" : "1000000";
    EXPECT_TRUE(shell.type(
        "echo " + largest + " | " + program_command_line() + " | head -c 10; echo \" status ${PIPESTATUS[*]}.\"",
        "Enter numb status 0 0 0.", 60000))
        << shell.seen;
    EXPECT_TRUE(shell.type("echo 10 | " + program_command_line() + " > " + output.path + "; echo \"status $?.\"",
                           "status 0.", 20000))
        << shell.seen;
    const std::string written = output.contents();
    EXPECT_TRUE(written.ends_with("Quanity of prime numbers: 4\nPress any key to exit\n")) << written;
}

// A job started in the background at a bash with line editing reaches the
// wait while the line editor has the terminal in its own mode; after fg and
// a key, the rest of the job runs in the user's mode, line editing and echo
// on, not in the editor's.
TEST(TerminalSession, AfterFgTheRestOfABackgroundJobHasTheUsersMode) {
    const temp_file input("10\n");
    shell_session shell(true);
    ASSERT_TRUE(shell.type("echo \"re\"ady.", "ready.", 10000)) << shell.seen;
    ASSERT_TRUE(
        shell.type("{ " + program_command_line() + " < " + input.path + "; stty -a; } &", closing_on_pty, 20000))
        << shell.seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_all(shell.child.input, "fg\n");
    ASSERT_TRUE(wait_until_key_mode(shell.child.tty, ISIG)) << shell.seen;
    write_all(shell.child.input, "q");
    ASSERT_TRUE(read_until(shell.child.output, shell.seen, "extproc", 10000)) << shell.seen;
    // The local flags as stty names them, a leading - for each one off.
    std::istringstream flags(shell.seen.substr(shell.seen.rfind("isig")));
    std::vector<std::string> on;
    for (std::string flag; flags >> flag;) on.push_back(flag);
    EXPECT_NE(std::find(on.begin(), on.end(), "icanon"), on.end()) << shell.seen;
    EXPECT_NE(std::find(on.begin(), on.end(), "echo"), on.end()) << shell.seen;
}

// True once some process of `group` sleeps in a terminal read, as its
// kernel stack's top shows (/proc/PID/wchan), within five seconds.
bool wait_until_sleeping_in_read(pid_t group) {
    for (int i = 0; i < 2500; ++i) {
        for (const pid_t pid : processes_in_group(group)) {
            std::FILE* wchan = std::fopen(("/proc/" + std::to_string(pid) + "/wchan").c_str(), "r");
            if (!wchan) continue;
            char name[64] = {};
            const std::size_t n = std::fread(name, 1, sizeof name - 1, wchan);
            std::fclose(wchan);
            const std::string where(name, n);
            if (where == "wait_woken" || where == "n_tty_read") return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Another reader of the terminal in the same job (dd, reading one byte)
// takes the first key: the wait, which never read it, goes on waiting, and
// still acts on a stop, gives the terminal back, and after fg ends on the
// next key, with nothing left for the shell. Both share one CPU, dd at the
// lowest priority, so that the wait sees the key before dd has taken it,
// and finds it gone when it reads; the run is made several times over.
TEST(TerminalSession, BesideASecondReaderTheWaitGoesOn) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    std::size_t cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &cpus)) ++cpu;
    const std::string one_cpu = "taskset -c " + std::to_string(cpu) + " ";
    const temp_file input("10\n");
    const temp_file stolen;
    shell_session shell;
    ASSERT_TRUE(shell.type("echo \"re\"ady.", "ready.", 10000)) << shell.seen;
    const int trials = LIST_PRIMES_EMULATED ? 2 : 8;
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE(trial);
        shell.seen.clear();
        ASSERT_TRUE(shell.type(one_cpu + "chrt --idle 0 dd bs=1 count=1 of=" + stolen.path +
                                   " < /dev/tty 2> /dev/null | " + one_cpu + program_command_line() + " < " +
                                   input.path,
                               closing_on_pty, 20000))
            << shell.seen;
        ASSERT_TRUE(wait_until_key_mode(shell.child.tty));
        // dd holds the terminal's read lock while it sleeps in its read:
        // once it is there, the key is dd's.
        const pid_t job = tcgetpgrp(shell.child.output);
        ASSERT_TRUE(wait_until_sleeping_in_read(job)) << "dd is not reading the terminal";
        write_all(shell.child.input, "q");
        std::string got;
        for (int i = 0; i < 3000 && got.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            got = stolen.contents();
        }
        ASSERT_EQ(got, "q") << "dd did not read the key";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bool waiting = false;
        for (const pid_t pid : processes_in_group(job)) waiting |= process_state(pid) != 'Z';
        ASSERT_TRUE(waiting) << "ended on a key it never read";
        kill(-job, SIGTSTP);
        ASSERT_TRUE(read_until(shell.child.output, shell.seen, "Stopped", 5000)) << "did not stop: " << shell.seen;
        write_all(shell.child.input, "fg\n");
        ASSERT_TRUE(wait_until_key_mode(shell.child.tty)) << shell.seen;
        write_all(shell.child.input, "w");
        // Once the job has ended, the shell reads the next line: a "w" left
        // over would begin it, and the command would not be found. Typed
        // before the job ends, the line would go with the key.
        EXPECT_TRUE(all_ended(processes_in_group(job), 10000)) << "still waiting after the key";
        EXPECT_TRUE(shell.type("echo \"do\"ne.", "done.", 10000)) << shell.seen;
    }
}

// A paste at the closing prompt comes as one burst: its first byte ends the
// wait, and the rest goes with it, so that none of it reaches the shell as a
// command. On a pty nothing is left to read; at a bash with line editing, a
// pasted command line never runs.
TEST(TerminalSession, APasteAtTheWaitLeavesNothingForTheShell) {
    {
        waiting_program p;
        write_all(p.child.input, "xecho PASTED\n");
        const int status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
        EXPECT_EQ(pending_input(p.child.tty), "") << "what is left for the next reader";
    }
    const temp_file input("10\n");
    shell_session shell(true);
    ASSERT_TRUE(shell.type(program_command_line() + " < " + input.path, closing_on_pty, 20000)) << shell.seen;
    ASSERT_TRUE(wait_until_key_mode(shell.child.tty, ISIG)) << shell.seen;
    const pid_t job = tcgetpgrp(shell.child.output);
    write_all(shell.child.input, "echo PASTED-REST-RAN\n");
    EXPECT_TRUE(all_ended(processes_in_group(job), 10000)) << "still waiting after the paste";
    EXPECT_TRUE(shell.type("echo \"do\"ne.", "done.", 10000)) << shell.seen;
    EXPECT_EQ(shell.seen.find("PASTED-REST-RAN"), std::string::npos) << "the paste ran: " << shell.seen;
}

// The terminal hangs up (its window closed, the ssh link gone) during the
// wait, while the program waits and while it is stopped: the system's
// SIGHUP ends it, by that signal.
TEST(TerminalSession, AHangUpEndsTheWaitBySigHup) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped by SIGSTOP" : "waiting");
        waiting_program p;
        if (stopped) {
            kill(p.child.pid, SIGSTOP);
            int status = 0;
            ASSERT_EQ(waitpid(p.child.pid, &status, WUNTRACED), p.child.pid);
            ASSERT_TRUE(WIFSTOPPED(status)) << status;
        }
        close_fd(p.child.input);
        close_fd(p.child.output);
        const int status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
    }
}

// Every signal that ends the program by default and that another process
// or the system sends, during the wait: the mode is restored, and the
// program ends by that signal, also one the program inherited blocked.
TEST(TerminalSession, TerminationWhileWaitingRestoresTheTerminal) {
    const struct {
        int sig;
        bool blocked;
    } cases[] = {{SIGTERM, false}, {SIGHUP, false},  {SIGINT, false},    {SIGQUIT, false}, {SIGALRM, false},
                 {SIGUSR1, false}, {SIGUSR2, false}, {SIGVTALRM, false}, {SIGPROF, false}, {SIGXCPU, false},
                 {SIGXFSZ, false}, {SIGPOLL, false}, {SIGTERM, true},    {SIGUSR1, true},  {SIGALRM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sig) + (c.blocked ? ", blocked at the start" : ""));
        spawn_options options{};
        if (c.blocked) options.blocked.push_back(c.sig);
        waiting_program p(options);
        kill(p.child.pid, c.sig);
        const int status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
    }
}

// Every other signal whose default action ends the program, those that dump
// core and the real-time ones among them, sent during the wait as another
// process sends them: the mode is restored first, and the program then ends
// by that very signal (its core file, were core files on, included).
TEST(TerminalSession, EveryOtherEndingSignalRestoresTheTerminalFirst) {
    // SIGPIPE too, which the program ignores for its own writes alone.
    std::vector<int> signals{SIGABRT, SIGTRAP, SIGSYS, SIGRTMIN, SIGRTMIN + 3, SIGPIPE};
    // qemu-user keeps the host's highest real-time signals for itself and
    // delivers no guest signal mapped onto them; and it takes the four
    // faults' signals, sent by another process, for faults of its own at
    // times (qemu-s390x once crashed with SIGSEGV handing its guest a
    // SIGILL). Their handler is the one SIGABRT's takes.
    if (!LIST_PRIMES_EMULATED)
        for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGRTMAX}) signals.push_back(sig);
#if defined(SIGPWR)
    signals.push_back(SIGPWR);
#endif
#if defined(SIGSTKFLT)
    signals.push_back(SIGSTKFLT);
#endif
    for (const int sig : signals) {
        SCOPED_TRACE(sig);
        spawn_options options{};
        options.no_core_files = true;
        waiting_program p(options);
        kill(p.child.pid, sig);
        const int status = wait_for_exit(p.child, 10000);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
    }
}

// As "list-primes > /dev/pts/1", its output on another window's terminal:
// nobody at its own terminal sees the closing prompt, so the prompt goes
// where the output goes, as to a file, and the program ends at once,
// leaving its own terminal untouched.
TEST(TerminalSession, WithOutputOnAnotherTerminalItEndsWithoutAWait) {
    const int other = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(grantpt(other), 0);
    ASSERT_EQ(unlockpt(other), 0);
    const temp_file input("10\n");
    spawn_options options{};
    options.stdin_path = input.path;
    options.stdout_path = ptsname(other);
    options.on_pty = true;
    child_process child = spawn_program(options);
    const int status = wait_for_exit(child, 10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string seen;
    EXPECT_TRUE(read_until(other, seen, closing_on_pty, 5000)) << seen;
    EXPECT_TRUE(same_mode(mode_of(child.tty), child.mode_at_start)) << "its own terminal's mode changed";
    EXPECT_EQ(read_rest(child.output, 100), "") << "wrote to its own terminal";
    close_all(child);
    close(other);
}

// Two endings pending at once, sent while the program was stopped: the
// system lets the lowest-numbered through first, and the program ends by
// that one, with the mode restored.
TEST(TerminalSession, OfTwoEndingsPendingAtOnceTheLowestNumberedEndsIt) {
    const struct {
        int first, second, ends_by;
    } cases[] = {{SIGTERM, SIGHUP, SIGHUP}, {SIGINT, SIGTERM, SIGINT}, {SIGALRM, SIGUSR1, SIGUSR1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        waiting_program p;
        kill(p.child.pid, SIGSTOP);
        int status = 0;
        ASSERT_EQ(waitpid(p.child.pid, &status, WUNTRACED), p.child.pid);
        kill(p.child.pid, c.first);
        kill(p.child.pid, c.second);
        kill(p.child.pid, SIGCONT);
        status = wait_for_exit(p.child, 10000);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        // qemu-user hands its guest the pending signals in an order of its
        // own on some targets: there, either of the two ends it.
        if (LIST_PRIMES_EMULATED)
            EXPECT_TRUE(WTERMSIG(status) == c.first || WTERMSIG(status) == c.second) << status;
        else
            EXPECT_EQ(WTERMSIG(status), c.ends_by);
        EXPECT_TRUE(same_mode(mode_of(p.child.tty), p.before)) << "terminal mode not restored";
    }
}

TEST(TerminalSession, TypedLinesAreAnsweredAtOnce) {
    child_process child = spawn_program({.stdin_path = "", .stdout_path = "", .on_pty = true});
    std::string seen;
    EXPECT_TRUE(read_until(child.output, seen, "Enter number!\r\n", 10000));
    write_all(child.input, "abc\n");
    EXPECT_TRUE(read_until(child.output, seen, "Incorrect input. Try again.\r\n", 10000)) << seen;
    write_all(child.input, "7\n");
    EXPECT_TRUE(read_until(child.output, seen, closing_on_pty, 10000)) << seen;
    EXPECT_TRUE(wait_until_key_mode(child.tty));
    write_all(child.input, "x");
    const int status = wait_for_exit(child, 10000);
    close_all(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The terminal echoes what was typed; the program itself adds nothing to it.
    EXPECT_EQ(seen,
              "Enter number!\r\nabc\r\nIncorrect input. Try again.\r\n7\r\nPrime numbers:\r\n2 3 5 7 \r\n"
              "Quanity of prime numbers: 4\r\n" +
                  closing_on_pty);
}

}  // namespace
