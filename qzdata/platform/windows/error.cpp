#include "error.hpp"

#include "system_call_table.hpp"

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

Error error_from(DWORD code)
{
    using Kind = Error::Kind;
    Kind kind = Kind::other;
    switch (code) {
    case ERROR_SUCCESS: return {};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: kind = Kind::not_found; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: kind = Kind::already_exists; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: kind = Kind::no_space; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_READ_ONLY: kind = Kind::read_only; break;
    case ERROR_CANT_ACCESS_FILE: kind = Kind::untrusted_link; break;
    case ERROR_TOO_MANY_LINKS: kind = Kind::several_links; break;
    case ERROR_FILE_INVALID: kind = Kind::changed; break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: kind = Kind::busy; break;
    default: break;
    }
    return {kind, static_cast<long>(code)};
}

Error last_error()
{
    return error_from(::GetLastError());
}

// Opening a directory as a file is refused with "access denied", which is
// what the system says of it.
Error is_directory_error()
{
    return {Error::Kind::is_directory, ERROR_ACCESS_DENIED};
}
Error not_regular_error()
{
    return {Error::Kind::not_regular, ERROR_NOT_SUPPORTED};
}
Error untrusted_link_error()
{
    return error_from(ERROR_CANT_ACCESS_FILE);
}
Error several_links_error()
{
    return error_from(ERROR_TOO_MANY_LINKS);
}
Error changed_error()
{
    return error_from(ERROR_FILE_INVALID);
}

} // namespace windows

} // namespace qz
