// How many of the Esc-led key strings in the installed terminfo database the
// key wait takes as one key, whole: for the terminals in use today, each on
// a line, then over every entry the database holds, with the strings that
// are not one key grouped by shape.
//
//   build/ci/bench/terminfo_census

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "../tests/terminfo_keys.hpp"
#include "dialogue/terminal_keys.hpp"

namespace {

bool is_one_key(const std::string& bytes) {
    const auto* key = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t count = 1; count < bytes.size(); ++count)
        if (!key_continues(key, count)) return false;
    return !key_continues(key, bytes.size());
}

// A key string's shape: digits as 9, letters as a, Esc as ^[.
std::string shape(const std::string& bytes) {
    std::string s;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == 0x1b)
            s += "^[";
        else if (c >= '0' && c <= '9')
            s += '9';
        else if (c < 0x20 || c >= 0x7f)
            s += '?';
        else
            s += static_cast<char>(c);
    }
    return s;
}

}  // namespace

int main() {
    std::printf("%-24s %6s %6s\n", "terminal", "keys", "one");
    for (const std::string& terminal : terminfo::common_terminals) {
        bool found = false;
        std::set<std::string> keys;
        for (const terminfo::key& k : terminfo::esc_keys(terminal, found))
            if (terminfo::is_key_press(k)) keys.insert(k.bytes);
        std::size_t one = 0;
        for (const std::string& k : keys) one += is_one_key(k);
        if (!found)
            std::printf("%-24s  missing\n", terminal.c_str());
        else
            std::printf("%-24s %6zu %6zu\n", terminal.c_str(), keys.size(), one);
    }
    std::FILE* list = popen("toe -a 2>/dev/null", "r");
    if (list == nullptr) return 1;
    std::size_t entries = 0, strings = 0, one = 0;
    std::set<std::string> distinct, distinct_one;
    std::map<std::string, std::size_t> left;
    char line[1024];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        std::string name(line);
        name = name.substr(0, name.find_first_of(" \t\n"));
        bool found = false;
        const auto keys = terminfo::esc_keys(name, found);
        if (!found) continue;
        ++entries;
        for (const terminfo::key& k : keys) {
            if (!terminfo::is_key_press(k)) continue;
            ++strings;
            distinct.insert(k.bytes);
            if (is_one_key(k.bytes)) {
                ++one;
                distinct_one.insert(k.bytes);
            } else {
                ++left[shape(k.bytes)];
            }
        }
    }
    pclose(list);
    std::printf("\nwhole database: %zu entries, %zu Esc-led key strings, %zu one key (%zu of %zu distinct)\n", entries,
                strings, one, distinct_one.size(), distinct.size());
    std::printf("not one key, by shape (strings):\n");
    for (const auto& [s, n] : left) std::printf("  %-16s %zu\n", s.c_str(), n);
    return 0;
}
