#pragma once

#include "qzdata/output/failure.hpp"
#include "qzdata/platform/platform.hpp"

// A file that a run makes beside a data file, writes, and then either
// renames into place or removes. Both programs follow one rule for a file
// of that name found there already, left by a run that was killed:
//   - a regular file with a write permission bit, a symbolic link or another
//     kind of entry with a write bit is removed and the file made anew
//     (never following the link);
//   - a read-only entry is kept, and the run refuses;
//   - a directory is kept, and the run refuses.
// Only the file this run created is ever removed: a name that has come to
// hold another file meanwhile is left alone.

namespace qz {

// What stands under a temporary file's name, by the rule above.
enum class StaleTemporary {
    none,
    removed_first, // left by another run: removed, then made anew
    kept_read_only,
    kept_directory,
};
StaleTemporary stale_temporary(const Directory& directory, const char* name);

// votefix's refusal for a stale `name` that the rule keeps where it would
// make the new `file` (BOOTH.QZ through BOOTH-QZ.TMP), or go.
Verdict kept_temporary_refusal(StaleTemporary stale, const char* file, const char* name);

class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Removes the file unless it was kept.
    ~TemporaryFile() { (void)discard(); }

    // Makes `name` anew in `directory`, which must stay open while this
    // object lives, as like `model` as this user can make it; a stale file
    // there is removed first where the rule above lets it. The error of the
    // removal or of the creation; none also when the rule kept what stands
    // there (then nothing was made: see stale_temporary).
    [[nodiscard]] Error create(const Directory& directory, const char* name, const File& model);

    File& file() { return file_; }
    const char* name() const { return name_; }
    bool made() const { return pending_; }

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
};

} // namespace qz
