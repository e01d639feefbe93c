#pragma once

#include "qzdata/platform/platform.hpp"

#include <cerrno>

namespace qz::posix {

// The error that the system's errno value stands for; none for 0.
Error error_from(int errno_value);

// The error of the call that just failed.
inline Error last_error()
{
    return error_from(errno);
}

// The one retry of a call that a signal interrupted before it did anything:
// `call` returns a negative value and sets errno when it fails.
template <class Call> auto retrying(Call call)
{
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR))
            return result;
    }
}

} // namespace qz::posix
