#include "user_file_conversion.hpp"

#include "qzdata/drivers/report.hpp"
#include "qzdata/files/data_file_name.hpp"
#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/output/block_buffer.hpp"
#include "qzdata/output/spinner.hpp"

#include <cstdio>
#include <cstring>

namespace qz {

namespace {

const char NO_FILE_CHANGED[] = "no file was changed";

Failure cannot_open_temporary()
{
    return Failure(Channel::standard_error, "Unable to open temporary user file.\n");
}

// What stands in the way of the swap of USER.QZ: the directory, USER.QZ's
// name, the owner the new file must keep, and the room for it.
Verdict replacement_refusal(const ObstacleCheck& check, const ConversionFiles& files)
{
    const char* name = files.user.resolved.found.text;
    switch (check.obstacle) {
    case Obstacle::none: return {};
    // USER-QZ.TMP cannot be made there.
    case Obstacle::cannot_look:
    case Obstacle::directory_not_writable:
    case Obstacle::owner_may_not_write:
    case Obstacle::read_only_mount:
    case Obstacle::directory_marked:
    case Obstacle::no_free_entry: return cannot_open_temporary();
    case Obstacle::file_marked:
        return Failure::on_standard_error(
            "%s is immutable or append-only, so it cannot be renamed to %s; no file was "
            "changed.\n",
            name, BACKUP_USER_FILE_NAME);
    case Obstacle::owners_only:
        return Failure::on_standard_error(
            "%s could not be converted: its directory lets only the owner of a file, or of the "
            "directory, rename it, and %s belongs to %s, not to %s; no file was changed.\n",
            name, name, check.owner, check.user);
    case Obstacle::no_room:
        return Failure::on_standard_error(
            "%s could not be converted: the converted file takes %llu bytes (%llu in whole "
            "blocks), and its file system has %llu free; no file was changed.\n",
            name, static_cast<unsigned long long>(check.bytes),
            static_cast<unsigned long long>(check.needed),
            static_cast<unsigned long long>(check.free_bytes));
    case Obstacle::owner_not_kept:
    case Obstacle::group_not_kept: return owner_refusal(check, name, "userconv");
    }
    return {};
}

// USER-QZ.BAK goes to make way for the backup: not when it is read-only (how
// an operator protects a backup) or a directory, nor where the directory does
// not let this user remove it.
Verdict backup_refusal(const ConversionFiles& files, const char* aftermath)
{
    if (!files.backup_exists)
        return {};
    const char* name = files.backup.text;
    EntryInfo backup;
    if (describe(files.data, name, Follow::no, backup))
        return {};
    if (backup.identity.kind == EntryKind::directory)
        return Failure::on_standard_error(
            "%s is a directory, so it cannot make way for the backup of USER.QZ; %s.\n", name,
            aftermath);
    if (backup.read_only)
        return Failure::on_standard_error(
            "%s is read-only, so it is not deleted to make way for the backup of USER.QZ; %s.\n",
            name, aftermath);
    const ObstacleCheck check = check_removal(files.data, backup);
    switch (check.obstacle) {
    case Obstacle::none: return {};
    case Obstacle::file_marked:
        return Failure::on_standard_error(
            "%s is immutable or append-only, so it cannot be deleted to make way for the backup "
            "of USER.QZ; %s.\n",
            name, aftermath);
    case Obstacle::owners_only:
        return Failure::on_standard_error(
            "%s could not be deleted: its directory lets only the owner of a file, or of the "
            "directory, remove it, and %s belongs to %s, not to %s; %s.\n",
            name, name, check.owner, check.user, aftermath);
    default:
        // The directory itself: the replacement's check words it.
        return {};
    }
}

// What stands in the way of renaming USER-QZ.TMP to USER.QZ, to finish a
// swap cut off between its renames.
Verdict finish_refusal(const ObstacleCheck& check)
{
    switch (check.obstacle) {
    case Obstacle::cannot_look:
    case Obstacle::directory_not_writable:
    case Obstacle::read_only_mount:
        return Failure::on_standard_error(
            "%s could not be renamed to %s to finish the conversion that an earlier run cut off "
            "between its renames (%s); no file was changed.\n",
            TEMPORARY_USER_FILE_NAME, USER_FILE_NAME, check.error.text());
    case Obstacle::directory_marked:
    case Obstacle::file_marked:
        return Failure::on_standard_error(
            "%s could not be renamed to %s to finish the conversion that an earlier run cut off "
            "between its renames: it or its directory is immutable or append-only; no file was "
            "changed.\n",
            TEMPORARY_USER_FILE_NAME, USER_FILE_NAME);
    case Obstacle::owners_only:
        return Failure::on_standard_error(
            "%s could not be renamed to %s to finish the conversion that an earlier run cut off "
            "between its renames: its directory lets only the owner of a file, or of the "
            "directory, rename it, and %s belongs to %s, not to %s; no file was changed.\n",
            TEMPORARY_USER_FILE_NAME, USER_FILE_NAME, TEMPORARY_USER_FILE_NAME, check.owner,
            check.user);
    default: return {};
    }
}

// The data files of the run whose names a stale USER-QZ.TMP must not take:
// BOOTH.QZ, USER.QZ and USER-QZ.BAK.
StaleRule conversion_stale_rule(const ConversionFiles& files, const LoadedBoothFile& booths)
{
    StaleRule rule;
    if (files.booths_loaded)
        rule.never_remove(booths.identity);
    rule.never_remove(files.user.info.identity);
    EntryInfo backup;
    if (files.backup_exists && !describe(files.data, files.backup.text, Follow::no, backup))
        rule.never_remove(backup.identity);
    return rule;
}

[[noreturn]] void refuse_write(const Error& error, TemporaryFile& temporary)
{
    // The message says what became of USER-QZ.TMP, so it is removed first:
    // on a failing disk the removal can fail too.
    if (!temporary.discard())
        throw Failure::on_standard_error(
            "USER-QZ.TMP could not be written (%s); it was removed and USER.QZ is unchanged.\n",
            error.text());
    throw Failure::on_standard_error(
        "USER-QZ.TMP could not be written (%s) and could not be removed; USER.QZ is "
        "unchanged.\n",
        error.text());
}

[[noreturn]] void refuse_read(const RecordBatches& batches, TemporaryFile& temporary)
{
    const char* reason = batches.error() ? batches.error().text() : "the file ended early";
    const auto at = static_cast<unsigned long long>(batches.stopped_at());
    if (!temporary.discard())
        throw Failure::on_standard_error(
            "USER.QZ could not be read at byte %llu (%s); USER-QZ.TMP was removed and "
            "USER.QZ is unchanged.\n",
            at, reason);
    throw Failure::on_standard_error(
        "USER.QZ could not be read at byte %llu (%s); USER-QZ.TMP could not be removed, and "
        "USER.QZ is unchanged.\n",
        at, reason);
}

} // namespace

Verdict lock_conversion_directory(const Directory& data, DirectoryLocks& locks)
{
    return locks.lock(data, nullptr, LockMode::exclusive);
}

Verdict conversion_lock_refusal(const DirectoryLocks& looked)
{
    return looked.acting_refusal(false);
}

void check_conversion(ConversionFiles& files, BoothTable& table, Checks& checks)
{
    LoadedBoothFile booths;
    resolve_booth_file(files.data, booths);
    files.booths_loaded =
        checks.pass(load_booth_table(table, "Unable to open data file.\n\r", booths));

    // A swap cut off between its renames is finished, not begun anew.
    find_cut_swap(files.data, files.cut_swap);
    if (files.cut_swap.found) {
        checks.pass(finish_refusal(check_removal(files.data, files.cut_swap.temporary)));
        return;
    }

    // A swap cut off between its link and its rename (or unlink): the second
    // name goes once the checks pass, so that USER.QZ has one name again.
    const std::uint64_t names_dropped = find_second_name(files.data, true, files.second_name);
    if (!checks.pass(open_user_file(files.data, Access::read, Access::read, files.user,
                                    Failure(Channel::standard_error, "Unable to open user file.\n"),
                                    NO_FILE_CHANGED, names_dropped)) ||
        !checks.pass(userconv_size_verdict(files.user.size, files.user.user_count)) ||
        !checks.pass(weigh_release(files.user, OldUserRecord::SIZE, NO_FILE_CHANGED)) ||
        !checks.pass(
            userconv_release_verdict(files.user.records, files.user.size, files.user.user_count)))
        return;

    // The swap renames USER-QZ.BAK only as the link it is, but no run uses a
    // data file that another user could have put there.
    files.backup = find_data_file(files.data, BACKUP_USER_FILE_NAME);
    EntryInfo backup;
    files.backup_exists = !describe(files.data, files.backup.text, Follow::no, backup) &&
                          !(files.second_name.found &&
                            std::strcmp(files.second_name.name.text, files.backup.text) == 0);
    if (files.backup_exists) {
        ResolvedFile resolved;
        const Resolution resolution = resolve_data_file(files.data, files.backup, resolved);
        if (resolution == Resolution::untrusted_link || resolution == Resolution::several_links)
            if (!checks.pass(resolution_verdict(resolution, resolved, cannot_open_temporary(),
                                                NO_FILE_CHANGED)))
                return;
    }
    if (!checks.pass(backup_refusal(files, NO_FILE_CHANGED)))
        return;

    // USER-QZ.TMP is made under its upper-case name. Where it is the second
    // name of USER.QZ that goes once the checks pass, nothing stale is left
    // there by then.
    files.stale_rule = conversion_stale_rule(files, booths);
    const bool temporary_goes =
        files.second_name.found &&
        std::strcmp(files.second_name.name.text, TEMPORARY_USER_FILE_NAME) == 0;
    files.stale = temporary_goes
                      ? StaleTemporary::none
                      : stale_temporary(files.data, TEMPORARY_USER_FILE_NAME, files.stale_rule);
    if (files.stale != StaleTemporary::none && files.stale != StaleTemporary::removed_first) {
        checks.pass(cannot_open_temporary());
        return;
    }
    if (describe(files.data, files.user.resolved.found.text, Follow::no, files.user_entry)) {
        checks.pass(Failure(Channel::standard_error, "Unable to open user file.\n"));
        return;
    }
    const std::uint64_t converted = announced_size(files.user.user_count, UserRecord::SIZE);
    if (!checks.pass(
            replacement_refusal(check_replacement(files.data, files.user_entry, files.user.info,
                                                  converted, files.stale != StaleTemporary::none),
                                files)) ||
        !checks.acting())
        return;

    if (Error error = drop_second_name(files.data, files.second_name))
        throw second_name_refusal(files.second_name, error);
    // The new USER.QZ is made like the old one: owner, group, permission
    // bits, access control list and extended attributes, so that the voting
    // program can still use it after a run as root.
    if (files.temporary.create(files.data, TEMPORARY_USER_FILE_NAME, files.user.file,
                               files.stale_rule) ||
        !files.temporary.made())
        throw cannot_open_temporary(); // a stale read-only file or a directory is left as it is
}

Verdict conversion_attributes_notice(ConversionFiles& files)
{
    return attributes_notice(files.user.resolved.found.text, "userconv", files.user.file,
                             files.temporary.made() ? &files.temporary.file() : nullptr);
}

void convert_to_temporary(ConversionFiles& files, const BoothTable& table, OutputChannel& out,
                          VoteRule rule)
{
    TemporaryFile& temporary = files.temporary;
    // The new file goes out in blocks of 64 KiB at offsets that are
    // multiples of the block, the header included. Odd-sized writes at odd
    // offsets (a batch of 85-byte records after the 2-byte header) cost the
    // page cache and the sync far more: at 32767 users the whole conversion
    // took half as long again.
    static char block[64 * 1024];
    FileSink sink{&temporary.file()};
    BlockBuffer output(block, sizeof block, FileSink::write, &sink);
    std::uint8_t header[UserFileHeader::SIZE];
    put_16(header, files.user.user_count);
    output.put(reinterpret_cast<const char*>(header), sizeof header);

    char caption[64];
    std::snprintf(caption, sizeof caption, "Processing %d users [ ]", files.user.user_count);
    spinner_begin(caption, out);

    const SlotBooths slots = slot_booths(table, rule);
    std::uint8_t converted[UserRecord::SIZE];
    RecordBatches batches(files.user, OldUserRecord::SIZE);
    while (batches.next()) {
        // One tick for each record, with its index as the counter.
        spinner_ticks(static_cast<unsigned>(batches.first()),
                      static_cast<unsigned>(batches.count()), out);
        const std::uint8_t* const records = batches.bytes();
        for (int i = 0; i < batches.count(); ++i) {
            convert_record_bytes(records + static_cast<std::size_t>(i) * OldUserRecord::SIZE, slots,
                                 converted);
            output.put(reinterpret_cast<const char*>(converted), sizeof converted);
        }
    }
    if (batches.fell_short())
        refuse_read(batches, temporary);
    (void)files.user.file.close(); // only read

    Error error = output.flush();
    if (!error)
        error = sync(temporary.file());
    if (!error)
        error = temporary.file().close();
    if (error)
        refuse_write(error, temporary);
    // Complete and durable: from now on it holds the converted data, kept
    // whatever becomes of the swap.
    temporary.keep();
}

namespace {

// The swap where the file system gives a file a second name: USER.QZ names
// the old file until the rename makes it name the new one. Cut off in
// between, USER-QZ.BAK is left a second name of USER.QZ, which the next run
// drops (find_second_name) before it converts again.
void replace_user_file(const ConversionFiles& files)
{
    const Directory& data = files.data;
    const char* user = files.user.resolved.found.text;
    Error error = rename_entry(data, TEMPORARY_USER_FILE_NAME, user, Replace::yes);
    if (!error)
        return;
    // Undone, so that USER.QZ has one name again.
    EntryInfo backup, old_file;
    const bool undone = !describe(data, BACKUP_USER_FILE_NAME, Follow::no, backup) &&
                        !describe(data, user, Follow::no, old_file) &&
                        backup.identity == old_file.identity &&
                        !remove_entry(data, BACKUP_USER_FILE_NAME);
    if (undone)
        throw Failure::on_standard_error(
            "%s could not be renamed to %s (%s); the release 1.3 data is still in %s and the "
            "converted data in %s.\n",
            TEMPORARY_USER_FILE_NAME, user, error.text(), user, TEMPORARY_USER_FILE_NAME);
    throw Failure::on_standard_error(
        "%s could not be renamed to %s (%s); the release 1.3 data is still in %s, which is also "
        "named %s, and the converted data in %s.\n",
        TEMPORARY_USER_FILE_NAME, user, error.text(), user, BACKUP_USER_FILE_NAME,
        TEMPORARY_USER_FILE_NAME);
}

// The swap where it does not: two renames, neither replacing a file. Cut off
// in between, there is no USER.QZ until the next run finishes the swap
// (find_cut_swap).
void rename_user_files(const ConversionFiles& files)
{
    const Directory& data = files.data;
    const char* user = files.user.resolved.found.text;
    if (Error error = rename_entry(data, user, BACKUP_USER_FILE_NAME, Replace::no))
        throw Failure::on_standard_error(
            "%s could not be renamed to %s (%s); the release 1.3 data is still in %s and the "
            "converted data in %s.\n",
            user, BACKUP_USER_FILE_NAME, error.text(), user, TEMPORARY_USER_FILE_NAME);
    if (Error error = rename_entry(data, TEMPORARY_USER_FILE_NAME, user, Replace::no))
        throw Failure::on_standard_error(
            "%s could not be renamed to %s (%s); the release 1.3 data is in %s and the "
            "converted data in %s.\n",
            TEMPORARY_USER_FILE_NAME, user, error.text(), BACKUP_USER_FILE_NAME,
            TEMPORARY_USER_FILE_NAME);
}

// Flushes the directory once the swap is done.
void sync_swap(const Directory& data, const char* user)
{
    if (Error error = sync(data))
        throw Failure::on_standard_error(
            "The files were renamed, but the directory could not be synced (%s): %s holds the "
            "converted data and %s the release 1.3 data, unless the system crashes now.\n",
            error.text(), user, BACKUP_USER_FILE_NAME);
}

} // namespace

void swap_user_files(ConversionFiles& files)
{
    const Directory& data = files.data;
    const char* user = files.user.resolved.found.text;
    const char* backup = files.backup.text;

    // Both names must still hold what the checks found and this run made,
    // before either changes: a look that fails leaves both as they are.
    EntryInfo now;
    if (describe(data, user, Follow::no, now) || now.identity != files.user_entry.identity)
        throw Failure::on_standard_error(
            "%s changed during the run: it is no longer the file that was converted; nothing was "
            "renamed, and the converted data is in %s.\n",
            user, TEMPORARY_USER_FILE_NAME);
    const bool user_read_only = now.read_only;
    if (!files.temporary.still_ours())
        throw Failure::on_standard_error(
            "%s changed during the run: it is no longer the file this run made; nothing was "
            "renamed, and the release 1.3 data is still in %s.\n",
            TEMPORARY_USER_FILE_NAME, user);

    files.backup_exists = !describe(data, backup, Follow::no, now);
    if (Verdict kept = backup_refusal(
            files,
            "the release 1.3 data is still in USER.QZ and the converted data in USER-QZ.TMP"))
        throw *kept;
    if (files.backup_exists)
        if (Error error = remove_entry(data, backup); error && !error.is(Error::Kind::not_found))
            throw Failure::on_standard_error(
                "%s could not be deleted (%s); the release 1.3 data is still in %s and the "
                "converted data in %s.\n",
                backup, error.text(), user, TEMPORARY_USER_FILE_NAME);

    // A file system without hard links says so as not supported, or as not
    // permitted; either way the renames are the swap. So they are where the
    // system would not rename over a read-only USER.QZ, whose second name
    // would then have to go again, and with it (on that system) the
    // read-only attribute of the file both names share.
    const bool by_second_name = RENAMES_OVER_READ_ONLY_FILES || !user_read_only;
    const Error linked = by_second_name ? link_entry(data, user, BACKUP_USER_FILE_NAME) : Error();
    if (by_second_name && !linked)
        replace_user_file(files);
    else if (!by_second_name || linked.is(Error::Kind::not_supported) ||
             linked.is(Error::Kind::denied))
        rename_user_files(files);
    else
        throw Failure::on_standard_error(
            "%s could not be renamed to %s (%s); the release 1.3 data is still in %s and the "
            "converted data in %s.\n",
            user, BACKUP_USER_FILE_NAME, linked.text(), user, TEMPORARY_USER_FILE_NAME);
    sync_swap(data, user);
}

void finish_cut_swap(ConversionFiles& files, OutputChannel& out)
{
    const Directory& data = files.data;
    out.write("\nFinishing the swap that an earlier run cut off: USER-QZ.TMP becomes USER.QZ\n");
    EntryInfo now;
    if (describe(data, TEMPORARY_USER_FILE_NAME, Follow::no, now) ||
        now.identity != files.cut_swap.temporary.identity)
        throw Failure::on_standard_error(
            "%s changed during the run: it is no longer the converted file that an earlier run "
            "left, so it was not renamed to %s; the release 1.3 data is in %s.\n",
            TEMPORARY_USER_FILE_NAME, USER_FILE_NAME, files.cut_swap.backup.text);
    if (Error error = rename_entry(data, TEMPORARY_USER_FILE_NAME, USER_FILE_NAME, Replace::no))
        throw Failure::on_standard_error(
            "%s could not be renamed to %s (%s); the release 1.3 data is in %s and the "
            "converted data in %s.\n",
            TEMPORARY_USER_FILE_NAME, USER_FILE_NAME, error.text(), files.cut_swap.backup.text,
            TEMPORARY_USER_FILE_NAME);
    sync_swap(data, USER_FILE_NAME);
}

void convert_user_file(const Directory& data, BoothTable& table, OutputChannel& out, VoteRule rule)
{
    ConversionFiles files(data);
    Checks checks(Checks::Mode::act);
    check_conversion(files, table, checks);
    if (files.cut_swap.found) {
        finish_cut_swap(files, out);
        return;
    }
    // Told, and the run goes on: the voting program may still use the file.
    if (Verdict notice = conversion_attributes_notice(files))
        (void)report(*notice);
    convert_to_temporary(files, table, out, rule);
    out.write("\nBacking up old USER.QZ as USER-QZ.BAK\n");
    swap_user_files(files);
}

} // namespace qz
