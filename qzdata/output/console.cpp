#include "qzdata/output/console.hpp"

#include "qzdata/platform/platform.hpp"

namespace qz {

void console_write(const char* bytes, std::size_t count, WithoutTerminal fallback)
{
    // A failed write to the console is not reported: the message went
    // where the operator looks, as far as the console took it.
    bool console = false;
    (void)write_console(bytes, count, console);
    if (!console && fallback == WithoutTerminal::to_standard_error)
        (void)write_standard(StandardStream::error, bytes, count);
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
    // 0x9B puts "M-", becomes 0x1B and ends as "M-^[", filling all four bytes; 0x87 gives "M-^G",
    // since the cursor exception needs `used` at 0.
    if ((key < 0x20 && !(moves_cursor && used == 0)) || key == 0x7F) {
        echo[used++] = '^';
        echo[used++] = static_cast<char>(key ^ 0x40);
    } else {
        echo[used++] = static_cast<char>(key);
    }
    return used;
}

} // namespace qz
