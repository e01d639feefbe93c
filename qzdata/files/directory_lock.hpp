#pragma once

// One run at a time in a data directory. Two runs that overlap would each
// work from what the other has not finished: one renaming the other's
// half-made booth file over BOOTH.QZ, or both swapping USER.QZ with its
// backup. Every program takes an advisory lock on the directory itself
// before it opens any data file and holds it to the end of the run; a
// program that only looks takes it shared.

#include "qzdata/platform/platform.hpp"

namespace qz {

// Locks the current directory for the rest of the run. Throws a Failure for
// standard error when another run holds the lock or the lock cannot be taken.
void lock_data_directory(LockMode mode);

// Gives the lock back (the end of the process does so too).
void unlock_data_directory();

} // namespace qz
