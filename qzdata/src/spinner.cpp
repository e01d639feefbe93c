/*
 * Backspaces after the caption, and again before the X that precedes the trailer.
 */
#include "qzdata/spinner.hpp"

namespace qz {

void spinner_begin(const char* caption, OutputChannel& out) { out.print("%s%c", caption, BACKSPACE); }

void spinner_end(const char* trailer, OutputChannel& out) { out.print("%cX\n%s", BACKSPACE, trailer); }

} // namespace qz
