#include "qzdata/console.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qz {

namespace {

void write_raw(int fd, const char* bytes, std::size_t count)
{
    while (count > 0) {
        ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

} // namespace

void console_write(const char* bytes, std::size_t count, WithoutTerminal fallback)
{
    int fd;
    do
        fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (fallback == WithoutTerminal::to_standard_error)
            write_raw(STDERR_FILENO, bytes, count);
        return;
    }
    write_raw(fd, bytes, count);
    ::close(fd);
}

} // namespace qz
