#include "console_records.hpp"

namespace {

// Virtual-key codes, as Windows defines them.
constexpr std::uint16_t vk_backspace = 0x08, vk_tab = 0x09, vk_enter = 0x0d, vk_shift = 0x10, vk_control = 0x11,
                        vk_menu = 0x12, vk_capital = 0x14, vk_escape = 0x1b, vk_space = 0x20, vk_page_up = 0x21,
                        vk_down = 0x28, vk_insert = 0x2d, vk_delete = 0x2e, vk_0 = 0x30, vk_9 = 0x39, vk_a = 0x41,
                        vk_z = 0x5a, vk_left_win = 0x5b, vk_right_win = 0x5c, vk_numpad_0 = 0x60, vk_divide = 0x6f,
                        vk_f1 = 0x70, vk_f12 = 0x7b, vk_numlock = 0x90, vk_scroll = 0x91, vk_left_shift = 0xa0,
                        vk_right_menu = 0xa5, vk_oem_1 = 0xba, vk_oem_3 = 0xc0, vk_oem_4 = 0xdb, vk_oem_8 = 0xdf,
                        vk_oem_102 = 0xe2;

constexpr bool in(std::uint16_t vk, std::uint16_t low, std::uint16_t high) { return vk >= low && vk <= high; }

// Keys that do nothing on their own.
bool is_modifier(std::uint16_t vk) {
    return vk == vk_shift || vk == vk_control || vk == vk_menu || vk == vk_capital || vk == vk_numlock ||
           vk == vk_scroll || vk == vk_left_win || vk == vk_right_win || in(vk, vk_left_shift, vk_right_menu);
}

// Page Up, Page Down, End, Home, the arrows, Insert and Delete; F1 to F12.
bool has_extended_code(std::uint16_t vk) {
    return in(vk, vk_page_up, vk_down) || vk == vk_insert || vk == vk_delete || in(vk, vk_f1, vk_f12);
}

// Keys of the main block and the keypad, which have extended codes together
// with Ctrl or Alt even where they yield no character.
bool is_typing_key(std::uint16_t vk) {
    return in(vk, vk_0, vk_9) || in(vk, vk_a, vk_z) || in(vk, vk_numpad_0, vk_divide) || in(vk, vk_oem_1, vk_oem_3) ||
           in(vk, vk_oem_4, vk_oem_8) || vk == vk_oem_102 || vk == vk_backspace || vk == vk_tab || vk == vk_enter ||
           vk == vk_escape || vk == vk_space;
}

}  // namespace

bool ends_key_wait(const console_record& record) {
    if (!record.is_key_event || !record.key_down) return false;
    const std::uint16_t vk = record.virtual_key;
    if (is_modifier(vk)) return false;
    // Esc yields a character on Windows, but some consoles report it
    // without one; it is a key press either way.
    if (record.character != 0 || vk == vk_escape || has_extended_code(vk)) return true;
    constexpr std::uint32_t ctrl_or_alt = right_alt_pressed | left_alt_pressed | right_ctrl_pressed | left_ctrl_pressed;
    return (record.control_keys & ctrl_or_alt) != 0 && is_typing_key(vk);
}

bool control_event_ends_key_wait(std::uint32_t event) { return event == ctrl_break_event; }

control_decision decide_control_event(std::uint32_t event, console_phase phase) {
    if (control_event_ends_key_wait(event)) {
        // Woken before the switch, the wait ends as soon as it begins.
        const bool waiting = phase == console_phase::saved || phase == console_phase::switched;
        return {false, waiting, phase, true};
    }
    // The process ends: the mode is put back if the wait switched it, and
    // the wait may not switch it afterwards.
    return {phase == console_phase::switched, false,
            phase == console_phase::given_back ? console_phase::given_back : console_phase::ending, false};
}

bool may_switch_mode(console_phase phase) { return phase == console_phase::saved; }
