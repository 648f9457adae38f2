#pragma once

#include <cstddef>

// Which bytes make up one key on a terminal, apart from the terminal calls,
// so it can be tested on any platform.

// The most bytes one key may take on a terminal; past it the rest is
// garbage, and the key ends.
inline constexpr std::size_t longest_key = 32;

// True while the bytes read so far, `key[0]` to `key[count - 1]`, are the
// start of a key that the terminal sends as several: Esc then a control
// sequence (ESC [ parameters final, or rxvt's ESC [ digits $), SS3 (ESC O,
// parameters, one byte), the Linux console's F1 to F5 (ESC [ [ A to E), Alt
// with a character, or Alt with any of these as Esc before it; or a UTF-8
// character. The next byte, if it comes at once, then belongs to the same
// key.
bool key_continues(const unsigned char* key, std::size_t count);
