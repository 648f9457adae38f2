#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "console.hpp"
#include "console_records.hpp"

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

// The key filter's copies of the console's constants, held to <windows.h>.
static_assert(right_alt_pressed == RIGHT_ALT_PRESSED && left_alt_pressed == LEFT_ALT_PRESSED &&
              right_ctrl_pressed == RIGHT_CTRL_PRESSED && left_ctrl_pressed == LEFT_CTRL_PRESSED &&
              shift_pressed == SHIFT_PRESSED);
static_assert(ctrl_c_event == CTRL_C_EVENT && ctrl_break_event == CTRL_BREAK_EVENT &&
              ctrl_close_event == CTRL_CLOSE_EVENT && ctrl_logoff_event == CTRL_LOGOFF_EVENT &&
              ctrl_shutdown_event == CTRL_SHUTDOWN_EVENT);

// What the control handler needs during the wait. The system runs it on a
// thread of its own, and it has no argument to carry them, so they live
// here: the event that wakes the wait on Ctrl+Break, and the console with
// the mode to put back before any other event ends the process. The lock
// orders every change of mode between the two threads; the event is never
// closed.
SRWLOCK g_console_lock = SRWLOCK_INIT;
console_phase g_phase = console_phase::saved;
HANDLE g_control_event = nullptr;
HANDLE g_console = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;

// Ctrl+Break wakes the key wait, which then ends as on any key. Any other
// event keeps its default handling, which ends the process, as a SIGINT sent
// by another process does on POSIX: the console's mode is restored first,
// and the lock stays held, so the wait cannot switch the mode again before
// the process ends.
BOOL WINAPI end_wait_on_control(DWORD event) {
    AcquireSRWLockExclusive(&g_console_lock);
    const control_decision decision = decide_control_event(event, g_phase);
    if (decision.restore_mode) SetConsoleMode(g_console, g_saved_mode);
    if (decision.wake_wait) SetEvent(g_control_event);
    g_phase = decision.next;
    if (!decision.handled) return FALSE;
    ReleaseSRWLockExclusive(&g_console_lock);
    return TRUE;
}
// Reads records until one is a key press (true), or the control handler
// sets its event, or the console fails.
bool read_until_key(HANDLE console, bool handled) {
    for (;;) {
        if (handled) {
            const HANDLE waits[] = {console, g_control_event};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return false;
        }
        INPUT_RECORD record;
        DWORD read = 0;
        if (!ReadConsoleInputW(console, &record, 1, &read) || read != 1) return false;
        if (ends_key_wait(fields_of(record))) return true;
    }
}

}  // namespace

caller_settings prepare_standard_streams() {
    // Bytes as they come: a 0x1A byte must not end the input, and a CR is
    // removed only directly before an LF, by read_line itself.
    _setmode(_fileno(stdin), _O_BINARY);
    return {};
}

bool output_is_console() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
}

void wait_for_key(const caller_settings& /*caller*/) {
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
    // process with the console left in mode 0. The handler is in place
    // before the switch, and the switch is made under the lock, so an event
    // at any moment finds the mode it must put back.
    AcquireSRWLockExclusive(&g_console_lock);
    g_console = console;
    g_saved_mode = saved_mode;
    g_phase = console_phase::saved;
    ReleaseSRWLockExclusive(&g_console_lock);
    if (g_control_event == nullptr) g_control_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const bool handled = g_control_event != nullptr && SetConsoleCtrlHandler(end_wait_on_control, TRUE);
    // Mode 0: no line input, no echo, and no processed input, so a typed
    // Ctrl+C arrives as a key like any other instead of stopping the program.
    AcquireSRWLockExclusive(&g_console_lock);
    const bool waiting = may_switch_mode(g_phase);
    if (waiting) {
        SetConsoleMode(console, 0);
        g_phase = console_phase::switched;
    }
    ReleaseSRWLockExclusive(&g_console_lock);
    // The rest of a paste, or keys typed with the one read, would otherwise
    // reach whatever reads the console next, a shell among them.
    if (waiting && read_until_key(console, handled)) FlushConsoleInputBuffer(console);
    // Given back under the lock: a handler that runs from now on leaves the
    // console alone, so it never meets the handle closed below.
    AcquireSRWLockExclusive(&g_console_lock);
    SetConsoleMode(console, saved_mode);
    g_phase = console_phase::given_back;
    g_console = INVALID_HANDLE_VALUE;
    ReleaseSRWLockExclusive(&g_console_lock);
    if (handled) SetConsoleCtrlHandler(end_wait_on_control, FALSE);
    CloseHandle(console);
}
