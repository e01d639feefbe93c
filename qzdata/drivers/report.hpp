#pragma once

#include "qzdata/problems/finding.hpp"

namespace qz {

// Writes the finding's words on its problem's channel. A message for
// standard error starts on a line of its own when a spinner line is still
// open on standard output. Standard output is flushed after it.
void tell(const Finding& found);

// Where a run tells a notice and goes on: `tell`, or a test's own.
using Notify = void (*)(const Finding& notice);

// Tells the finding that stopped a run; the exit status 1.
int report(const Finding& found);

} // namespace qz
