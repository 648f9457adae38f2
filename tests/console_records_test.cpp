#include "dialogue/console_records.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

console_record press(std::uint16_t vk, std::uint16_t character = 0, std::uint32_t control = 0) {
    return {true, true, vk, character, control};
}

TEST(ConsoleRecords, DecidesEachConsoleRecord) {
    const std::uint32_t alt = left_alt_pressed, ctrl = left_ctrl_pressed, altgr = right_alt_pressed | left_ctrl_pressed;
    const struct {
        const char* name;
        console_record record;
        bool ends;
    } cases[] = {
        {"letter", press('A', 'a'), true},
        {"shifted letter", press('A', 'A', shift_pressed), true},
        {"digit", press('5', '5'), true},
        {"Enter", press(0x0d, '\r'), true},
        {"Escape", press(0x1b, 0x1b), true},
        {"Escape reported without a character", press(0x1b), true},
        {"space", press(0x20, ' '), true},
        {"Ctrl+C", press('C', 3, ctrl), true},
        {"AltGr+E gives a euro sign", press('E', 0x20ac, altgr), true},
        {"non-ASCII character", press(0xde, 0xe4), true},
        {"Up", press(0x26), true},
        {"Home", press(0x24), true},
        {"Page Down", press(0x22), true},
        {"Page Up, first of the keys with a code", press(0x21), true},
        {"Down, last of them", press(0x28), true},
        {"Select, just past Down: neither", press(0x29), false},
        {"Print Screen, just before Insert: neither", press(0x2c), false},
        {"Help, just past Delete: neither", press(0x2f), false},
        {"Insert", press(0x2d), true},
        {"Delete", press(0x2e), true},
        {"F1", press(0x70), true},
        {"F12", press(0x7b), true},
        {"Shift+F5", press(0x74, 0, shift_pressed), true},
        {"Ctrl+Left", press(0x25, 0, ctrl), true},
        {"Alt+F4", press(0x73, 0, alt), true},
        {"Alt+X without a character", press('X', 0, alt), true},
        {"Ctrl+2", press('2', 0, ctrl), true},
        {"right Ctrl+2", press('2', 0, right_ctrl_pressed), true},
        {"Ctrl+; (a punctuation key without a character)", press(0xba, 0, ctrl), true},
        {"right Ctrl+; (a punctuation key without a character)", press(0xba, 0, right_ctrl_pressed), true},
        // Both ends of every range of typing keys, with either Ctrl and no
        // character, and the codes just outside, which are no typing keys.
        {"Ctrl+Help, just before 0", press(0x2f, 0, ctrl), false},
        {"Ctrl+0", press('0', 0, ctrl), true},
        {"right Ctrl+9", press('9', 0, right_ctrl_pressed), true},
        {"Ctrl with 0x3a, just past 9", press(0x3a, 0, ctrl), false},
        {"Ctrl with 0x40, just before A", press(0x40, 0, ctrl), false},
        {"right Ctrl+A", press('A', 0, right_ctrl_pressed), true},
        {"Ctrl+Z", press('Z', 0, ctrl), true},
        {"Ctrl+Sleep, just before keypad 0", press(0x5f, 0, ctrl), false},
        {"Ctrl+keypad 0", press(0x60, 0, ctrl), true},
        {"right Ctrl+keypad /", press(0x6f, 0, right_ctrl_pressed), true},
        {"Ctrl with 0xb9, just before OEM 1", press(0xb9, 0, ctrl), false},
        {"Ctrl+` (OEM 3, last of OEM 1 to 3)", press(0xc0, 0, ctrl), true},
        {"right Ctrl+` (OEM 3)", press(0xc0, 0, right_ctrl_pressed), true},
        {"Ctrl with 0xc1, just past OEM 3", press(0xc1, 0, ctrl), false},
        {"Ctrl with 0xda, just before OEM 4", press(0xda, 0, ctrl), false},
        {"Ctrl+[ (OEM 4)", press(0xdb, 0, ctrl), true},
        {"right Ctrl+[ (OEM 4)", press(0xdb, 0, right_ctrl_pressed), true},
        {"Ctrl+' (OEM 7)", press(0xde, 0, ctrl), true},
        {"Ctrl with OEM 8, last of OEM 4 to 8", press(0xdf, 0, ctrl), true},
        {"right Ctrl with OEM 8", press(0xdf, 0, right_ctrl_pressed), true},
        {"Ctrl with 0xe0, just past OEM 8", press(0xe0, 0, ctrl), false},
        {"Ctrl with OEM 102", press(0xe2, 0, ctrl), true},
        {"Ctrl with 0xe1, just before OEM 102", press(0xe1, 0, ctrl), false},
        {"Ctrl with 0xe3, just past OEM 102", press(0xe3, 0, ctrl), false},
        {"Ctrl+Pause: neither a typing key nor one with a code", press(0x13, 0, ctrl), false},
        {"Ctrl+Applications key: neither", press(0x5d, 0, ctrl), false},
        {"right Ctrl+F13: neither", press(0x7c, 0, right_ctrl_pressed), false},
        {"Ctrl+Tab", press(0x09, 0, ctrl), true},
        {"Alt+Enter", press(0x0d, 0, alt), true},
        {"keypad 7 with Alt", press(0x67, 0, alt), true},
        {"letter released", {true, false, 'A', 'a', 0}, false},
        {"Up released", {true, false, 0x26, 0, 0}, false},
        {"Shift alone", press(0x10, 0, shift_pressed), false},
        {"Ctrl alone", press(0x11, 0, ctrl), false},
        {"Alt alone", press(0x12, 0, alt), false},
        {"right Alt alone", press(0xa5, 0, right_alt_pressed), false},
        {"Caps Lock", press(0x14), false},
        {"Num Lock", press(0x90), false},
        {"Scroll Lock", press(0x91), false},
        {"Windows key", press(0x5b), false},
        {"Ctrl+Shift alone", press(0x10, 0, ctrl | shift_pressed), false},
        {"F13 has no code", press(0x7c), false},
        {"Pause has no code", press(0x13), false},
        {"letter without a character or modifier", press('A'), false},
        {"mouse, focus, size or menu event", {false, true, 'A', 'a', 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ends_key_wait(c.record), c.ends) << c.name;
}

// A Ctrl+C sent by another process ends the program, as a SIGINT sent on
// POSIX does; a typed one is a key record, not an event.
TEST(ConsoleRecords, TakesCtrlBreakAsAKeyAndLeavesCtrlCAndTheConsoleClosingAlone) {
    EXPECT_TRUE(control_event_ends_key_wait(ctrl_break_event));
    for (const std::uint32_t event :
         {ctrl_c_event, ctrl_close_event, ctrl_logoff_event, ctrl_shutdown_event, 3U, 4U, 7U})
        EXPECT_FALSE(control_event_ends_key_wait(event)) << event;
}

// The control handler against each phase of the wait: it puts the mode back
// only while the wait has the console switched, leaves a console that the
// wait gave back (and closed) alone, and once it has begun to end the
// process the wait never switches the mode again.
TEST(ConsoleRecords, ControlEventsTouchTheConsoleOnlyWhileTheWaitHasItSwitched) {
    constexpr console_phase saved = console_phase::saved, switched = console_phase::switched,
                            given_back = console_phase::given_back, ending = console_phase::ending;
    const struct {
        const char* name;
        std::uint32_t event;
        console_phase phase;
        control_decision expected;
    } cases[] = {
        {"Ctrl+C event before the switch", ctrl_c_event, saved, {false, false, ending, false}},
        {"Ctrl+C event during the wait", ctrl_c_event, switched, {true, false, ending, false}},
        {"Ctrl+C event after the wait", ctrl_c_event, given_back, {false, false, given_back, false}},
        {"a second event while ending", ctrl_c_event, ending, {false, false, ending, false}},
        {"console closing before the switch", ctrl_close_event, saved, {false, false, ending, false}},
        {"console closing during the wait", ctrl_close_event, switched, {true, false, ending, false}},
        {"logoff during the wait", ctrl_logoff_event, switched, {true, false, ending, false}},
        {"shutdown after the wait", ctrl_shutdown_event, given_back, {false, false, given_back, false}},
        {"Ctrl+Break before the switch", ctrl_break_event, saved, {false, true, saved, true}},
        {"Ctrl+Break during the wait", ctrl_break_event, switched, {false, true, switched, true}},
        {"Ctrl+Break after the wait", ctrl_break_event, given_back, {false, false, given_back, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const control_decision d = decide_control_event(c.event, c.phase);
        EXPECT_EQ(d.restore_mode, c.expected.restore_mode);
        EXPECT_EQ(d.wake_wait, c.expected.wake_wait);
        EXPECT_EQ(d.next, c.expected.next);
        EXPECT_EQ(d.handled, c.expected.handled);
    }
    EXPECT_TRUE(may_switch_mode(saved));
    for (const console_phase phase : {switched, given_back, ending}) EXPECT_FALSE(may_switch_mode(phase));
}

}  // namespace

// The terminal's key wait acts on what its signal handlers recorded: it
// gives the terminal back only where it switched it and still has it in the
