#pragma once

#include "qzdata/platform/platform.hpp"

#include <windows.h>

namespace qz::windows {

// The error that a Win32 error code stands for.
Error error_from(DWORD code);

// The error of the call that just failed.
Error last_error();

// The errors this layer finds itself, each with the system's code closest
// to it, for the text.
Error is_directory_error();
Error not_regular_error();
Error untrusted_link_error();
Error several_links_error();
Error changed_error();

} // namespace qz::windows
