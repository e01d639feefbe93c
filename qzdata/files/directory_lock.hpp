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
//
// A program that only looks must also tell what a run that acts would be
// told, and no system says whether an exclusive lock would be granted
// without granting it: so it takes each lock exclusively for an instant,
// gives it back and then takes it shared. It keeps no exclusive lock, and
// stands in the way of a run that acts no longer than its shared lock
// does; another look that starts in that instant finds the directory in
// use, as it would while any run acts there.

#include "qzdata/platform/platform.hpp"
#include "qzdata/problems/finding.hpp"

namespace qz {

class DirectoryLocks {
public:
    static constexpr int MAX_DIRECTORIES = 2;

    // Locks the data directory and, where it is another one, `other` (null:
    // none) for as long as this object holds them. Refused when another run
    // holds one of them or a lock cannot be taken; then none is held. Shared, each directory is
    // first locked exclusively for an instant (see acting_refusal), and only the data directory
    // refuses: `other`, where another run holds it, is left unlocked, and a look reads there as a
    // run that does not lock it does.
    Finding lock(const Directory& data, const Directory* other, LockMode mode);

    // After a shared lock: the refusal that a run taking the same locks
    // exclusively would have met in that instant, of the data directory
    // alone, or with `other` too when `with_other`; the data directory's
    // first.
    Finding acting_refusal(bool with_other) const;

    // Gives the locks back (the end of the process does so too).
    void release();

private:
    File held_[MAX_DIRECTORIES];
    // What an exclusive lock met: of the data directory, and of the other.
    struct Attempt {
        Error error;
        bool held = false; // another run holds it
    };
    Attempt exclusive_data_;
    Attempt exclusive_other_;
};

} // namespace qz
