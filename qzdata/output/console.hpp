#pragma once

#include <cstddef>

// The direct console: raw bytes straight onto the operator's screen,
// bypassing standard output and standard error, so that no redirection
// captures them. No line-end translation takes place.

namespace qz {

// What becomes of console text when the process has no terminal.
enum class WithoutTerminal {
    to_standard_error, // a message must never be lost
    drop,              // an echo means nothing without a screen
};

void console_write(const char* bytes, std::size_t count, WithoutTerminal fallback);

// The echo of a key as it is written to the console. A byte that a terminal
// would take as a control (ESC would swallow the next character written)
// is shown as "^[" or "M-^[", as cat -v shows it; printable bytes and the
// four controls that move the cursor or sound the bell (BEL, BS, LF, CR) go
// out as they are. Returns the number of bytes placed in `echo`.
inline constexpr std::size_t KEY_ECHO_SIZE = 4;
std::size_t key_echo(unsigned char key, char (&echo)[KEY_ECHO_SIZE]);

} // namespace qz
