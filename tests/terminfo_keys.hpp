#pragma once

// What terminals send for their keys, as the installed terminfo database
// records it: every string capability named k... whose value starts with Esc,
// read with infocmp, for the terminals in use today.

#include <cstdio>
#include <string>
#include <vector>

namespace terminfo {

// Terminals in use today, by their terminfo names.
inline const std::vector<std::string> common_terminals = {"xterm-256color",
                                                          "vte-256color",
                                                          "gnome-256color",
                                                          "konsole-256color",
                                                          "rxvt-unicode-256color",
                                                          "putty-256color",
                                                          "linux",
                                                          "screen-256color",
                                                          "tmux-256color",
                                                          "st-256color",
                                                          "alacritty",
                                                          "mintty",
                                                          "ms-terminal",
                                                          "iTerm2.app",
                                                          "Apple_Terminal",
                                                          "Eterm",
                                                          "mlterm",
                                                          "kitty"};

struct key {
    std::string capability;  // kcuu1, kf5, kDC3, ...
    std::string bytes;
};

// A capability's value in terminfo source form, as bytes: \E, ^X, \n and
// the other backslash escapes, and octal.
inline std::string decode(const std::string& value) {
    std::string bytes;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '^' && i + 1 < value.size()) {
            const char x = value[++i];
            bytes += x == '?' ? '\x7f' : static_cast<char>(x & 0x1f);
        } else if (c == '\\' && i + 1 < value.size()) {
            const char x = value[++i];
            switch (x) {
                case 'E':
                case 'e':
                    bytes += '\x1b';
                    break;
                case 'n':
                case 'l':
                    bytes += '\n';
                    break;
                case 'r':
                    bytes += '\r';
                    break;
                case 't':
                    bytes += '\t';
                    break;
                case 'b':
                    bytes += '\b';
                    break;
                case 'f':
                    bytes += '\f';
                    break;
                case 's':
                    bytes += ' ';
                    break;
                default:
                    if (x >= '0' && x <= '7') {
                        int code = 0, digits = 0;
                        for (--i; digits < 3 && i + 1 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '7';
                             ++digits)
                            code = code * 8 + (value[++i] - '0');
                        bytes += code == 0 ? '\x80' : static_cast<char>(code);  // \0 stands for NUL as 0200
                    } else {
                        bytes += x;  // \\ \^ \, \:
                    }
            }
        } else {
            bytes += c;
        }
    }
    return bytes;
}

// The Esc-led keys of one terminal; empty when infocmp or the entry is
// missing, and `found` then false.
inline std::vector<key> esc_keys(const std::string& terminal, bool& found) {
    std::vector<key> keys;
    found = false;
    const std::string command = "infocmp -1 -x '" + terminal + "' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return keys;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        found = true;
        std::string text(line);
        // "\tname=value,\n": a string capability of the entry.
        if (text.size() < 4 || text[0] != '\t' || text[1] != 'k') continue;
        const std::size_t equals = text.find('=');
        const std::size_t end = text.rfind(',');
        if (equals == std::string::npos || end == std::string::npos || end < equals) continue;
        key k{text.substr(1, equals - 1), decode(text.substr(equals + 1, end - equals - 1))};
        if (!k.bytes.empty() && k.bytes[0] == '\x1b') keys.push_back(k);
    }
    if (pclose(pipe) != 0) found = false;
    return keys;
}

// kmous is the start of a mouse report, which the terminal sends only with
// the report's own bytes after it; it is no key of its own.
inline bool is_key_press(const key& k) { return k.capability != "kmous"; }

}  // namespace terminfo
