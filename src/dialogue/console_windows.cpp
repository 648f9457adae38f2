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
    // Mode 0: no line input, no echo, and no processed input, so Ctrl+C
    // arrives as a key like any other instead of stopping the program.
    SetConsoleMode(console, 0);
    for (;;) {
        INPUT_RECORD record;
        DWORD read = 0;
        if (!ReadConsoleInputW(console, &record, 1, &read) || read != 1) break;
        if (ends_key_wait(fields_of(record))) break;
    }
    SetConsoleMode(console, saved_mode);
    CloseHandle(console);
}
