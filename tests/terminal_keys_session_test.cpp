// The built program on a pseudo-terminal that the test owns: the key that
// ends the wait, read whole, and what it leaves for the next reader.

#include <poll.h>

#include "terminal_session.hpp"
#include "terminfo_keys.hpp"

namespace {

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
            pollfd ready{child.output, POLLIN, 0};
            char piece[512];
            const ssize_t n = poll(&ready, 1, 100) == 1 ? read(child.output, piece, sizeof piece) : 0;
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
