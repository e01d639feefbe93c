#pragma once

#include <string>

// Small data files on which each program has something to change: booths
// with stale tallies, release 1.4 records with votes past their booth's
// choices, and release 1.3 records for the conversion.
namespace sample {

extern const std::string BOOTHS;
extern const std::string USERS;
extern const std::string OLD_USERS;

} // namespace sample
