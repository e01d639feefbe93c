#pragma once

// Data files bear fixed upper-case names. Files copied off a DOS disk may
// arrive in any case, so a file is found under its exact name or else under
// the one entry of the current directory that equals it ignoring ASCII case.

#include "qzdata/platform/platform.hpp"

namespace qz {

struct DataFileName {
    static constexpr int CAPACITY = 16;
    char text[CAPACITY];
};

// The name under which `upper_name` exists in the current directory, or
// `upper_name` itself when no entry (or more than one) matches.
DataFileName find_data_file(const char* upper_name);

// Whether an open or a lookup failed because a privileged run does not use
// the file (see the link rules of platform.hpp).
bool is_link_refusal(const Error& error);

// Throws the Failure for a data file that a privileged run does not use,
// before any file was changed.
[[noreturn]] void refuse_link(const char* name, const Error& error);

} // namespace qz
