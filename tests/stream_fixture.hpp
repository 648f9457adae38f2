#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// Temporary files stand in for standard input and output, so the deciding
// code runs on exact bytes without a terminal.
struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using temp_file = std::unique_ptr<std::FILE, file_closer>;

inline temp_file stream_holding(std::string_view bytes) {
    temp_file f(std::tmpfile());
    std::fwrite(bytes.data(), 1, bytes.size(), f.get());
    std::rewind(f.get());
    return f;
}

inline std::string contents_of(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    return text;
}
