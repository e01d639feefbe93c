#include "user_file_conversion.hpp"

#include "qzdata/drivers/step_runner.hpp"
#include "qzdata/files/data_file_name.hpp"
#include "qzdata/files/durable_replace.hpp"
#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/output/block_buffer.hpp"
#include "qzdata/output/spinner.hpp"

#include <cstdio>
#include <cstring>

namespace qz {

namespace {

// What stands in the way of the swap of USER.QZ: the directory, USER.QZ's
// name, the owner the new file must keep, and the room for it. Where
// USER-QZ.TMP cannot be made there, userconv says so in its own words.
const ObstacleProblems CONVERSION_PROBLEMS = {
    .program = "userconv",
    .cannot_look = ProblemCode::temporary_user_file_unopenable,
    .directory_not_writable = ProblemCode::temporary_user_file_unopenable,
    .owner_may_not_write = ProblemCode::temporary_user_file_unopenable,
    .read_only_mount = ProblemCode::temporary_user_file_unopenable,
    .directory_marked = ProblemCode::temporary_user_file_unopenable,
    .file_marked = ProblemCode::conversion_file_marked,
    .owners_only = ProblemCode::conversion_owners_only,
    .entry_not_removable = ProblemCode::conversion_entry_not_removable,
    .root_not_kept = ProblemCode::root_not_kept,
    .owner_not_kept = ProblemCode::owner_not_kept,
    .group_not_kept = ProblemCode::group_not_kept,
    .no_room = ProblemCode::conversion_no_room,
    .no_free_entry = ProblemCode::temporary_user_file_unopenable,
};

// A stale USER-QZ.TMP that the rule keeps, or one that cannot be made.
const TemporaryProblems CONVERSION_TEMPORARY_PROBLEMS = {
    .read_only = ProblemCode::temporary_user_file_unopenable,
    .directory = ProblemCode::temporary_user_file_unopenable,
    .marked = ProblemCode::temporary_user_file_unopenable,
    .owners_only = ProblemCode::temporary_user_file_unopenable,
    .owners_only_for_owner = ProblemCode::temporary_user_file_unopenable,
    .not_removable = ProblemCode::temporary_user_file_unopenable,
    .data_file = ProblemCode::temporary_user_file_unopenable,
    .not_created = ProblemCode::temporary_user_file_unopenable,
};

// USER-QZ.BAK goes to make way for the backup where the directory lets this
// user remove it; the directory itself is the replacement's check.
const ObstacleProblems BACKUP_REMOVAL_PROBLEMS = {
    .file_marked = ProblemCode::backup_marked,
    .owners_only = ProblemCode::backup_owners_only,
    .entry_not_removable = ProblemCode::backup_not_removable,
};

// What stands in the way of renaming USER-QZ.TMP to USER.QZ, to finish a
// swap cut off between its renames.
const ObstacleProblems CUT_SWAP_PROBLEMS = {
    .cannot_look = ProblemCode::cut_swap_blocked,
    .directory_not_writable = ProblemCode::cut_swap_blocked,
    .read_only_mount = ProblemCode::cut_swap_blocked,
    .directory_marked = ProblemCode::cut_swap_marked,
    .file_marked = ProblemCode::cut_swap_marked,
    .owners_only = ProblemCode::cut_swap_owners_only,
    .entry_not_removable = ProblemCode::cut_swap_not_removable,
};

// USER-QZ.BAK goes to make way for the backup: not when it is read-only (how
// an operator protects a backup) or a directory, nor where the directory does
// not let this user remove it.
Finding backup_refusal(const ConversionFiles& files)
{
    if (!files.backup_exists)
        return {};
    const char* name = files.backup.text;
    EntryInfo backup;
    if (describe(files.data, name, Follow::no, backup))
        return {};
    if (backup.identity.kind == EntryKind::directory)
        return Finding(ProblemCode::backup_is_directory).set(TextField::file, name);
    if (backup.read_only)
        return Finding(ProblemCode::backup_read_only).set(TextField::file, name);
    return check_removal(files.data, name, backup, BACKUP_REMOVAL_PROBLEMS, name);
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

// The words of the new USER.QZ put in place of the old one: written, and
// at the swap renamed over it where the file system gives a file a second
// name (the renames without replacing are the swap's own).
const ReplaceProblems CONVERSION_REPLACE_PROBLEMS = {
    .unwritten = ProblemCode::conversion_unwritten,
    .unwritten_kept = ProblemCode::conversion_unwritten_kept,
    .file_changed = ProblemCode::swap_user_file_changed,
    .new_file_changed = ProblemCode::swap_temporary_changed,
    .not_renamed = ProblemCode::converted_file_not_renamed,
    .directory_not_synced = ProblemCode::swap_directory_not_synced,
};

// USER-QZ.TMP in place of the name USER.QZ was found under.
Replacement user_file_replacement(ConversionFiles& files)
{
    const char* user = files.user.resolved.found.text;
    return {.new_file = files.temporary,
            .directory = files.data,
            .name = user,
            .identity = files.user_entry.identity,
            .problems = CONVERSION_REPLACE_PROBLEMS,
            .file = user};
}

} // namespace

Finding lock_conversion_directory(const Directory& data, DirectoryLocks& locks)
{
    return locks.lock(data, nullptr, LockMode::exclusive);
}

Finding conversion_lock_refusal(const DirectoryLocks& looked)
{
    return looked.acting_refusal(false);
}

Finding check_conversion(ConversionFiles& files, BoothTable& table, Checks& checks)
{
    LoadedBoothFile own;
    if (files.loaded_booths == nullptr) {
        resolve_booth_file(files.data, own, ProblemCode::data_file_unopenable);
        read_booth_file(table, own);
    }
    const LoadedBoothFile& booths = files.loaded_booths != nullptr ? *files.loaded_booths : own;
    files.booths_loaded = checks.pass(load_verdict(booths, ProblemCode::data_file_unopenable));
    if (checks.stopped())
        return checks.first();

    // A swap cut off between its renames is finished, not begun anew.
    find_cut_swap(files.data, files.cut_swap);
    if (files.cut_swap.found) {
        checks.pass(check_removal(files.data, TEMPORARY_USER_FILE_NAME, files.cut_swap.temporary,
                                  CUT_SWAP_PROBLEMS, TEMPORARY_USER_FILE_NAME));
        return checks.first();
    }

    // A swap cut off between its link and its rename (or unlink): the second
    // name goes once the checks pass, so that USER.QZ has one name again.
    const std::uint64_t names_dropped = find_second_name(files.data, true, files.second_name);
    if (!checks.pass(open_user_file(files.data, Access::read, Access::read, files.user,
                                    ProblemCode::user_file_not_opened, names_dropped)) ||
        !checks.pass(userconv_size_verdict(files.user.size, files.user.user_count)) ||
        !checks.pass(weigh_release(files.user, OldUserRecord::SIZE)) ||
        !checks.pass(
            userconv_release_verdict(files.user.records, files.user.size, files.user.user_count)))
        return checks.first();

    // The swap renames USER-QZ.BAK only as the link it is, but no run uses a
    // data file that another user could have put there.
    files.backup = find_data_file(files.data, BACKUP_USER_FILE_NAME);
    EntryInfo backup;
    files.backup_exists = !describe(files.data, files.backup.text, Follow::no, backup) &&
                          !(files.second_name.found &&
                            std::strcmp(files.second_name.name.text, files.backup.text) == 0);
    if (files.backup_exists) {
        ResolvedFile resolved;
        const Finding resolution =
            resolve_data_file(files.data, files.backup, resolved, ProblemCode::none);
        if (refuses_aimed_name(resolution) && !checks.pass(resolution))
            return checks.first();
    }
    if (!checks.pass(backup_refusal(files)))
        return checks.first();

    // USER-QZ.TMP is made under its upper-case name. Where it is the second
    // name of USER.QZ that goes once the checks pass, nothing stale is left
    // there by then.
    files.stale_rule = conversion_stale_rule(files, booths);
    const bool temporary_goes =
        files.second_name.found &&
        std::strcmp(files.second_name.name.text, TEMPORARY_USER_FILE_NAME) == 0;
    files.stale_present = false;
    if (!temporary_goes &&
        !checks.pass(stale_temporary(files.data, TEMPORARY_USER_FILE_NAME, files.stale_rule,
                                     CONVERSION_TEMPORARY_PROBLEMS, files.user.resolved.found.text,
                                     files.stale_present)))
        return checks.first();
    if (describe(files.data, files.user.resolved.found.text, Follow::no, files.user_entry)) {
        checks.pass(Finding(ProblemCode::user_file_not_opened));
        return checks.first();
    }
    const char* name = files.user.resolved.found.text;
    if (checks.pass(check_replacement(files.data, name, files.user_entry, files.user.info,
                                      CONVERSION_PROBLEMS, name)))
        checks.pass(check_room(files.data, announced_size(files.user.user_count, UserRecord::SIZE),
                               files.stale_present, CONVERSION_PROBLEMS, name));
    return checks.first();
}

Finding prepare_conversion(ConversionFiles& files)
{
    if (Finding refusal = drop_second_name(files.data, files.second_name))
        return refusal;
    // The new USER.QZ is made like the old one: owner, group, permission
    // bits, access control list and extended attributes, so that the voting
    // program can still use it after a run as root. A stale read-only file or
    // a directory is left as it is.
    return files.temporary.create(files.data, TEMPORARY_USER_FILE_NAME, files.user.file,
                                  files.stale_rule, CONVERSION_TEMPORARY_PROBLEMS,
                                  files.user.resolved.found.text);
}

Finding conversion_attributes_notice(ConversionFiles& files)
{
    return attributes_notice(files.user.resolved.found.text, "userconv", files.user.file,
                             files.temporary.made() ? &files.temporary.file() : nullptr);
}

Finding convert_to_temporary(ConversionFiles& files, const BoothTable& table, OutputChannel& out,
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
    if (Finding short_read = batches.shortfall(ProblemCode::conversion_read_failed))
        return discard_before_rename(temporary, short_read,
                                     ProblemCode::conversion_read_failed_kept);
    (void)files.user.file.close(); // only read

    if (Finding failed = seal_replacement(user_file_replacement(files), sink, output.flush()))
        return failed;
    // Complete and durable: from now on it holds the converted data, kept
    // whatever becomes of the swap.
    temporary.keep();
    return {};
}

namespace {

// Where the release 1.3 data and the converted data are, for the swap of
// USER.QZ found as `user`.
Finding swap_failure(ProblemCode code, const char* user, const Error& error)
{
    return Finding(code).set(TextField::file, user).set(error);
}

// The swap where the file system gives a file a second name: USER.QZ names
// the old file until the rename makes it name the new one. Cut off in
// between, USER-QZ.BAK is left a second name of USER.QZ, which the next run
// drops (find_second_name) before it converts again.
Finding replace_user_file(const ConversionFiles& files, const Replacement& replacement)
{
    const Directory& data = files.data;
    const char* user = files.user.resolved.found.text;
    Finding failed = rename_replacement(replacement);
    if (!failed.is(CONVERSION_REPLACE_PROBLEMS.not_renamed))
        return failed;
    // Undone, so that USER.QZ has one name again.
    EntryInfo backup, old_file;
    const bool undone = !describe(data, BACKUP_USER_FILE_NAME, Follow::no, backup) &&
                        !describe(data, user, Follow::no, old_file) &&
                        backup.identity == old_file.identity &&
                        !remove_entry(data, BACKUP_USER_FILE_NAME);
    return undone ? failed : failed.as(ProblemCode::converted_file_not_renamed_linked);
}

// The swap where it does not: two renames, neither replacing a file. Cut off
// in between, there is no USER.QZ until the next run finishes the swap
// (find_cut_swap).
Finding rename_user_files(const ConversionFiles& files)
{
    const Directory& data = files.data;
    const char* user = files.user.resolved.found.text;
    if (Error error = rename_entry(data, user, BACKUP_USER_FILE_NAME, Replace::no))
        return swap_failure(ProblemCode::user_file_not_renamed_to_backup, user, error);
    if (Error error = rename_entry(data, TEMPORARY_USER_FILE_NAME, user, Replace::no))
        return swap_failure(ProblemCode::converted_file_not_renamed_after_backup, user, error);
    return {};
}

// Flushes the directory once the swap is done.
Finding sync_swap(const Directory& data, const char* user)
{
    if (Error error = sync(data))
        return swap_failure(ProblemCode::swap_directory_not_synced, user, error);
    return {};
}

} // namespace

Finding swap_user_files(ConversionFiles& files)
{
    const Directory& data = files.data;
    const char* user = files.user.resolved.found.text;
    const char* backup = files.backup.text;

    // Both names must still hold what the checks found and this run made,
    // before either changes: a look that fails leaves both as they are.
    const Replacement replacement = user_file_replacement(files);
    EntryInfo now;
    if (Finding changed = check_replacement_names(replacement, now))
        return changed;
    const bool user_read_only = now.read_only;

    files.backup_exists = !describe(data, backup, Follow::no, now);
    if (Finding kept = backup_refusal(files))
        return kept;
    if (files.backup_exists)
        if (Error error = remove_entry(data, backup); error && !error.is(Error::Kind::not_found))
            return swap_failure(ProblemCode::backup_not_deleted, user, error)
                .set(TextField::other, backup);

    // A file system without hard links says so as not supported, or as not
    // permitted; either way the renames are the swap. So they are where the
    // system would not rename over a read-only USER.QZ, whose second name
    // would then have to go again, and with it (on that system) the
    // read-only attribute of the file both names share.
    const bool by_second_name = RENAMES_OVER_READ_ONLY_FILES || !user_read_only;
    const Error linked = by_second_name ? link_entry(data, user, BACKUP_USER_FILE_NAME) : Error();
    if (by_second_name && !linked)
        return replace_user_file(files, replacement);
    Finding failed;
    if (!by_second_name || linked.is(Error::Kind::not_supported) || linked.is(Error::Kind::denied))
        failed = rename_user_files(files);
    else
        failed = swap_failure(ProblemCode::user_file_not_renamed_to_backup, user, linked);
    if (failed)
        return failed;
    return sync_swap(data, user);
}

Finding finish_cut_swap(ConversionFiles& files, OutputChannel& out)
{
    const Directory& data = files.data;
    out.write("\nFinishing the swap that an earlier run cut off: USER-QZ.TMP becomes USER.QZ\n");
    EntryInfo now;
    if (describe(data, TEMPORARY_USER_FILE_NAME, Follow::no, now) ||
        now.identity != files.cut_swap.temporary.identity)
        return Finding(ProblemCode::cut_swap_temporary_changed)
            .set(TextField::other, files.cut_swap.backup.text);
    if (Error error = rename_entry(data, TEMPORARY_USER_FILE_NAME, USER_FILE_NAME, Replace::no))
        return Finding(ProblemCode::cut_swap_not_renamed)
            .set(TextField::other, files.cut_swap.backup.text)
            .set(error);
    return sync_swap(data, USER_FILE_NAME);
}

namespace {

struct Conversion {
    Conversion(const Directory& data, BoothTable& booth_table, OutputChannel& output,
               VoteRule vote_rule, Notify notice)
        : files(data), table(booth_table), out(output), rule(vote_rule), notify(notice)
    {}

