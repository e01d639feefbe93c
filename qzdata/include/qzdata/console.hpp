#pragma once

#include <cstddef>

// The direct console: raw bytes straight onto the operator's terminal
// (/dev/tty), bypassing standard output and standard error, so that no
// redirection captures them. No line-end translation takes place.

namespace qz {

// What becomes of console text when the process has no terminal.
enum class WithoutTerminal {
    to_standard_error, // a message must never be lost
    drop,              // an echo means nothing without a screen
};

void console_write(const char* bytes, std::size_t count, WithoutTerminal fallback);

} // namespace qz
