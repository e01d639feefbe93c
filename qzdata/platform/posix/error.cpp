#include "error.hpp"

#include <cerrno>
#include <cstring>

namespace qz {

const char* Error::text() const
{
    if (kind_ == Kind::none)
        return "no error";
    return std::strerror(static_cast<int>(code_));
}

namespace posix {

Error error_from(int errno_value)
{
    using Kind = Error::Kind;
    Kind kind = Kind::other;
    switch (errno_value) {
    case 0: return {};
    case ENOENT: kind = Kind::not_found; break;
    case EEXIST: kind = Kind::already_exists; break;
    case ENOSPC:
    case EDQUOT: kind = Kind::no_space; break;
    case EACCES:
    case EPERM:
    case EROFS: kind = Kind::read_only; break;
    case EISDIR: kind = Kind::is_directory; break;
    case ENODEV: kind = Kind::not_regular; break;
    case ESTALE: kind = Kind::changed; break;
    case EWOULDBLOCK: kind = Kind::busy; break;
    default: break;
    }
    return {kind, errno_value};
}

Error last_error()
{
    return error_from(errno);
}

} // namespace posix

} // namespace qz
