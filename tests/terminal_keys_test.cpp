#include "dialogue/terminal_keys.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "terminfo_keys.hpp"

namespace {

// Where each key a terminal sends ends: every byte of it continues the key
// until the last, and the last does not, except for a key that could be the
// start of a longer one (Esc alone), which the console layer's timer ends.
TEST(TerminalKeys, TellsWhereATerminalKeyEnds) {
    const struct {
        const char* name;
        std::string bytes;
        bool timer_ends_it = false;
    } keys[] = {
        {"letter", "q"},
        {"Ctrl-C", "\x03"},
        {"Escape alone", "\x1b", true},
        {"Alt-Escape", "\x1b\x1b", true},
        {"Up", "\x1b[A"},
        {"F1 as SS3", "\x1bOP"},
        {"Shift-F1 on Konsole: SS3 with a parameter", "\x1bO2P"},
        {"Shift-F1 on older GNOME Terminal: SS3 with two", "\x1bO1;2P"},
        {"F5", "\x1b[15~"},
        {"Ctrl-F5", "\x1b[15;5~"},
        {"Shift-Tab", "\x1b[Z"},
        {"Shift-Delete on rxvt, ending in $", "\x1b[3$"},
        {"Shift-F12 on rxvt", "\x1b[24$"},
        {"Shift-F11 on rxvt: 9 is a parameter digit too", "\x1b[23$"},
        {"rxvt's $ after 29", "\x1b[29$"},
        {"rxvt's $ after 20", "\x1b[20$"},
        {"a $ right after the bracket is an intermediate byte, not rxvt's end", "\x1b[$x"},
        {"SS3 with a parameter holding 9", "\x1bO1;9P"},
        {"SS3 with a parameter holding 10", "\x1bO1;10P"},
        {"a sequence ending in @", "\x1b[2@"},
        {"a sequence ending in ~ at once", "\x1b[~"},
        {"a sequence with an intermediate byte", "\x1b[1 q"},
        {"the long form for modified keys", "\x1b[27;5;13~"},
        {"a mouse report", "\x1b[<0;10;5M"},
        {"F1 on the Linux console", "\x1b[[A"},
        {"F5 on the Linux console", "\x1b[[E"},
        {"Alt-Up as Esc and Up", "\x1b\x1b[A"},
        {"Alt-F1 as Esc and SS3", "\x1b\x1bOP"},
        {"Alt-F5 as Esc and F5", "\x1b\x1b[15~"},
        {"Alt-x", "\x1bx"},
        {"Alt with a 2-byte character", "\x1b\xc3\xa9"},
        {"2-byte UTF-8", "\xc3\xa9"},
        {"3-byte UTF-8", "\xe2\x82\xac"},
        {"4-byte UTF-8", "\xf0\x9f\x98\x80"},
        {"a stray continuation byte", "\x80"},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        const auto* bytes = reinterpret_cast<const unsigned char*>(k.bytes.data());
        for (std::size_t count = 1; count < k.bytes.size(); ++count) EXPECT_TRUE(key_continues(bytes, count)) << count;
        EXPECT_EQ(key_continues(bytes, k.bytes.size()), k.timer_ends_it);
    }
}

// The same decision against what the terminals themselves send, from the
// installed terminfo database: each Esc-led key string is one key, whole.
TEST(TerminalKeys, EveryKeyOfTheCommonTerminalsIsOneKey) {
#if defined(_WIN32)
    GTEST_SKIP() << "the terminfo database describes POSIX terminals; the Windows console sends records";
#endif
    const bool in_ci = std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true";
    std::string missing;
    std::size_t checked = 0;
    for (const std::string& terminal : terminfo::common_terminals) {
        bool found = false;
        const std::vector<terminfo::key> keys = terminfo::esc_keys(terminal, found);
        if (!found) {
            missing += " " + terminal;
            continue;
        }
        for (const terminfo::key& k : keys) {
            if (!terminfo::is_key_press(k)) continue;
            SCOPED_TRACE(terminal + " " + k.capability);
            const auto* bytes = reinterpret_cast<const unsigned char*>(k.bytes.data());
            for (std::size_t count = 1; count < k.bytes.size(); ++count)
                EXPECT_TRUE(key_continues(bytes, count)) << "ends after " << count << " bytes";
            EXPECT_FALSE(key_continues(bytes, k.bytes.size())) << "takes the byte after it";
            ++checked;
        }
    }
    if (in_ci) {
        EXPECT_EQ(missing, "") << "not in the terminfo database (Debian: ncurses-term), or no infocmp";
    }
    if (checked == 0) GTEST_SKIP() << "infocmp or the terminfo entries are missing (Debian: ncurses-term)";
    if (!missing.empty()) std::printf("not in the terminfo database, so not checked:%s\n", missing.c_str());
}

// A key that never ends, such as garbage after ESC [, is cut at its longest.
TEST(TerminalKeys, EndsAKeyAtItsLongest) {
    std::string garbage = "\x1b[";
    garbage.append(longest_key, '1');
    const auto* bytes = reinterpret_cast<const unsigned char*>(garbage.data());
    EXPECT_TRUE(key_continues(bytes, longest_key - 1));
    EXPECT_FALSE(key_continues(bytes, longest_key));
}

}  // namespace
