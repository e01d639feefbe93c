#pragma once

#include "qzdata/files/file_rules.hpp"
#include "qzdata/platform/platform.hpp"
#include "qzdata/problems/finding.hpp"

// A file that a run makes beside a data file, writes, and then either
// renames into place or removes. Both programs follow one rule for a file
// of that name found there already, left by a run that was killed:
//   - a regular file with a write permission bit, a symbolic link or another
//     kind of entry with a write bit is removed and the file made anew
//     (never following the link);
//   - a read-only entry is kept, and the run refuses;
//   - a directory is kept, and the run refuses;
//   - so is an entry that the system would not let this run remove (marked
//     immutable or append-only, another user's in a directory whose entries
//     only their owners remove, or one whose removal the system refuses this
//     user), and one that is another name of a data file of the run.
// A stale file is removed only once every check of the run has passed, as
// the first change the run makes. Only the file this run created is ever
// removed afterwards: a name that has come to hold another file meanwhile is
// left alone.

namespace qz {

// What a stale file that the rule keeps, and a failure to make the file,
// are in the words of one program: each member the problem that case is.
struct TemporaryProblems {
    ProblemCode read_only;
    ProblemCode directory;
    ProblemCode marked; // immutable or append-only: the system removes it for nobody
    // Another user's, where only the owners remove entries; where a
    // privileged run acts as the owner of the file beside it, for that owner.
    ProblemCode owners_only;
    ProblemCode owners_only_for_owner;
    ProblemCode not_removable; // the system does not let this user remove it
    ProblemCode data_file;     // another name of a data file of the run
    ProblemCode not_created;
};

// What the rule weighs beside the entry itself: whom the run acts as in the
// directory (none: the user running it), and the files of the run that a
// stale name must not be another name of.
struct StaleRule {
    static constexpr int MAX_DATA_FILES = 3;
    const Actor* actor = nullptr;
    FileIdentity data_files[MAX_DATA_FILES];
    int data_file_count = 0;

    void never_remove(const FileIdentity& file)
    {
        if (data_file_count < MAX_DATA_FILES)
            data_files[data_file_count++] = file;
    }
};

// The rule for `name` of `directory`, beside the data file `file` that the
// new file is to replace: the refusal in the words of `problems` where the
// rule keeps what stands there, or none; `present` says whether anything
// stands there (a stale file to remove first, where none is refused).
Finding stale_temporary(const Directory& directory, const char* name, const StaleRule& rule,
                        const TemporaryProblems& problems, const char* file, bool& present);

// The notice, which stops nothing, that the new `file` that `program` puts
// in place of the old one (`model`) lacks extended attributes of it that
// only root can set (see attributes_left_out): `created` is the new file,
// or null for a run that only looks and makes none. None where it lacks
// none, or where the system cannot say.
Finding attributes_notice(const char* file, const char* program, const File& model,
                          const File* created);

class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Removes the file unless it was kept.
    ~TemporaryFile() { (void)discard(); }

    // Makes `name` anew in `directory`, which must stay open while this
    // object lives, as like `model` as this user can make it, beside the data
    // file `file` it is to replace; a stale file there is removed first
    // where the rule above, with `rule`, lets it. The refusal, in the words
    // of `problems`, where the rule keeps what stands there (then nothing was
    // made), or the failure of the removal or of the creation
    // (`problems.not_created`, with the system's error).
    [[nodiscard]] Finding create(const Directory& directory, const char* name, const File& model,
                                 const StaleRule& rule, const TemporaryProblems& problems,
                                 const char* file);

    File& file() { return file_; }
    const char* name() const { return name_; }
    bool made() const { return pending_; }
    // Whether the last create removed a stale file first.
    bool removed_stale() const { return removed_stale_; }

    // Whether the name still holds the file this run made (kept or not).
    bool still_ours() const;

    // The file is kept, whatever follows: it has been renamed into place, or
    // holds what must not be lost.
    void keep() { pending_ = false; }

    // Closes the file and removes it; the error of the removal, none when no
    // file of this run is left under the name.
    Error discard();

private:
    const Directory* directory_ = nullptr;
    char name_[NAME_CAPACITY] = {};
    File file_;
    FileIdentity identity_;
    bool identity_known_ = false;
    bool pending_ = false;
    bool removed_stale_ = false;
};

} // namespace qz
