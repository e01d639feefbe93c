// The process, its standard handles, the console and the key on Windows.

#include "error.hpp"
#include "system_call_table.hpp"

#include <cstdio>

namespace qz {

using windows::sys;

namespace {

constexpr DWORD STANDARD_HANDLES[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

HANDLE standard_handle(DWORD which)
{
    return sys.GetStdHandle(which);
}

Transfer write_raw(HANDLE handle, const char* bytes, std::size_t count)
{
    Transfer done;
    while (done.count < count) {
        const std::size_t left = count - done.count;
        DWORD part = left < (1u << 30) ? static_cast<DWORD>(left) : (1u << 30);
        DWORD written = 0;
        if (!sys.WriteFile(handle, bytes + done.count, part, &written, nullptr)) {
            done.error = windows::last_error();
            break;
        }
        // None taken is a short write like any other (a pipe without room
        // that does not wait takes none, for as long as its reader waits):
        // the next one takes more, or fails with the system's reason.
        done.count += written;
    }
    return done;
}

// A handle that the process was given but that is no handle of its own
// (closed, or never inherited) could come to name a data file opened later.
bool is_usable(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    ::SetLastError(ERROR_SUCCESS);
    return sys.GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == ERROR_SUCCESS;
}

} // namespace

// No data file can become a standard handle, as on POSIX: a standard
// handle that is missing or not open is put on the null device, and a
// reader of standard output that goes away only makes the writes fail.
PreparedProcess prepare_process()
{
    PreparedProcess prepared;
    for (DWORD which : STANDARD_HANDLES) {
        if (is_usable(standard_handle(which)))
            continue;
        prepared.output_was_closed = prepared.output_was_closed || which == STD_OUTPUT_HANDLE;
        HANDLE null_device =
            sys.CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (null_device == INVALID_HANDLE_VALUE)
            return prepared;
        if (!sys.SetStdHandle(which, null_device)) {
            sys.CloseHandle(null_device);
            return prepared;
        }
    }
    prepared.ready = true;
    return prepared;
}

// A console, and the null device as well: a character device.
bool standard_output_is_terminal()
{
    return sys.GetFileType(standard_handle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

bool standard_output_takes_utf8()
{
    return sys.GetConsoleOutputCP() == CP_UTF8;
}

Transfer write_standard(StandardStream stream, const char* bytes, std::size_t count)
{
    return write_raw(
        standard_handle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
        bytes, count);
}

// The console's screen, opened for each message: redirection of standard
// output or standard error never reaches it. A process without a console
// cannot open it.
Error write_console(const char* bytes, std::size_t count, bool& console)
{
    HANDLE screen =
        sys.CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    console = screen != INVALID_HANDLE_VALUE;
    if (!console)
        return windows::last_error();
    Error error = write_raw(screen, bytes, count).error;
    sys.CloseHandle(screen);
    return error;
}

// The Administrators group counts only where it is enabled in the token,
// that is in an elevated run (or with elevation switched off). Windows
// gives files no user numbers: the owners are security identifiers, which
// the portable rules do not compare, so they follow every link for anyone
// but an administrator, and none for one. A token that cannot be asked may
// be an administrator's, and counts as one: it follows no link and uses no
// file with a second name, where counted as anyone else it would follow
// every link that another user could plant for an administrator's run.
void running_user(RunningUser& user)
{
    user = {};
    alignas(SID) unsigned char administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    BOOL member = FALSE;
    user.privileged =
        !sys.CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) ||
        !sys.CheckTokenMembership(nullptr, administrators, &member) || member;
    user.ids_known = false;
}

// No number names a user here: the rules that weigh another user's rights
// have nothing to weigh.
void account_user(std::uint32_t, RunningUser& user)
{
    user = {};
}

// No number names a user or a group here; the number is all there is to say.
void account_name(Account, std::uint32_t id, char* name, std::size_t capacity)
{
    std::snprintf(name, capacity, "%u", static_cast<unsigned>(id));
}

// ---- the key ------------------------------------------------------------------

namespace {

// The console input's mode before the key was awaited, for the handler of
// Ctrl-Break and of the console's closing, which runs on a thread of its own.
HANDLE console_input = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;
volatile LONG mode_changed = 0;

void restore_mode()
{
    if (::InterlockedExchange(&mode_changed, 0) != 0)
        sys.SetConsoleMode(console_input, saved_mode);
}

// Ctrl-C as the key 3, put into the console's input for the key reader.
void put_ctrl_c()
{
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = TRUE;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = 'C';
    record.Event.KeyEvent.uChar.AsciiChar = 3;
    record.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
    DWORD written = 0;
    sys.WriteConsoleInputA(console_input, &record, 1, &written);
}

// A console that signals Ctrl-C whatever the mode says (Wine's in a Unix
// terminal does) has it typed as the key, as any other console would. Any
// other event restores the mode and takes its course: the process ends.
BOOL WINAPI restore_on_event(DWORD event)
{
    if (event == CTRL_C_EVENT && mode_changed != 0) {
        put_ctrl_c();
        return TRUE;
    }
    restore_mode();
    return FALSE;
}

// Shift, Ctrl, Alt and the lock keys, pressed on the way to a key, are no key of their own.
bool is_modifier(WORD virtual_key)
{
    switch (virtual_key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL: return true;
    default: return false;
    }
}

// The next key pressed: its character in the console's code page, or 0 for
// a key without one. The other events (releases, the mouse, the window's
// size) are passed over.
int read_console_key(HANDLE input)
{
    for (;;) {
        INPUT_RECORD record;
        DWORD got = 0;
        if (!sys.ReadConsoleInputA(input, &record, 1, &got))
            return -1;
        if (got != 1 || record.EventType != KEY_EVENT)
            continue;
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        if (!key.bKeyDown || is_modifier(key.wVirtualKeyCode))
            continue;
        // Escape is the character 27 on every console; Wine's in a Unix
        // terminal reports the key without it.
        if (key.wVirtualKeyCode == VK_ESCAPE && key.uChar.AsciiChar == 0)
            return 27;
        return static_cast<unsigned char>(key.uChar.AsciiChar);
    }
}

int read_one_byte(HANDLE input)
{
    unsigned char byte;
    DWORD got = 0;
    if (sys.ReadFile(input, &byte, 1, &got, nullptr) && got == 1)
        return byte;
    return -1;
}

} // namespace

int read_key()
{
    HANDLE input = standard_handle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!sys.GetConsoleMode(input, &mode))
        return read_one_byte(input);

    // Keys one at a time, not echoed, Ctrl-C as the byte 3; a function key
    // as a key event of its own rather than as an escape sequence.
    console_input = input;
    saved_mode = mode;
    DWORD raw = mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                           ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT |
                                           ENABLE_MOUSE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
    sys.SetConsoleCtrlHandler(restore_on_event, TRUE);
    ::InterlockedExchange(&mode_changed, 1);
    int key = -1;
    if (sys.SetConsoleMode(input, raw)) {
        key = read_console_key(input);
        // What else the key brought, and keys typed ahead, are not answers.
        sys.FlushConsoleInputBuffer(input);
    }
    restore_mode();
    sys.SetConsoleCtrlHandler(restore_on_event, FALSE);
    return key;
}

} // namespace qz
