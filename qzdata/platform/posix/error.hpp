#pragma once

#include "qzdata/platform/platform.hpp"

namespace qz::posix {

// The error that an errno value stands for.
Error error_from(int errno_value);

// The error of the call that just failed.
Error last_error();

} // namespace qz::posix
