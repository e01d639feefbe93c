#include "votefix_run.hpp"

#include "user_file_tidy.hpp"
#include "vote_recount.hpp"

#include "qzdata/files/data_file_name.hpp"

namespace qz {

namespace {

const char NO_FILE_CHANGED[] = "no file was changed";

const Directory* booth_directory(const LoadedBoothFile& booth)
{
    return booth.resolution == Resolution::resolved ? &booth.resolved.directory : nullptr;
}

} // namespace

Verdict lock_votefix_directories(VotefixFiles& files, DirectoryLocks& locks, LockMode mode)
{
    // The data directory first, before any data file is looked at.
    if (Verdict refusal = locks.lock(files.data, nullptr, mode))
        return refusal;
    resolve_booth_file(files.data, files.booth);
    const Directory* elsewhere = booth_directory(files.booth);
    if (elsewhere == nullptr || same_directory(*elsewhere, files.data))
        return {};
    // BOOTH.QZ lies in another directory: both are locked, in the order of
    // their identities, and the name must still lead there once they are.
    Directory locked;
    if (open_directory(elsewhere, ".", locked))
        return Failure::on_standard_error(
            "The directory of BOOTH.QZ could not be locked (it cannot be opened); no file was "
            "changed.\n");
    if (Verdict refusal = locks.lock(files.data, &locked, mode))
        return refusal;
    resolve_booth_file(files.data, files.booth);
    const Directory* now = booth_directory(files.booth);
    if (now != nullptr && !same_directory(*now, locked) && !same_directory(*now, files.data))
        return booth_file_changed(NO_FILE_CHANGED);
    return {};
}

Verdict votefix_lock_refusal(const DirectoryLocks& looked)
{
    return looked.acting_refusal(true);
}

void check_votefix(VotefixFiles& files, BoothTable& table, Checks& checks)
{
    files.booths_loaded =
        checks.pass(load_booth_table(table, "Unable to open booth data file.\n\r", files.booth));
    const bool replaceable = files.booths_loaded &&
                             checks.pass(booth_file_protection(files.booth)) &&
                             checks.pass(booth_file_replacement(table, files.booth));

    // A conversion cut off in its last rename left USER-QZ.TMP as a second
    // name of the converted USER.QZ: the name goes once the checks pass, so
    // that the file has one.
    const std::uint64_t names_dropped = find_second_name(files.data, false, files.second_name);
    if (!checks.pass(open_user_file(
            files.data, Access::update, checks.acting() ? Access::update : Access::read, files.user,
            Failure(Channel::standard_error, "Error opening USER.QZ file.\n"), NO_FILE_CHANGED,
            names_dropped)))
        return;
    if (checks.pass(votefix_size_verdict(files.user.size, files.user.user_count)) && replaceable)
        checks.pass(booth_temporary_of_user_file(files.booth, files.user.info.identity));
}

Verdict votefix_attributes_notice(VotefixFiles& files)
{
    // Root sets them all; BOOTH.QZ is not opened again for nothing.
    RunningUser user;
    running_user(user);
    if (user.privileged)
        return {};
    LoadedBoothFile& loaded = files.booth;
    File model;
    EntryInfo opened;
    if (open_file(loaded.resolved.directory, loaded.resolved.name, Access::read, model) ||
        describe(model, opened) || opened.identity != loaded.identity)
        return {};
    return attributes_notice("BOOTH.QZ", "votefix", model,
                             loaded.temporary.made() ? &loaded.temporary.file() : nullptr);
}

void run_votefix(const Directory& data, BoothTable& table, OutputChannel& out)
{
    VotefixFiles files(data);
    DirectoryLocks locks;
    if (Verdict refusal = lock_votefix_directories(files, locks, LockMode::exclusive))
        throw *refusal;
    Checks checks(Checks::Mode::act);
    check_votefix(files, table, checks);
    // Every check has passed: from here on the run changes files, the first
    // change being the removal of a stale BOOTH-QZ.TMP, if any.
    make_booth_temporary(table, files.booth, &files.user.info.identity);
    // Told, and the run goes on: the voting program may still use the file.
    if (Verdict notice = votefix_attributes_notice(files))
        (void)report(*notice);
    drop_second_name(data, files.second_name);
    const FileIdentity tidied = tidy_user_file(files.user, table, out);
    recount_votes(data, table, tidied, out);
    save_booths(table, files.booth);
}

} // namespace qz
