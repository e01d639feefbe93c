#pragma once

// One key from standard input, read the moment it is typed: no echo, no line
// editing, no Enter, Ctrl-C as the byte 3. A key that sends several bytes
// (a function or cursor key) yields its first byte and the rest is discarded.
// The terminal's mode is restored before this returns, and also if a signal
// ends the program meanwhile. Returns the byte, or -1 when the input has ended.

namespace qz {

int read_key();

} // namespace qz
