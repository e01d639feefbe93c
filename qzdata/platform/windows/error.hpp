#pragma once

#include "qzdata/platform/platform.hpp"

#include <windows.h>

namespace qz::windows {

// The error that a Win32 error code stands for; none for ERROR_SUCCESS.
Error error_from(DWORD code);

// The error of the call that just failed.
Error last_error();

// The error that the status of a native call stands for, as the system
// converts it.
Error error_from_status(LONG status);

} // namespace qz::windows