    ConversionFiles files;
    BoothTable& table;
    OutputChannel& out;
    VoteRule rule;
    Notify notify;
};

Finding check(Conversion& run)
{
    Checks checks(Checks::Mode::act);
    return check_conversion(run.files, run.table, checks);
}

Finding finish(Conversion& run)
{
    return run.files.cut_swap.found ? finish_cut_swap(run.files, run.out) : Finding();
}

Finding prepare(Conversion& run)
{
    if (run.files.cut_swap.found)
        return {};
    if (Finding refusal = prepare_conversion(run.files))
        return refusal;
    // Told, and the run goes on: the voting program may still use the file.
    if (Finding notice = conversion_attributes_notice(run.files))
        run.notify(notice);
    return {};
}

Finding convert(Conversion& run)
{
    if (run.files.cut_swap.found)
        return {};
    if (Finding failed = convert_to_temporary(run.files, run.table, run.out, run.rule))
        return failed;
    run.out.write("\nBacking up old USER.QZ as USER-QZ.BAK\n");
    return {};
}

Finding swap(Conversion& run)
{
    return run.files.cut_swap.found ? Finding() : swap_user_files(run.files);
}

constexpr Step<Conversion> CONVERSION_STEPS[] = {
    {Aftermath::nothing_changed, check},
    // Its messages say where the release 1.3 data and the converted data are.
    {Aftermath::none, finish},
    {Aftermath::nothing_changed, prepare},
    // Its messages say what became of USER-QZ.TMP.
    {Aftermath::none, convert},
    {Aftermath::conversion_not_swapped, swap},
};

} // namespace

Finding convert_user_file(const Directory& data, BoothTable& table, OutputChannel& out,
                          VoteRule rule, Notify notify)
{
    Conversion run(data, table, out, rule, notify);
    return take_steps(run, CONVERSION_STEPS);
}

} // namespace qz
