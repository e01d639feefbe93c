#pragma once

#include "qzdata/platform/platform.hpp"

#include <cerrno>
#include <cstddef>
#include <sys/types.h>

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

// The loop of a write of `count` bytes: `write(done)` writes what is left
// after the first `done` bytes and returns what write(2) returned. A write
// that takes none is a short write like any other: the next one takes more,
// or fails with the system's reason (ENOSPC, EFBIG). A system that does
// neither, time after time, would hold the run for ever: after
// WRITES_TAKING_NOTHING in a row the transfer stops, stalled.
template <class Write> Transfer writing_all(std::size_t count, Write write)
{
    Transfer done;
    int taking_nothing = 0;
    while (done.count < count) {
        ssize_t written = retrying([&] { return write(done.count); });
        if (written < 0) {
            done.error = last_error();
            break;
        }
        taking_nothing = written == 0 ? taking_nothing + 1 : 0;
        if (taking_nothing == WRITES_TAKING_NOTHING) {
            done.stalled = true;
            break;
        }
        done.count += static_cast<std::size_t>(written);
    }
    return done;
}

} // namespace qz::posix
