#include "error.hpp"

#include "system_call_table.hpp"

#include "qzdata/platform/system_handle.hpp"

#include <cstdio>

namespace qz {

// The system's message in English where it has one, in ASCII, without the
// line end and the full stop that end it: the messages put it in parentheses.
const char* Error::text() const
{
    static char text[256];
    if (kind_ == Kind::none)
        return "no error";
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD code = static_cast<DWORD>(code_);
    DWORD length = windows::sys.FormatMessageA(
        flags, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text);
    if (length == 0)
        length = windows::sys.FormatMessageA(flags, code, 0, text, sizeof text);
    if (length == 0 || length >= sizeof text) {
        std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(code));
        return text;
    }
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        --length;
    text[length] = '\0';
    for (DWORD i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80 || text[i] == '\r' || text[i] == '\n')
            text[i] = static_cast<unsigned char>(text[i]) >= 0x80 ? '?' : ' ';
    return text;
}

namespace windows {

namespace {

// The system's code for a full quota, which mingw-w64's headers lack.
constexpr DWORD DISK_QUOTA_EXCEEDED = 1295;

} // namespace

Error error_from(DWORD code)
{
    using Kind = Error::Kind;
    Kind kind = Kind::other;
    switch (code) {
    case ERROR_SUCCESS: return {};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME: kind = Kind::not_found; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: kind = Kind::already_exists; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case DISK_QUOTA_EXCEEDED: kind = Kind::no_space; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NOT_ALL_ASSIGNED: // a privilege that the token does not hold
    case ERROR_INVALID_OWNER: kind = Kind::denied; break;
    case ERROR_WRITE_PROTECT: kind = Kind::read_only_mount; break;
    case ERROR_CANT_RESOLVE_FILENAME: kind = Kind::link_loop; break; // a loop of reparse points
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_DELETE_PENDING: kind = Kind::busy; break;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED: kind = Kind::not_supported; break;
    default: break;
    }
    return SystemError::make(kind, static_cast<long>(code));
}

Error last_error()
{
    return error_from(::GetLastError());
}

Error error_from_status(LONG status)
{
    return error_from(sys.RtlNtStatusToDosError(status));
}

} // namespace windows

} // namespace qz
