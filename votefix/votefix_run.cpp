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

bool same_directory(const Directory* a, const Directory* b)
{
    EntryInfo first, second;
    return !describe(*a, "", Follow::no, first) && !describe(*b, "", Follow::no, second) &&
           first.identity == second.identity;
}

} // namespace

Verdict lock_votefix_directories(VotefixFiles& files, DirectoryLocks& locks, LockMode mode)
{
    // The data directory first, before any data file is looked at.
    if (Verdict refusal = locks.lock(files.data, nullptr, mode))
        return refusal;
    resolve_booth_file(files.data, files.booth);
    const Directory* elsewhere = booth_directory(files.booth);
    if (elsewhere == nullptr || same_directory(elsewhere, &files.data))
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
    if (now != nullptr && !same_directory(now, &locked) && !same_directory(now, &files.data))
        return booth_file_changed(NO_FILE_CHANGED);
    return {};
}

void check_votefix(VotefixFiles& files, BoothTable& table, Checks& checks)
{
    files.booths_loaded =
        checks.pass(load_booth_table(table, "Unable to open booth data file.\n\r", files.booth));
    if (files.booths_loaded)
        check_booth_file_replaceable(table, files.booth, checks);

    // A conversion cut off in its last rename left USER-QZ.TMP as a second
    // name of the converted USER.QZ: the name goes once the checks pass, so
    // that the file has one.
    const std::uint64_t names_dropped = find_second_name(files.data, false, files.second_name);
    if (!checks.pass(open_user_file(
            files.data, Access::update, checks.acting() ? Access::update : Access::read, files.user,
            Failure(Channel::standard_error, "Error opening USER.QZ file.\n"), NO_FILE_CHANGED,
            names_dropped)))
        return;
    // The records must agree with the release the size fits: where they read
    // as the other, that says more than the size alone.
    UserFilePass& user = files.user;
    if (!checks.pass(weigh_release(user, UserRecord::SIZE, NO_FILE_CHANGED)) ||
        !checks.pass(votefix_release_verdict(user.records, user.size, user.user_count)))
        return;
    checks.pass(votefix_size_verdict(user.size, user.user_count));
}

void run_votefix(const Directory& data, BoothTable& table, OutputChannel& out)
{
    VotefixFiles files(data);
    DirectoryLocks locks;
    if (Verdict refusal = lock_votefix_directories(files, locks, LockMode::exclusive))
        throw *refusal;
    Checks checks(Checks::Mode::act);
    check_votefix(files, table, checks);
    drop_second_name(data, files.second_name);
    const FileIdentity tidied = tidy_user_file(files.user, table, out);
    recount_votes(data, table, tidied, out);
    save_booths(table, files.booth);
}

} // namespace qz
