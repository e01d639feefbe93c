#include "qzdata/files/temporary_file.hpp"

#include <cstdio>

namespace qz {

Finding stale_temporary(const Directory& directory, const char* name, const StaleRule& rule,
                        const TemporaryProblems& problems, const char* file, bool& present)
{
    EntryInfo info;
    present = !describe(directory, name, Follow::no, info);
    if (!present)
        return {};
    auto kept = [&](ProblemCode code) {
        return Finding(code).set(TextField::file, file).set(TextField::other, name);
    };
    if (info.identity.kind == EntryKind::directory)
        return kept(problems.directory);
    // Removed, the name would take a data file's name away, and with its
    // last name the data.
    for (int i = 0; i < rule.data_file_count; ++i)
        if (info.identity == rule.data_files[i])
            return kept(problems.data_file);
    // An operator who took the write bits away meant to keep it.
    if (info.identity.kind != EntryKind::link && info.read_only)
        return kept(problems.read_only);
    // What the system would refuse at the removal, foreseen. The directory
    // itself is the replacement's check.
    ObstacleProblems removal;
    removal.file_marked = problems.marked;
    removal.owners_only = rule.actor != nullptr && rule.actor->for_owner
                              ? problems.owners_only_for_owner
                              : problems.owners_only;
    removal.entry_not_removable = problems.not_removable;
    return check_removal(directory, name, info, removal, file, rule.actor)
        .set(TextField::other, name);
}

Finding attributes_notice(const char* file, const char* program, const File& model,
                          const File* created)
{
    char names[256];
    if (attributes_left_out(model, created, names, sizeof names) || names[0] == '\0')
        return {};
    return Finding(ProblemCode::attributes_left_out)
        .set(TextField::file, file)
        .set(TextField::program, program)
        .set(TextField::attributes, names);
}

Finding TemporaryFile::create(const Directory& directory, const char* name, const File& model,
                              const StaleRule& rule, const TemporaryProblems& problems,
                              const char* file)
{
    (void)discard();
    directory_ = &directory;
    removed_stale_ = false;
    std::snprintf(name_, sizeof name_, "%s", name);
    const Finding not_created =
        Finding(problems.not_created).set(TextField::file, file).set(TextField::other, name_);

    bool present = false;
    if (Finding kept = stale_temporary(directory, name_, rule, problems, file, present))
        return kept;
    if (present) {
        if (Error error = remove_entry(directory, name_)) {
            if (!error.is(Error::Kind::not_found))
                return Finding(not_created).set(error);
        } else {
            removed_stale_ = true;
        }
    }
    Error error = create_file(directory, name_, model, file_);
    if (!file_.is_open())
        return Finding(not_created).set(error); // nothing was made: another file may stand there
    pending_ = true;
    // Known before anything else can fail, so that the file can be removed.
    EntryInfo info;
    Error identity_error = describe(file_, info);
    identity_ = info.identity;
    identity_known_ = !identity_error;
    if (!error)
        error = identity_error;
    if (!error)
        return {};
    (void)discard();
    return Finding(not_created).set(error);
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
