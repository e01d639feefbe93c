#include "votefix_run.hpp"

#include "user_file_look.hpp"
#include "user_file_move.hpp"
#include "user_file_tidy.hpp"
#include "vote_recount.hpp"

#include "qzdata/drivers/step_runner.hpp"
#include "qzdata/files/data_file_name.hpp"

#include <cstring>

namespace qz {

namespace {

const Directory* booth_directory(const LoadedBoothFile& booth)
{
    return !booth.resolution ? &booth.resolved.directory() : nullptr;
}

// One line for a booth edit, in the operator's words; one that more than one
// edit explains is named as not clear.
Finding edit_line(const BoothFinding& edit)
{
    static constexpr BoothEditProblems EDIT_LINES = {
        .moved = ProblemCode::booth_moved,
        .replaced = ProblemCode::booth_replaced,
        .choice_deleted = ProblemCode::choice_deleted,
        .choice_inserted = ProblemCode::choice_inserted,
        .choices_swapped = ProblemCode::choices_swapped,
    };
    if (edit.ambiguous)
        return Finding(ProblemCode::booth_edit_unclear)
            .set(Field::id, edit.id)
            .set(Field::slot, edit.slot);
    return edit_finding(edit, EDIT_LINES);
}

// A new USER.QZ through USER-MV.TMP, as votefix words what stands in its way:
// as for BOOTH.QZ, but for the room of the new user file.
ObstacleProblems moved_user_problems()
{
    ObstacleProblems problems = BOOTH_REWRITE_PROBLEMS;
    problems.no_room = ProblemCode::moved_user_file_no_room;
    return problems;
}
const ObstacleProblems MOVED_USER_REWRITE_PROBLEMS = moved_user_problems();

// A stale USER-MV.TMP never stands for a data file of the run.
StaleRule moved_user_rule(const VotefixFiles& files)
{
    StaleRule rule;
    rule.never_remove(files.user.info.identity);
    rule.never_remove(files.booth.identity);
    return rule;
}

// Whether the run can put the file of moved votes in place of USER.QZ: in a
// directory it has locked, past the same obstacles as BOOTH.QZ's save.
Finding moved_user_replacement(const VotefixFiles& files)
{
    const ResolvedFile& user = files.user.resolved;
    const Directory* booths = booth_directory(files.booth);
    if (!same_directory(user.directory(), files.data) &&
        (booths == nullptr || !same_directory(user.directory(), *booths)))
        return Finding(ProblemCode::moved_user_file_elsewhere);
    EntryInfo now;
    if (describe(user.directory(), user.name, Follow::no, now) ||
        now.identity != files.user.info.identity)
        return Finding(ProblemCode::user_file_changed_since_look);
    bool stale_present = false;
    const Finding kept =
        stale_temporary(user.directory(), MOVED_USER_FILE_NAME, moved_user_rule(files),
                        REWRITE_TEMPORARY_PROBLEMS, USER_FILE_NAME, stale_present);
    if (Finding blocked = check_replacement(user.directory(), user.name, now, now,
                                            MOVED_USER_REWRITE_PROBLEMS, USER_FILE_NAME))
        return blocked;
    // A stale one that the rule keeps, before the room that it would free.
    if (kept)
        return kept;
    return check_room(user.directory(), files.user.size, stale_present, MOVED_USER_REWRITE_PROBLEMS,
                      USER_FILE_NAME);
}

// USER-MV.TMP made like USER.QZ, once every check has passed. Its room is
// not reserved: until the rename a failing write changes nothing, and the
// room was checked.
Finding make_moved_user_file(VotefixFiles& files)
{
    return files.moved_user.create(files.user.resolved.directory(), MOVED_USER_FILE_NAME,
                                   files.user.file, moved_user_rule(files),
                                   REWRITE_TEMPORARY_PROBLEMS, USER_FILE_NAME);
}

} // namespace

Finding lock_votefix_directories(VotefixFiles& files, DirectoryLocks& locks, LockMode mode)
{
    // The data directory first, before any data file is looked at.
    if (Finding refusal = locks.lock(files.data, nullptr, mode))
        return refusal;
    resolve_booth_file(files.data, files.booth, ProblemCode::booth_file_unopenable);
    const Directory* elsewhere = booth_directory(files.booth);
    if (elsewhere == nullptr || same_directory(*elsewhere, files.data))
        return {};
    // BOOTH.QZ lies in another directory: both are locked, in the order of
    // their identities, and the name must still lead there once they are.
    Directory locked;
    if (open_directory(elsewhere, ".", locked))
        return Finding(ProblemCode::booth_directory_not_opened);
    if (Finding refusal = locks.lock(files.data, &locked, mode))
        return refusal;
    resolve_booth_file(files.data, files.booth, ProblemCode::booth_file_unopenable);
    const Directory* now = booth_directory(files.booth);
    if (now != nullptr && !same_directory(*now, locked) && !same_directory(*now, files.data))
        return Finding(ProblemCode::booth_file_changed);
    return {};
}

Finding votefix_lock_refusal(const DirectoryLocks& looked)
{
    return looked.acting_refusal(true);
}

Finding check_votefix(VotefixFiles& files, BoothTable& table, Checks& checks)
{
    files.booths_loaded = checks.pass(load_booth_table(table, files.booth));
    // The protection's look at the name serves the replacement's checks.
    EntryInfo booth_entry;
    const bool replaceable = files.booths_loaded &&
                             checks.pass(booth_file_protection(files.booth, &booth_entry)) &&
                             checks.pass(booth_file_replacement(table, files.booth, &booth_entry));
    if (checks.stopped())
        return checks.first();

    // A conversion cut off in its last rename left USER-QZ.TMP as a second
    // name of the converted USER.QZ: the name goes once the checks pass, so
    // that the file has one.
    files.user_look = look_up_data_file(files.data, USER_FILE_NAME);
    const std::uint64_t names_dropped =
        find_second_name(files.data, files.user_look, false, files.second_name);
    if (!checks.pass(open_user_file(files.data, files.user_look, Access::update,
                                    checks.acting() ? Access::update : Access::read, files.user,
                                    ProblemCode::user_file_unopenable, names_dropped)))
        return checks.first();
    // The records must agree with the release the size fits: where they read
    // as the other, that says more than the size alone.
    UserFilePass& user = files.user;
    if (!checks.pass(weigh_release(user, UserRecord::SIZE)) ||
        !checks.pass(votefix_release_verdict(user.records, user.size, user.user_count)))
        return checks.first();
    if (checks.pass(votefix_size_verdict(user.size, user.user_count)) && replaceable)
        checks.pass(booth_temporary_of_user_file(files.booth, user.info.identity));
    return checks.first();
}

Finding votefix_attributes_notice(VotefixFiles& files)
{
    // Root sets them all; BOOTH.QZ is not opened again for nothing.
    if (run_user().privileged)
        return {};
    LoadedBoothFile& loaded = files.booth;
    File model;
    EntryInfo opened;
    if (open_file(loaded.resolved.directory(), loaded.resolved.name, Access::read, model) ||
        describe(model, opened) || opened.identity != loaded.identity)
        return {};
    return attributes_notice("BOOTH.QZ", "votefix", model,
                             loaded.temporary.made() ? &loaded.temporary.file() : nullptr);
}

Finding booth_edits_verdict(const BoothFindings& found, BoothEdits edits)
{
    if (found.count == 0 || edits == BoothEdits::keep_slots ||
        (edits == BoothEdits::move_votes && !any_ambiguous(found)))
        return {};
    Finding refusal(edits == BoothEdits::refuse ? ProblemCode::booths_edited
                                                : ProblemCode::booth_edits_unclear);
    for (int i = 0; i < found.count; ++i)
        if (edits == BoothEdits::refuse || found.findings[i].ambiguous)
            refusal.add_line(edit_line(found.findings[i]));
    return refusal;
}

Finding check_booth_edits(VotefixFiles& files, const BoothTable& table, const VoteCounts& counts,
                          BoothEdits edits, Checks& checks)
{
    find_booth_moves(table, counts, files.edits);
    if (!checks.pass(booth_edits_verdict(files.edits, edits)))
        return checks.first();
    files.moving = edits == BoothEdits::move_votes && files.edits.count > 0;
    if (!files.moving)
        return checks.first();
    files.moves = plan_vote_moves(table, files.edits);
    checks.pass(moved_user_replacement(files));
    return checks.first();
}

namespace {

struct VotefixRun {
    VotefixRun(const Directory& data_directory, BoothTable& booth_table, OutputChannel& output,
               BoothEdits booth_edits, Notify notice)
        : data(data_directory), table(booth_table), out(output), edits(booth_edits), notify(notice),
          files(data_directory)
    {}

