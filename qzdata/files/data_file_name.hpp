#pragma once

// The files layer: the safe file operations, how the programs find,
// resolve, check, lock, replace and remove the data files and walk their
// records. It uses the layers below it: the formats, the output's block
// buffer (for a file's new contents), the problem table and the platform
// seam; it reports what it finds as findings and writes no words.
//
// Data files bear fixed upper-case names. Files copied off a DOS disk may
// arrive in any case, so a file is found under its exact name or else under
// the one entry of the data directory that equals it ignoring ASCII case.

#include "qzdata/platform/platform.hpp"

namespace qz {

struct DataFileName {
    static constexpr int CAPACITY = 16;
    char text[CAPACITY];
};

// The name under which `upper_name` exists in `directory`, or `upper_name`
// itself when no entry (or more than one) matches.
DataFileName find_data_file(const Directory& directory, const char* upper_name);

// A data file's name as a run finds it, once, with what describe said of
// that entry then (a link at its end not followed): the checks and the
// passes take both from here rather than ask the system again.
struct DataFileLook {
    bool looked = false; // false until the run has looked
    DataFileName name{};
    Error error; // of the look: not_found where no entry bears the name
    EntryInfo info;
};

// `upper_name` found in `directory` as find_data_file finds it, and described.
DataFileLook look_up_data_file(const Directory& directory, const char* upper_name);

// Whether two names are the same but for the case of ASCII letters.
bool equal_ignoring_case(const char* a, const char* b);

} // namespace qz
