#pragma once

#include <cstddef>
#include <cstdint>

// What decides when the key wait ends, apart from the console calls, so it
// can be tested on any platform: for a terminal, which bytes make up one key;
// for the Windows console, which input records are a key press.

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

// What the terminal's key wait does about the signals its handlers recorded
// since it last looked. The handlers only record; the wait itself gives the
// terminal back, stops, ends or takes the terminal again, so no handler ever
// interrupts another half-way or changes the terminal from the background.
struct recorded_signals {
    int ending = 0;        // the first signal recorded that ends the program, 0 if none
    bool stop = false;     // a stop asked for from outside (SIGTSTP)
    bool resumed = false;  // continued after a stop of any kind, SIGSTOP's among them
};
struct wait_step {
    bool give_back = false;  // put the mode the wait found back first
    int end_by = 0;          // then end the program by this signal
    bool stop = false;       // or stop, and look again once continued
    bool take = false;       // or switch the terminal to the key mode (again)
};
// `taken`: the wait has switched the terminal and not given it back since;
// `in_foreground`: the program's process group has the terminal now. The
// terminal is given back only by a program in the foreground: in the
// background it is the shell's, whatever mode the shell set.
wait_step next_wait_step(const recorded_signals& signals, bool taken, bool in_foreground);
