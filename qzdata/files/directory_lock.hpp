#pragma once

// One run at a time in the directories a run writes in. Two runs that
// overlap would each work from what the other has not finished: one
// renaming the other's half-made booth file over BOOTH.QZ, or both swapping
// USER.QZ with its backup. Every program takes an advisory lock on each
// directory in which it makes, removes or renames a file (the data
// directory, and the directory that BOOTH.QZ really lies in where that is
// another one) before it opens any data file, and holds them to the end of
// the run; a program that only looks takes them shared. The locks are taken
// in the order of the directories' identities, so that two runs never hold
// one each of the same two, and a run that finds one taken refuses at once.

#include "qzdata/output/failure.hpp"
#include "qzdata/platform/platform.hpp"

namespace qz {

class DirectoryLocks {
public:
    static constexpr int MAX_DIRECTORIES = 2;

    // Locks the data directory and, where it is another one, `other` (null:
    // none) for as long as this object holds them. Refused, saying no file
    // was changed, when another run holds one of them or a lock cannot be
    // taken; then none is held.
    Verdict lock(const Directory& data, const Directory* other, LockMode mode);

    // Gives the locks back (the end of the process does so too).
    void release();

private:
    File held_[MAX_DIRECTORIES];
};

} // namespace qz
