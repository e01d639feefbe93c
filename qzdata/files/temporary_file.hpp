#pragma once

#include "qzdata/platform/platform.hpp"

// A file that a run makes beside a data file, writes, and then either
// renames into place or removes. Both programs follow one policy for a file
// of that name found there already, left by a run that was killed:
//   - a regular file with a write permission bit, or a symbolic link, is
//     removed and the file made anew (never following the link);
//   - a read-only file is kept, and the run refuses (read_only);
//   - a directory is kept, and the run refuses (is_directory).
// Only the file this run created is ever removed: a name that has come to
// hold another file meanwhile is left alone.

namespace qz {

class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Removes the file unless it was kept.
    ~TemporaryFile() { (void)discard(); }

    // Makes `name` anew in `directory`, which must stay open while this
    // object lives, with the permission bits, owner and group of `attributes`.
    [[nodiscard]] Error create(const Directory& directory, const char* name,
                               const FileAttributes& attributes);

    File& file() { return file_; }
    const char* name() const { return name_; }
    bool pending() const { return pending_; }

    // The file has been renamed into place: it is no longer this object's.
    void keep() { pending_ = false; }

    // Closes the file and removes it; true when no file of this run is left
    // under the name.
    bool discard();

private:
    const Directory* directory_ = nullptr;
    char name_[NAME_CAPACITY] = {};
    File file_;
    FileIdentity identity_;
    bool identity_known_ = false;
    bool pending_ = false;
};

} // namespace qz
