#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "console.hpp"
#include "key_filter.hpp"

namespace {

console_record fields_of(const INPUT_RECORD& record) {
    console_record fields;
    fields.is_key_event = record.EventType == KEY_EVENT;
    if (fields.is_key_event) {
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        fields.key_down = key.bKeyDown != FALSE;
        fields.virtual_key = key.wVirtualKeyCode;
        fields.character = static_cast<std::uint16_t>(key.uChar.UnicodeChar);
        fields.control_keys = key.dwControlKeyState;
    }
    return fields;
}

// Set when a Ctrl+Break (or a Ctrl+C sent as a signal) arrives during the
// wait. The system runs the control handler on a thread of its own, and the
// handler has no argument to carry it, so it lives here.
HANDLE g_control_event = nullptr;

// All it does is wake the key wait, which then ends as on any key; the
// event is never closed, so the handler can never reach a closed handle.
BOOL WINAPI end_wait_on_control(DWORD event) {
    if (!control_event_ends_key_wait(event)) return FALSE;  // the default handling: the process ends
    SetEvent(g_control_event);
    return TRUE;
}

// Reads records until one is a key press, or the control handler sets its
// event, or the console fails.
void read_until_key(HANDLE console, bool handled) {
    for (;;) {
        if (handled) {
            const HANDLE waits[] = {console, g_control_event};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return;
        }
        INPUT_RECORD record;
        DWORD read = 0;
        if (!ReadConsoleInputW(console, &record, 1, &read) || read != 1) return;
        if (ends_key_wait(fields_of(record))) return;
    }
}

}  // namespace

void prepare_standard_streams() {
    // Bytes as they come: a 0x1A byte must not end the input, and a CR is
    // removed only directly before an LF, by read_line itself.
    _setmode(_fileno(stdin), _O_BINARY);
}

void wait_for_key() {
    // The console keyboard itself, not standard input, which may be redirected.
    const HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    DWORD saved_mode = 0;
    if (!GetConsoleMode(console, &saved_mode)) {
        CloseHandle(console);
        return;
    }
    // Ctrl+Break stays a signal whatever the mode; taken as a key, it ends
    // the wait with the mode restored. Without the handler it would end the
    // process with the console left in mode 0.
    if (g_control_event == nullptr) g_control_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const bool handled = g_control_event != nullptr && SetConsoleCtrlHandler(end_wait_on_control, TRUE);
    // Mode 0: no line input, no echo, and no processed input, so Ctrl+C
    // arrives as a key like any other instead of stopping the program.
    SetConsoleMode(console, 0);
    read_until_key(console, handled);
    SetConsoleMode(console, saved_mode);
    if (handled) SetConsoleCtrlHandler(end_wait_on_control, FALSE);
    CloseHandle(console);
}
