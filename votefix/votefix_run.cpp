#include "votefix_run.hpp"

#include "user_file_look.hpp"
#include "user_file_move.hpp"
#include "user_file_tidy.hpp"
#include "vote_recount.hpp"

#include "qzdata/drivers/report.hpp"
#include "qzdata/files/data_file_name.hpp"

namespace qz {

namespace {

const char NO_FILE_CHANGED[] = "no file was changed";

const Directory* booth_directory(const LoadedBoothFile& booth)
{
    return booth.resolution == Resolution::resolved ? &booth.resolved.directory : nullptr;
}

// One line for a booth edit, in the operator's words.
Failure edit_line(const BoothFinding& edit)
{
    if (edit.ambiguous)
        return Failure::on_standard_error(
            "Booth %d in slot %d of BOOTH.QZ was edited, but how is not clear: more than one edit "
            "fits its tallies, or another booth's tallies claim the same votes.\n",
            edit.id, edit.slot);
    switch (edit.kind) {
    case BoothFinding::Kind::moved:
        return Failure::on_standard_error(
            "Booth %d in slot %d of BOOTH.QZ was moved there from slot %d: its tallies are the "
            "votes of that slot.\n",
            edit.id, edit.slot, edit.from_slot);
    case BoothFinding::Kind::replaced:
        return Failure::on_standard_error(
            "Booth %d in slot %d of BOOTH.QZ took the place of another booth: it has no tallies, "
            "yet %d records hold a vote in that slot.\n",
            edit.id, edit.slot, edit.votes_in_slot);
    case BoothFinding::Kind::choice_deleted:
        return Failure::on_standard_error(
            "Booth %d in slot %d of BOOTH.QZ lost its choice %d (counted from 0), and the choices "
            "after it moved up one: its tallies are its votes without that choice.\n",
            edit.id, edit.slot, edit.choice);
    case BoothFinding::Kind::choice_inserted:
        return Failure::on_standard_error(
            "Booth %d in slot %d of BOOTH.QZ has a new choice %d (counted from 0), and the "
            "choices from there on moved down one: its tallies are its votes with a choice put in "
            "there.\n",
            edit.id, edit.slot, edit.choice);
    case BoothFinding::Kind::choices_swapped:
        return Failure::on_standard_error(
            "Booth %d in slot %d of BOOTH.QZ has its choices %d and %d (counted from 0) swapped: "
            "its tallies are its votes with those two exchanged.\n",
            edit.id, edit.slot, edit.choice, edit.other_choice);
    }
    return Failure();
}

// A new USER.QZ through USER-MV.TMP, as votefix words what stands in its way.
Verdict moved_user_obstacle(const ObstacleCheck& check)
{
    return replacement_obstacle_refusal(check, USER_FILE_NAME, "the new user file");
}

// A stale USER-MV.TMP never stands for a data file of the run.
StaleRule moved_user_rule(const VotefixFiles& files)
{
    StaleRule rule;
    rule.never_remove(files.user.info.identity);
    rule.never_remove(files.booth.identity);
    return rule;
}

Verdict moved_user_stale_refusal(StaleTemporary stale, const ObstacleCheck& removal)
{
    const Actor self;
    return kept_temporary_refusal(stale, removal, self, USER_FILE_NAME, MOVED_USER_FILE_NAME);
}

// Whether the run can put the file of moved votes in place of USER.QZ: in a
// directory it has locked, past the same obstacles as BOOTH.QZ's save.
Verdict moved_user_replacement(const VotefixFiles& files)
{
    const ResolvedFile& user = files.user.resolved;
    const Directory* booths = booth_directory(files.booth);
    if (!same_directory(user.directory, files.data) &&
        (booths == nullptr || !same_directory(user.directory, *booths)))
        return Failure::on_standard_error(
            "USER.QZ is a symbolic link into another directory, which votefix --move-votes does "
            "not lock, so it does not replace the file there; no file was changed.\n");
    EntryInfo now;
    if (describe(user.directory, user.name, Follow::no, now) ||
        now.identity != files.user.info.identity)
        return Failure::on_standard_error(
            "USER.QZ changed during the run: it is no longer the file that was looked at; no file "
            "was changed.\n");
    ObstacleCheck removal;
    const StaleTemporary stale =
        stale_temporary(user.directory, MOVED_USER_FILE_NAME, moved_user_rule(files), &removal);
    const ObstacleCheck check =
        check_replacement(user.directory, now, now, files.user.size, stale != StaleTemporary::none);
    if (check.obstacle != Obstacle::none && check.obstacle != Obstacle::no_room &&
        check.obstacle != Obstacle::no_free_entry)
        return moved_user_obstacle(check);
    // A stale one that the rule keeps, before the room that it would free.
    if (Verdict kept = moved_user_stale_refusal(stale, removal))
        return kept;
    return moved_user_obstacle(check);
}

// USER-MV.TMP made like USER.QZ, once every check has passed. Its room is
// not reserved: until the rename a failing write changes nothing, and the
// room was checked.
void make_moved_user_file(VotefixFiles& files)
{
    const ResolvedFile& user = files.user.resolved;
    TemporaryFile& moved = files.moved_user;
    const StaleRule rule = moved_user_rule(files);
    if (Error error = moved.create(user.directory, MOVED_USER_FILE_NAME, files.user.file, rule))
        throw Failure::on_standard_error(
            "USER.QZ could not be rewritten: creating %s failed (%s); no file was changed.\n",
            MOVED_USER_FILE_NAME, error.text());
    // Kept by the rule, though the check found none: put there since.
    if (!moved.made()) {
        ObstacleCheck removal;
        (void)stale_temporary(user.directory, MOVED_USER_FILE_NAME, rule, &removal);
        throw *moved_user_stale_refusal(moved.stale(), removal);
    }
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
    // The records must agree with the release the size fits: where they read
    // as the other, that says more than the size alone.
    UserFilePass& user = files.user;
    if (!checks.pass(weigh_release(user, UserRecord::SIZE, NO_FILE_CHANGED)) ||
        !checks.pass(votefix_release_verdict(user.records, user.size, user.user_count)))
        return;
    if (checks.pass(votefix_size_verdict(user.size, user.user_count)) && replaceable)
        checks.pass(booth_temporary_of_user_file(files.booth, user.info.identity));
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

Verdict booth_edits_verdict(const BoothFindings& found, BoothEdits edits)
{
    if (found.count == 0 || edits == BoothEdits::keep_slots ||
        (edits == BoothEdits::move_votes && !any_ambiguous(found)))
        return {};
    Failure refusal(Channel::standard_error, "");
    for (int i = 0; i < found.count; ++i)
        if (edits == BoothEdits::refuse || found.findings[i].ambiguous)
            refusal.append(edit_line(found.findings[i]));
    if (edits == BoothEdits::refuse)
        refusal.append(Failure::on_standard_error(
            "Put BOOTH.QZ back as it was, or run votefix --move-votes to move each vote with its "
            "booth and choice, or votefix --keep-slots to keep every vote in its slot (the votes "
            "above go to the booths now in those slots). No file was changed.\n"));
    else
        refusal.append(Failure::on_standard_error(
            "votefix --move-votes cannot tell where the votes of the booths above belong. Put "
            "BOOTH.QZ back as it was, or run votefix --keep-slots to keep every vote in its slot "
            "(the votes above go to the booths now in those slots). No file was changed.\n"));
    return refusal;
}

void check_booth_edits(VotefixFiles& files, const BoothTable& table, const VoteCounts& counts,
                       BoothEdits edits, Checks& checks)
{
    find_booth_moves(table, counts, files.edits);
    if (!checks.pass(booth_edits_verdict(files.edits, edits)))
        return;
    files.moving = edits == BoothEdits::move_votes && files.edits.count > 0;
    if (!files.moving)
        return;
    files.moves = plan_vote_moves(table, files.edits);
    checks.pass(moved_user_replacement(files));
}

void run_votefix(const Directory& data, BoothTable& table, OutputChannel& out, BoothEdits edits)
{
    // Declared first, so that the locks are given back only once every file
    // of the run is closed and its temporary files are removed.
    DirectoryLocks locks;
    VotefixFiles files(data);
    if (Verdict refusal = lock_votefix_directories(files, locks, LockMode::exclusive))
        throw *refusal;
    Checks checks(Checks::Mode::act);
    check_votefix(files, table, checks);
    // The records as they stand, before anything is changed.
    VoteCounting votes;
    const RecordLook looks[] = {votes.look()};
    if (Verdict refusal = look_at_user_file(files.user, looks, 1))
        throw *refusal;
    VoteCounts counts;
    votes.take(counts);
    check_booth_edits(files, table, counts, edits, checks);
    // Every check has passed: from here on the run changes files, the first
    // change being the removal of a second name of USER.QZ, then of a stale
    // BOOTH-QZ.TMP, if any.
    if (Error error = drop_second_name(data, files.second_name))
        throw second_name_refusal(files.second_name, error);
    make_booth_temporary(table, files.booth, &files.user.info.identity);
    if (files.moving)
        make_moved_user_file(files);
    // Told, and the run goes on: the voting program may still use the file.
    if (Verdict notice = votefix_attributes_notice(files))
        (void)report(*notice);
    if (files.moving) {
        move_user_file(files, table, out);
    } else {
        const FileIdentity tidied = tidy_user_file(files.user, table, out);
        recount_votes(data, table, tidied, out);
    }
    save_booths(table, files.booth);
}

} // namespace qz
