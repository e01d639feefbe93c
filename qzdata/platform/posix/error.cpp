/*
 * Sorts errno values into the portable kinds that callers act on, keeping the number itself so
 * that the system's words can be looked up later.
 */
#include "error.hpp"

#include "qzdata/platform/system_handle.hpp"

#include <cstring>

namespace qz {

// Made only from a number the system gave, which strerror names.
const char* Error::text() const
{
    // A later strerror call may overwrite these words.
    return std::strerror(static_cast<int>(code_));
}

namespace posix {

Error error_from(int errno_value)
{
    using Kind = Error::Kind;
    Kind kind = Kind::other;
    switch (errno_value) {
    // list_directory relies on this: errno still 0 after the last entry means no error.
    case 0: return {};
    case ENOENT: kind = Kind::not_found; break;
    case EEXIST: kind = Kind::already_exists; break;
    case ENOSPC:
    case EDQUOT: kind = Kind::no_space; break;
    case EACCES:
    case EPERM: kind = Kind::denied; break;
    case EROFS: kind = Kind::read_only_mount; break;
    case EISDIR: kind = Kind::is_directory; break;
    case ELOOP: kind = Kind::link_loop; break;
    case EWOULDBLOCK: kind = Kind::busy; break;
    case ENOSYS:
    // ENOTSUP is the same number on Linux, so a case of its own would not compile.
    case EOPNOTSUPP: kind = Kind::not_supported; break;
    default: break;
    }
    return SystemError::make(kind, errno_value);
}

} // namespace posix

} // namespace qz
