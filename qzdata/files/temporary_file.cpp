#include "qzdata/files/temporary_file.hpp"

#include <cstdio>

namespace qz {

StaleTemporary stale_temporary(const Directory& directory, const char* name)
{
    EntryInfo info;
    if (describe(directory, name, Follow::no, info))
        return StaleTemporary::none;
    switch (info.identity.kind) {
    case EntryKind::directory: return StaleTemporary::kept_directory;
    case EntryKind::link: return StaleTemporary::removed_first;
    case EntryKind::regular:
    case EntryKind::other: break;
    }
    // An operator who took the write bits away meant to keep it.
    return info.read_only ? StaleTemporary::kept_read_only : StaleTemporary::removed_first;
}

Verdict kept_temporary_refusal(StaleTemporary stale, const char* file, const char* name)
{
    if (stale == StaleTemporary::kept_read_only)
        return Failure::on_standard_error(
            "%s could not be rewritten: a read-only %s stands beside it, which is kept; no file "
            "was changed.\n",
            file, name);
    if (stale == StaleTemporary::kept_directory)
        return Failure::on_standard_error(
            "%s could not be rewritten: a directory named %s stands beside it, which is kept; no "
            "file was changed.\n",
            file, name);
    return {};
}

Error TemporaryFile::create(const Directory& directory, const char* name, const File& model)
{
    (void)discard();
    directory_ = &directory;
    std::snprintf(name_, sizeof name_, "%s", name);

    switch (stale_temporary(directory, name_)) {
    case StaleTemporary::kept_read_only:
    case StaleTemporary::kept_directory: return {};
    case StaleTemporary::removed_first:
        if (Error error = remove_entry(directory, name_);
            error && !error.is(Error::Kind::not_found))
            return error;
        break;
    case StaleTemporary::none: break;
    }
    Error error = create_file(directory, name_, model, file_);
    if (!file_.is_open())
        return error; // nothing was made: another file may stand under the name
    pending_ = true;
    // Known before anything else can fail, so that the file can be removed.
    EntryInfo info;
    Error identity_error = describe(file_, "", Follow::no, info);
    identity_ = info.identity;
    identity_known_ = !identity_error;
    if (!error)
        error = identity_error;
    if (error)
        (void)discard();
    return error;
}

bool TemporaryFile::still_ours() const
{
    EntryInfo now;
    return directory_ != nullptr && identity_known_ &&
           !describe(*directory_, name_, Follow::no, now) && now.identity == identity_;
}

Error TemporaryFile::discard()
{
    if (file_.is_open())
        (void)file_.close();
    if (!pending_)
        return {};
    pending_ = false;
    EntryInfo now;
    Error error = describe(*directory_, name_, Follow::no, now);
    if (error.is(Error::Kind::not_found) ||
        (!error && identity_known_ && now.identity != identity_))
        return {};
    // It is this run's own file (or, where the name cannot even be looked
    // at, was a moment ago under the directory lock), so its permission bits
    // (those of the file it was to replace, perhaps read-only) do not keep it.
    error = remove_entry(*directory_, name_);
    return error.is(Error::Kind::not_found) ? Error() : error;
}

} // namespace qz
