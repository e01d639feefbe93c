#include "qzdata/files/temporary_file.hpp"

#include <cstdio>

namespace qz {

Error TemporaryFile::create(const Directory& directory, const char* name,
                            const FileAttributes& attributes)
{
    (void)discard();
    directory_ = &directory;
    if (std::snprintf(name_, sizeof name_, "%s", name) >= static_cast<int>(sizeof name_))
        return {Error::Kind::other, 0};

    // delete_in keeps a read-only file and a directory.
    Error error = delete_in(directory, name_);
    if (error && !error.is(Error::Kind::not_found))
        return error;
    error = create_exclusive_in(directory, name_, attributes, file_);
    if (!file_.is_open())
        return error; // nothing was made: another file may stand under the name
    pending_ = true;
    // Known before anything else can fail, so that the file can be removed.
    Error identity_error = identity_of(file_, identity_);
    identity_known_ = !identity_error;
    if (!error)
        error = identity_error;
    if (error)
        (void)discard();
    return error;
}

bool TemporaryFile::discard()
{
    if (file_.is_open())
        (void)file_.close();
    if (!pending_)
        return true;
    pending_ = false;
    FileIdentity now;
    Error error = identity_in(*directory_, name_, now);
    if (error.is(Error::Kind::not_found) || (!error && identity_known_ && now != identity_))
        return true;
    // It is this run's own file (or, where the name cannot even be looked
    // at, was a moment ago under the directory lock), so its permission bits
    // (those of the file it was to replace, perhaps read-only) do not keep it.
    error = unlink_in(*directory_, name_);
    return !error || error.is(Error::Kind::not_found);
}

} // namespace qz
