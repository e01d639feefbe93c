#pragma once

#include "qzdata/output/failure.hpp"

namespace qz {

// Writes the failure's message on its channel and returns the exit status 1.
// A message for standard error starts on a line of its own when a spinner
// line is still open on standard output.
int report(const Failure& failure);

} // namespace qz
