#pragma once

#include <cstdint>

// Which Windows console input records and control events end the key wait,
// apart from the console calls, so it can be tested on any platform.

// The fields of one Windows console input record that decide whether it ends
// the key wait, with the console's own values, so the decision can be tested
// on any platform.
struct console_record {
    bool is_key_event = false;
    bool key_down = false;
    std::uint16_t virtual_key = 0;
    std::uint16_t character = 0;  // the UTF-16 unit the key yields, 0 if none
    std::uint32_t control_keys = 0;
};

// Control-key state bits, as the console reports them.
inline constexpr std::uint32_t right_alt_pressed = 0x0001;
inline constexpr std::uint32_t left_alt_pressed = 0x0002;
inline constexpr std::uint32_t right_ctrl_pressed = 0x0004;
inline constexpr std::uint32_t left_ctrl_pressed = 0x0008;
inline constexpr std::uint32_t shift_pressed = 0x0010;

// True for the press (not the release) of a key that yields a character, or
// of a key or combination reported with a two-byte extended code: cursor and
// editing keys, F1 to F12, Esc, and Ctrl or Alt with a typing key. Modifier and
// lock keys alone, and every event that is not a key, are skipped.
bool ends_key_wait(const console_record& record);

// The console's control events, as Windows numbers them.
inline constexpr std::uint32_t ctrl_c_event = 0;
inline constexpr std::uint32_t ctrl_break_event = 1;
inline constexpr std::uint32_t ctrl_close_event = 2;
inline constexpr std::uint32_t ctrl_logoff_event = 5;
inline constexpr std::uint32_t ctrl_shutdown_event = 6;

// True for a control event that the key wait takes as a key press:
// Ctrl+Break, which the console raises as a signal even with its input
// processing off. A Ctrl+C typed during the wait is a key record, so a
// CTRL_C_EVENT comes only from another process; it, like closing the
// console, logging off and shutting down, keeps its default handling, which
// ends the process, with the console's mode restored first.
bool control_event_ends_key_wait(std::uint32_t event);

// Where the Windows console's key wait stands, as its thread and the control
// handler (which the system runs on a thread of its own) see it under one
// lock: the console still in its saved mode, switched to mode 0, given back
// at the end of the wait, or given back by the handler for an event that
// ends the process, after which the wait never touches the console again.
enum class console_phase : std::uint8_t { saved, switched, given_back, ending };

// What the control handler does for `event` in `phase`: whether it puts the
// saved mode back, whether it wakes the wait, the phase it leaves, and
// whether it takes the event itself (true) or leaves it to the default
// handling, which ends the process. It touches the console only while the
// wait has it switched, never after the wait has given it back and closed it.
struct control_decision {
    bool restore_mode = false;
    bool wake_wait = false;
    console_phase next = console_phase::saved;
    bool handled = false;
};
control_decision decide_control_event(std::uint32_t event, console_phase phase);

// True when the wait may switch the console to mode 0: only from the saved
// mode, never once the handler has begun to end the process.
bool may_switch_mode(console_phase phase);
