#include "terminal_keys.hpp"

namespace {

// How many continuation bytes follow a UTF-8 lead byte.
std::size_t continuation_bytes(unsigned char lead) {
    return lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
}

// A character that starts at `first` is whole once its continuation bytes
// are in.
bool character_continues(const unsigned char* first, std::size_t count) {
    return count < 1 + continuation_bytes(first[0]);
}

constexpr unsigned char escape = 0x1b;

bool is_final_byte(unsigned char byte) { return byte >= 0x40 && byte <= 0x7e; }

// Digits and the separator of a key's parameters, as in ESC [ 1 ; 5 A.
bool is_parameter_byte(unsigned char byte) { return (byte >= '0' && byte <= '9') || byte == ';'; }

}  // namespace

bool key_continues(const unsigned char* key, std::size_t count) {
    if (count == 0) return true;
    if (count >= longest_key) return false;
    if (key[0] != escape) return character_continues(key, count);
    if (count == 1) return true;  // Esc alone, unless more follows at once
    // Alt with a whole key, which terminals send as Esc before the key's own
    // bytes: Alt-Up is ESC ESC [ A.
    if (key[1] == escape) return key_continues(key + 1, count - 1);
    const unsigned char last = key[count - 1];
    if (key[1] == '[') {
        if (count == 2) return true;
        // The Linux console's F1 to F5: ESC [ [ and one letter.
        if (key[2] == '[') return count < 4;
        // rxvt ends a shifted editing or function key with $ after its
        // digits (Shift-Delete is ESC [ 3 $), where ECMA-48 would read on.
        if (last == '$' && is_parameter_byte(key[count - 2])) return false;
        // A control sequence ends with its first byte in 0x40..0x7e.
        return !is_final_byte(last);
    }
    // SS3: parameters, as Konsole sends Shift-F1 (ESC O 2 P), then one byte.
    if (key[1] == 'O') return count == 2 || is_parameter_byte(last);
    return character_continues(key + 1, count - 1);  // Alt with a character
}
