#pragma once

#include "qzdata/platform/platform.hpp"

#include <windows.h>

namespace qz::windows {

// The error that a Win32 error code stands for; none for ERROR_SUCCESS.
Error error_from(DWORD code);

// The error of the call that just failed.
Error last_error();

// A directory opened as a file: the system refuses it with "access denied",
// which is what it says of it, but the programs must tell it apart.
Error is_directory_error();

} // namespace qz::windows
