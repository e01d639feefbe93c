#include "qzdata/files/temporary_file.hpp"

#include <cstdio>

namespace qz {

StaleTemporary stale_temporary(const Directory& directory, const char* name, const StaleRule& rule,
                               ObstacleCheck* removal)
{
    EntryInfo info;
    if (describe(directory, name, Follow::no, info))
        return StaleTemporary::none;
    if (info.identity.kind == EntryKind::directory)
        return StaleTemporary::kept_directory;
    // Removed, the name would take a data file's name away, and with its
    // last name the data.
    for (int i = 0; i < rule.data_file_count; ++i)
        if (info.identity == rule.data_files[i])
            return StaleTemporary::kept_data_file;
    // An operator who took the write bits away meant to keep it.
    if (info.identity.kind != EntryKind::link && info.read_only)
        return StaleTemporary::kept_read_only;
    // What the system would refuse at the removal, foreseen. The directory
    // itself is the replacement's check.
    const ObstacleCheck check = check_removal(directory, name, info, rule.actor);
    if (removal != nullptr)
        *removal = check;
    if (check.obstacle == Obstacle::file_marked)
        return StaleTemporary::kept_marked;
    if (check.obstacle == Obstacle::owners_only)
        return StaleTemporary::kept_owners_only;
    if (check.obstacle == Obstacle::entry_not_removable)
        return StaleTemporary::kept_not_removable;
    return StaleTemporary::removed_first;
}

Verdict attributes_notice(const char* file, const char* program, const File& model,
                          const File* created)
{
    char names[256];
    if (attributes_left_out(model, created, names, sizeof names) || names[0] == '\0')
        return {};
    return Failure::on_standard_error("The new %s lacks extended attributes of the old file that "
                                      "only root can set (%s); run %s as root to keep them.\n",
                                      file, names, program);
}

Verdict kept_temporary_refusal(StaleTemporary stale, const ObstacleCheck& removal,
                               const Actor& actor, const char* file, const char* name)
{
    switch (stale) {
    case StaleTemporary::none:
    case StaleTemporary::removed_first: return {};
    case StaleTemporary::kept_read_only:
        return Failure::on_standard_error(
            "%s could not be rewritten: a read-only %s stands beside it, which is kept; no file "
            "was changed.\n",
            file, name);
    case StaleTemporary::kept_directory:
        return Failure::on_standard_error(
            "%s could not be rewritten: a directory named %s stands beside it, which is kept; no "
            "file was changed.\n",
            file, name);
    case StaleTemporary::kept_marked:
        return Failure::on_standard_error(
            "%s could not be rewritten: the %s beside it is immutable or append-only, so it "
            "cannot be removed; no file was changed.\n",
            file, name);
    case StaleTemporary::kept_owners_only:
        if (actor.for_owner)
            return Failure::on_standard_error(
                "%s could not be rewritten: it lies outside the data directory, where a run as "
                "root does only what the file's owner, %s, could do, and its directory lets only "
                "the owner of a file, or of the directory, remove the %s beside it, which belongs "
                "to %s; no file was changed.\n",
                file, removal.user, name, removal.owner);
        return Failure::on_standard_error(
            "%s could not be rewritten: its directory lets only the owner of a file, or of the "
            "directory, remove the %s beside it, and %s belongs to %s, not to %s; no file was "
            "changed.\n",
            file, name, name, removal.owner, removal.user);
    case StaleTemporary::kept_not_removable:
        return Failure::on_standard_error(
            "%s could not be rewritten: this user may not remove the %s beside it (%s); no file "
            "was changed.\n",
            file, name, removal.error.text());
    case StaleTemporary::kept_data_file:
        return Failure::on_standard_error(
            "%s could not be rewritten: the %s beside it is another name of a data file of this "
            "run, so it is not removed as a stale file; no file was changed.\n",
            file, name);
    }
    return {};
}

Error TemporaryFile::create(const Directory& directory, const char* name, const File& model,
                            const StaleRule& rule)
{
    (void)discard();
    directory_ = &directory;
    removed_stale_ = false;
    std::snprintf(name_, sizeof name_, "%s", name);

    stale_ = stale_temporary(directory, name_, rule);
    switch (stale_) {
    case StaleTemporary::kept_read_only:
    case StaleTemporary::kept_directory:
    case StaleTemporary::kept_marked:
    case StaleTemporary::kept_owners_only:
    case StaleTemporary::kept_not_removable:
    case StaleTemporary::kept_data_file: return {};
    case StaleTemporary::removed_first:
        if (Error error = remove_entry(directory, name_)) {
            if (!error.is(Error::Kind::not_found))
                return error;
        } else {
            removed_stale_ = true;
        }
        break;
    case StaleTemporary::none: break;
    }
    Error error = create_file(directory, name_, model, file_);
    if (!file_.is_open())
        return error; // nothing was made: another file may stand under the name
    pending_ = true;
    // Known before anything else can fail, so that the file can be removed.
    EntryInfo info;
    Error identity_error = describe(file_, info);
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
