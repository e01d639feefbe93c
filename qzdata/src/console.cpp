/*
 * Puts text on the controlling terminal itself, so that redirected standard streams do not swallow
 * it, and works out the characters that show a typed key. Without a terminal the text goes to
 * standard error or is dropped, as the caller chose. Write errors are not reported.
 */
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

std::size_t key_echo(unsigned char key, char (&echo)[KEY_ECHO_SIZE])
{
    std::size_t used = 0;
    if (key >= 0x80 && key < 0xA0) { // the 8-bit controls
        echo[used++] = 'M';
        echo[used++] = '-';
        key = static_cast<unsigned char>(key - 0x80);
    }
    bool moves_cursor = key == 7 || key == 8 || key == 10 || key == 13;
    // 0x83 becomes "M-^C". 0x8A becomes "M-^J", while a plain 10 passes through unchanged, because
    // cursor movers stay raw only without the prefix.
    if ((key < 0x20 && !(moves_cursor && used == 0)) || key == 0x7F) {
        echo[used++] = '^';
        echo[used++] = static_cast<char>(key ^ 0x40);
    } else {
        echo[used++] = static_cast<char>(key);
    }
    return used;
}

} // namespace qz
