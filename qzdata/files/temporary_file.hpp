#pragma once

#include "qzdata/files/file_rules.hpp"
#include "qzdata/output/failure.hpp"
#include "qzdata/platform/platform.hpp"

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

// What stands under a temporary file's name, by the rule above.
enum class StaleTemporary {
    none,
    removed_first, // left by another run: removed, then made anew
    kept_read_only,
    kept_directory,
    kept_marked,        // immutable or append-only: the system removes it for nobody
    kept_owners_only,   // another user's, where only the owners remove entries
    kept_not_removable, // the system does not let this user remove it
    kept_data_file,     // another name of a data file of the run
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

// The rule for `name` of `directory`. For kept_owners_only, `removal` (where
// given) receives what stands in the way: the entry's owner, and whom the run
// acts as; for kept_not_removable, the system's refusal.
StaleTemporary stale_temporary(const Directory& directory, const char* name,
                               const StaleRule& rule = {}, ObstacleCheck* removal = nullptr);

// The notice, which stops nothing, that the new `file` that `program` puts
// in place of the old one (`model`) lacks extended attributes of it that
// only root can set (see attributes_left_out): `created` is the new file,
// or null for a run that only looks and makes none. None where it lacks
// none, or where the system cannot say.
Verdict attributes_notice(const char* file, const char* program, const File& model,
                          const File* created);

// votefix's refusal for a stale `name` that the rule keeps where it would
// make the new `file` (BOOTH.QZ through BOOTH-QZ.TMP), or go; for
// kept_owners_only and kept_not_removable, `removal` and `actor` as
// stale_temporary gave them.
Verdict kept_temporary_refusal(StaleTemporary stale, const ObstacleCheck& removal,
                               const Actor& actor, const char* file, const char* name);

class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Removes the file unless it was kept.
    ~TemporaryFile() { (void)discard(); }

    // Makes `name` anew in `directory`, which must stay open while this
    // object lives, as like `model` as this user can make it; a stale file
    // there is removed first where the rule above, with `rule`, lets it. The
    // error of the removal or of the creation; none also when the rule kept
    // what stands there (then nothing was made: see stale_temporary).
    [[nodiscard]] Error create(const Directory& directory, const char* name, const File& model,
                               const StaleRule& rule = {});

    File& file() { return file_; }
    const char* name() const { return name_; }
    bool made() const { return pending_; }
    // What the last create found under the name, by the rule: what it
    // removed first, or kept.
    StaleTemporary stale() const { return stale_; }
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
    StaleTemporary stale_ = StaleTemporary::none;
    bool removed_stale_ = false;
};

} // namespace qz
