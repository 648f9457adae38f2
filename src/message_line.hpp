#pragma once

#include <cstdio>
#include <string_view>

// Every message the program shows is one fixed text and one line end.
// Write errors are deliberately ignored: the dialogue goes on regardless.
inline void write_line(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
}