    // A stale temporary file that the run removed as its first change.
    Aftermath aftermath_of(Aftermath step) const
    {
        if (step != Aftermath::nothing_changed)
            return step;
        const bool booth = files.booth.temporary.removed_stale();
        const bool moved = files.moved_user.removed_stale();
        if (booth && moved)
            return Aftermath::stale_temporaries_removed;
        if (booth)
            return Aftermath::stale_booth_temporary_removed;
        return moved ? Aftermath::stale_moved_user_file_removed : step;
    }

    RunUser user; // asked once, for every rule of the run
    const Directory& data;
    BoothTable& table;
    OutputChannel& out;
    BoothEdits edits;
    Notify notify;
    // Declared before the files, so that the locks are given back only once
    // every file of the run is closed and its temporary files are removed.
    DirectoryLocks locks;
    VotefixFiles files;
    UserFilePass recounted; // USER.QZ opened again for the recount
    // BOOTH.QZ holds, byte for byte, the table with the tallies that the look
    // counted (`loaded_tallies`): where the recount gives them too, the save
    // would write the file's own bytes again, and it is left as it is.
    bool booth_file_kept = false;
    std::int16_t loaded_tallies[MAX_BOOTHS][MAX_CHOICES] = {};
};

// Whether the votes that the look counted are the tallies of `table`: the
// recount counts the votes that name a choice of their slot's booth, none of
// which the tidy pass resets.
bool counted_as_loaded(const BoothTable& table, const VoteCounts& counts)
{
    for (int b = 0; b < table.booth_count; ++b)
        for (int k = 0; k < table.booths[b].choice_count; ++k)
            if (table.booths[b].tallies[k] != counts.votes_for[b][k])
                return false;
    return true;
}

bool tallies_as_loaded(const VotefixRun& run)
{
    for (int b = 0; b < run.table.booth_count; ++b)
        for (int k = 0; k < run.table.booths[b].choice_count; ++k)
            if (run.table.booths[b].tallies[k] != run.loaded_tallies[b][k])
                return false;
    return true;
}

Finding make_booth_temporary(VotefixRun& run)
{
    return make_booth_temporary(run.table, run.files.booth, &run.files.user.info.identity);
}

// What the new BOOTH.QZ lacks, where one is made: told, and the run goes on,
// since the voting program may still use the file.
void tell_attributes_left_out(VotefixRun& run)
{
    if (!run.files.booth.temporary.made())
        return;
    if (Finding notice = votefix_attributes_notice(run.files))
        run.notify(notice);
}

Finding lock(VotefixRun& run)
{
    return lock_votefix_directories(run.files, run.locks, LockMode::exclusive);
}

Finding check(VotefixRun& run)
{
    Checks checks(Checks::Mode::act);
    if (Finding refusal = check_votefix(run.files, run.table, checks))
        return refusal;
    // The records as they stand, before anything is changed.
    VoteCounting votes;
    const RecordLook looks[] = {votes.look()};
    if (Finding refusal = look_at_user_file(run.files.user, looks, 1))
        return refusal;
    VoteCounts counts;
    votes.take(counts);
    if (Finding refusal = check_booth_edits(run.files, run.table, counts, run.edits, checks))
        return refusal;
    // Decided before anything is made: a BOOTH.QZ that the save would write
    // again as it is needs no BOOTH-QZ.TMP.
    run.booth_file_kept = !run.files.moving && counted_as_loaded(run.table, counts) &&
                          booth_file_holds(run.table, run.files.booth);
    if (run.booth_file_kept)
        for (int b = 0; b < run.table.booth_count; ++b)
            std::memcpy(run.loaded_tallies[b], run.table.booths[b].tallies,
                        sizeof run.loaded_tallies[b]);
    return {};
}

// Every check has passed: from here on the run changes files, the first
// change being the removal of a second name of USER.QZ, then of a stale
// BOOTH-QZ.TMP, if any.
Finding prepare(VotefixRun& run)
{
    VotefixFiles& files = run.files;
    if (Finding refusal = drop_second_name(run.data, files.second_name))
        return refusal;
    if (!run.booth_file_kept)
        if (Finding refusal = make_booth_temporary(run))
            return refusal;
    if (files.moving)
        if (Finding refusal = make_moved_user_file(files))
            return refusal;
    tell_attributes_left_out(run);
    return {};
}

Finding move(VotefixRun& run)
{
    return run.files.moving ? move_user_file(run.files, run.table, run.out) : Finding();
}

Finding tidy(VotefixRun& run)
{
    return run.files.moving ? Finding() : tidy_user_file(run.files.user, run.table, run.out);
}

Finding reopen(VotefixRun& run)
{
    return run.files.moving ? Finding()
                            : reopen_user_file(run.data, run.files.user.resolved, run.table,
                                               run.recounted, run.out);
}

Finding recount(VotefixRun& run)
{
    if (run.files.moving)
        return {};
    return recount_votes(run.recounted, run.table, run.files.user.info.identity, run.out);
}

Finding save(VotefixRun& run)
{
    if (run.booth_file_kept) {
        if (tallies_as_loaded(run))
            return {};
        // USER.QZ changed under the run after all: its tallies are saved.
        if (Finding refusal = make_booth_temporary(run))
            return refusal;
        tell_attributes_left_out(run);
    }
    return save_booths(run.table, run.files.booth);
}

constexpr Step<VotefixRun> VOTEFIX_STEPS[] = {
    {Aftermath::nothing_changed, lock},
    {Aftermath::nothing_changed, check},
    {Aftermath::nothing_changed, prepare},
    // Until USER-MV.TMP is renamed over USER.QZ, nothing has changed.
    {Aftermath::nothing_changed, move},
    {Aftermath::booth_file_not_saved, tidy},
    {Aftermath::user_file_tidied, reopen},
    {Aftermath::booth_file_not_saved, recount},
    {Aftermath::booth_file_unchanged, save},
};

} // namespace

Finding run_votefix(const Directory& data, BoothTable& table, OutputChannel& out, BoothEdits edits,
                    Notify notify)
{
    VotefixRun run(data, table, out, edits, notify);
    return take_steps(run, VOTEFIX_STEPS);
}

} // namespace qz
