#include "data_check.hpp"

#include "record_conversion.hpp"
#include "user_file_conversion.hpp"
#include "user_file_tidy.hpp"
#include "vote_recount.hpp"
#include "votefix_run.hpp"

#include "qzdata/files/booth_moves.hpp"
#include "qzdata/files/data_file_name.hpp"
#include "qzdata/files/directory_lock.hpp"
#include "qzdata/files/file_rules.hpp"
#include "qzdata/files/record_walk.hpp"
#include "qzdata/files/user_file_pass.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/problems/checks.hpp"
#include "qzdata/problems/finding.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qz::check {

namespace {

void copy_name(char (&to)[DataFileName::CAPACITY], const char* name)
{
    // `to` is a reference to the array, so sizeof gives its whole capacity; a longer name is cut
    // and still ends in a zero byte.
    std::snprintf(to, sizeof to, "%s", name);
}

// A trouble is told once, however many programs meet it.
void add_trouble(CheckReport& report, const Finding& found)
{
    for (int i = 0; i < report.trouble_count; ++i)
        if (report.troubles[i] == found)
            return;
    if (report.trouble_count < MAX_TROUBLES)
        report.troubles[report.trouble_count++] = found;
}

void add_refusals(CheckReport& report, const Refusals& refusals)
{
    for (int i = 0; i < refusals.count; ++i)
        add_trouble(report, refusals.refusal[i]);
}

// Needs refusal_count() to stay within Checks::MAX_REFUSALS, the size of the array filled here.
void note_refusals(Refusals& refusals, const Checks& checks)
{
    refusals.count = checks.refusal_count();
    for (int i = 0; i < refusals.count; ++i)
        refusals.refusal[i] = checks.refusal(i);
}

void note_notice(Notice& notice, const Finding& given)
{
    notice.given = static_cast<bool>(given);
    if (notice.given)
        notice.message = given;
}

Layout layout_of(std::uint64_t size, std::int16_t user_count)
{
    // The test for release 1.3 goes first, so a file that would pass both is called release 1.3.
    if (looks_like_release_1_3(size, user_count))
        return Layout::release_1_3;
    if (holds_announced_records(size, user_count, UserRecord::SIZE))
        return Layout::release_1_4;
    return Layout::short_file;
}

Layout layout_of(Release records)
{
    switch (records) {
    case Release::release_1_4: return Layout::release_1_4;
    case Release::release_1_3: return Layout::release_1_3;
    case Release::undecided: break;
    }
    return Layout::unknown;
}

// The trouble of a walk over the records of the file `name` that fell
// short, or none.
template <class Visit> Finding walk_records_of(const char* name, const UserFilePass& pass,
                                               std::size_t record_size, Visit&& visit)
{
    return walk_records(pass, record_size, ProblemCode::records_unreadable, visit)
        .set(TextField::file, name);
}

// The header's count is signed; one below zero, such as -3, means no records.
int records_walked(const UserFileFacts& user)
{
    return user.user_count > 0 ? user.user_count : 0;
}

// What the move does to each booth that an edit was found in, from the
// votes as they stand.
void note_moves(CheckReport& report, const VoteMoves& moves)
{
    const BoothTable& table = report.booth.table;
    const BoothFindings& found = report.warnings;
    const VoteCounts& votes = report.votefix.votes;
    MoveFacts& facts = report.moves;
    bool carried_away[VOTE_SLOTS] = {};
    for (int s = 0; s < VOTE_SLOTS; ++s)
        carried_away[moves.from[s]] = carried_away[moves.from[s]] || moves.from[s] != s;
    for (int i = 0; i < found.count; ++i) {
        const BoothFinding& edit = found.findings[i];
        const int b = edit.slot;
        const int choices = table.booths[b].choice_count;
        BoothMove& move = facts.booths[facts.count++];
        move.slot = b;
        move.id = edit.id;
        for (int k = 0; k < MAX_CHOICES; ++k) {
            const std::int32_t here = votes.votes_for[b][k];
            const std::int16_t to = moves.choice[b][k];
            if (edit.kind == BoothFinding::Kind::moved) {
                const std::int32_t coming = votes.votes_for[moves.from[b]][k];
                move.votes_moved += to < choices ? coming : 0;
                move.votes_dropped += carried_away[b] ? 0 : here;
            } else if (edit.kind == BoothFinding::Kind::replaced) {
                move.votes_dropped += carried_away[b] ? 0 : here;
            } else {
                // A choice renumbered within its booth, or one that is gone.
                move.votes_moved += to != k && to != NO_VOTE && to < choices ? here : 0;
                move.votes_dropped += to == NO_VOTE ? here : 0;
            }
        }
    }
    facts.checked = true;
}

// No entry of the name `name` in `data`: the file is missing, rather than
// there but refused.
bool missing(const Directory& data, const char* name)
{
    EntryInfo info;
    return describe(data, name, Follow::no, info).is(Error::Kind::not_found);
}

// An entry that cannot be described counts as absent, and its other two flags are then false.
void note_entry(EntryFacts& entry, const Directory& data, const char* name)
{
    copy_name(entry.name, name);
    EntryInfo info;
    entry.exists = !describe(data, name, Follow::no, info);
    entry.read_only = entry.exists && info.read_only;
    entry.directory = entry.exists && info.identity.kind == EntryKind::directory;
}

// The trouble of a read of BOOTH.QZ after its table that failed.
Finding comparison_failure(const char* name, const Error& error)
{
    return Finding(ProblemCode::booth_file_not_read_to_end).set(TextField::file, name).set(error);
}

} // namespace

DataCheck::DataCheck(const Directory& data, BoothEdits edits)
    : votefix_files_(data), conversion_files_(data), comparison_(report_.booth)
{
    // All zero bytes is the empty report.
    std::memset(static_cast<void*>(&report_), 0, sizeof report_);
    report_.edits = edits;
    // Shared: other checks may look at the same time, a votefix or userconv
    // may not run meanwhile.
    if (Finding refusal = lock_votefix_directories(votefix_files_, locks_, LockMode::shared)) {
        // As votefix's lock refuses it: before anything is changed.
        report_.locked_out = true;
        report_.lock_refusal = refusal.set(Aftermath::nothing_changed);
        return;
    }
    check_files();
    note_files();
    add_troubles();

    const Layout called_for = layout_called_for(report_.user);
    if (report_.booth.loaded && called_for == Layout::release_1_4 &&
        votefix_files_.user.file.is_open() && report_.votefix_refusals.count == 0)
        check_votefix_changes();
    // votefix makes no new BOOTH.QZ where the save would write its bytes
    // again, and so has nothing to say of one.
    const VotefixFacts& votefix = report_.votefix;
    if (votefix.checked && votefix.tally_differences == 0 && booth_file_in_normal_form(report_))
        report_.votefix_notice = {};
    // What a program would change, only where it takes the files.
    if (conversion_files_.booths_loaded && called_for == Layout::release_1_3 &&
        conversion_files_.user.file.is_open() && report_.userconv_refusals.count == 0)
        check_userconv_changes();
}

// The programs' own checks, in the mode that only looks. BOOTH.QZ is read
// once, by votefix's load, which the comparison with the normal form
// watches and whose outcome userconv's checks take in their own words.
void DataCheck::check_files()
{
    votefix_files_.booth.watcher = &comparison_;
    // Each program's own locks come first: which directories it locks, and
    // what another holder of them would tell it.
    Checks votefix_checks(Checks::Mode::look);
    votefix_checks.pass(votefix_lock_refusal(locks_));
    // Checks that only look: every refusal is in `votefix_checks`.
    (void)check_votefix(votefix_files_, report_.booth.table, votefix_checks);
    note_refusals(report_.votefix_refusals, votefix_checks);
    // Only a program that takes the files makes the new one.
    if (votefix_checks.refusal_count() == 0)
        note_notice(report_.votefix_notice, votefix_attributes_notice(votefix_files_));

    conversion_files_.loaded_booths = &votefix_files_.booth;
    conversion_files_.looked_user = &votefix_files_.user_look;
    Checks userconv_checks(Checks::Mode::look);
    userconv_checks.pass(conversion_lock_refusal(locks_));
    (void)check_conversion(conversion_files_, report_.booth.table, userconv_checks);
    note_refusals(report_.userconv_refusals, userconv_checks);
    if (userconv_checks.refusal_count() == 0)
        note_notice(report_.userconv_notice, conversion_attributes_notice(conversion_files_));
}

// What the checks found of each file.
void DataCheck::note_files()
{
    BoothFileFacts& booth = report_.booth;
    copy_name(booth.name, votefix_files_.booth.resolved.found.text);
    booth.loaded = votefix_files_.booths_loaded;
    booth.compared = booth.loaded && comparison_.finished();
    if (!booth.loaded) {
        // What the load read of a file that it refused.
        booth.size = 0;
        booth.lines = 0;
        booth.missing = missing(votefix_files_.data, booth.name);
    }

    UserFileFacts& user = report_.user;
    // USER.QZ as the checks found it, where either got that far.
    const DataFileLook& look =
        conversion_files_.user_look.looked ? conversion_files_.user_look : votefix_files_.user_look;
    if (look.looked)
        copy_name(user.name, look.name.text);
    else
        copy_name(user.name, find_data_file(votefix_files_.data, USER_FILE_NAME).text);
    user.votefix_drops_second_name = votefix_files_.second_name.found;
    if (votefix_files_.second_name.found)
        copy_name(user.second_name, votefix_files_.second_name.name.text);
    else if (conversion_files_.second_name.found)
        copy_name(user.second_name, conversion_files_.second_name.name.text);
    if (conversion_files_.cut_swap.found) {
        user.cut_swap = true;
        copy_name(user.cut_swap_backup, conversion_files_.cut_swap.backup.text);
        user.cut_swap_users = conversion_files_.cut_swap.user_count;
    }
    if (const UserFilePass* pass = opened_pass()) {
        user.opened = true;
        user.size = pass->size;
        user.user_count = pass->user_count;
        user.layout = layout_of(pass->size, pass->user_count);
        user.records = layout_of(pass->records);
    } else {
        user.missing = look.looked ? look.error.is(Error::Kind::not_found)
                                   : missing(votefix_files_.data, user.name);
    }
}

// The refusals of the program that the files call for are trouble, and so
// is a comparison with the normal form that could not read the file.
void DataCheck::add_troubles()
{
    switch (layout_called_for(report_.user)) {
    case Layout::release_1_4: add_refusals(report_, report_.votefix_refusals); break;
    case Layout::release_1_3: add_refusals(report_, report_.userconv_refusals); break;
    case Layout::short_file:
    case Layout::unknown:
        // A swap cut off is userconv's to finish.
        if (report_.user.cut_swap) {
            add_refusals(report_, report_.userconv_refusals);
            break;
        }
        add_refusals(report_, report_.votefix_refusals);
        // Where both count, a file that neither can open is one trouble, in
        // votefix's words; userconv's stand in its part of the report. So
        // is a USER.QZ that neither could open (its checks stop there, after
        // the lock and the booths that votefix's name already), and a
        // BOOTH.QZ that cannot be opened (the one refusal for the console).
        if (opened_pass() == nullptr)
            break;
        for (int i = 0; i < report_.userconv_refusals.count; ++i) {
            const Finding& refusal = report_.userconv_refusals.refusal[i];
            if (!refusal.is(ProblemCode::data_file_unopenable))
                add_trouble(report_, refusal);
        }
        break;
    }
    if (report_.booth.loaded && comparison_.error())
        add_trouble(report_, comparison_failure(report_.booth.name, comparison_.error()));
}

// The pass that a check opened the file for; none where neither could.
const UserFilePass* DataCheck::opened_pass() const
{
    if (votefix_files_.user.file.is_open())
        return &votefix_files_.user;
    if (conversion_files_.user.file.is_open())
        return &conversion_files_.user;
    return nullptr;
}

// The votes of every record by class, and the records that votefix would
// rewrite, with `moves` applied to each record first where given: how the
// tidy pass's rule and then the recount's would find them. Nothing is
// written. False, with the trouble noted, when the records could not be
// read. A class is found by arithmetic alone: a branch on votes as good as
// random would cost more than all the rest.
bool DataCheck::count_votes_by_class(const VoteMoves* moves)
{
    const TidyLimits limits = tidy_limits(report_.booth.table);
    VotefixFacts& votefix = report_.votefix;
    votefix.records_rewritten = 0;
    std::memset(votes_of_class_, 0, sizeof votes_of_class_);
    std::int16_t votes[VOTE_SLOTS], moved[VOTE_SLOTS];
    auto count = [&](const RecordBatch& batch) {
        for (int i = 0; i < batch.count; ++i) {
            decode_votes(batch.record(i), votes);
            int rewritten = 0;
            if (moves != nullptr) {
                move_votes(*moves, votes, moved);
                for (int s = 0; s < VOTE_SLOTS; ++s) {
                    const std::int16_t tidied =
                        tidy_resets(limits, s, moved[s]) ? NO_VOTE : moved[s];
                    rewritten |= tidied != votes[s];
                }
                std::memcpy(votes, moved, sizeof votes);
            } else {
                // The tidy pass rewrites a record when it resets any vote of it.
                for (int s = 0; s < VOTE_SLOTS; ++s)
                    rewritten |= tidy_resets(limits, s, votes[s]);
            }
            votefix.records_rewritten += rewritten;
            std::int16_t classes[VOTE_SLOTS];
            for (int s = 0; s < VOTE_SLOTS; ++s)
                classes[s] = static_cast<std::int16_t>(
                    std::clamp<std::int16_t>(votes[s], LOWEST_CLASS, HIGHEST_CLASS) - LOWEST_CLASS);
#pragma GCC unroll 20 // each slot's columns at a fixed place
            for (int s = 0; s < VOTE_SLOTS; ++s)
                ++votes_of_class_[s][classes[s]];
        }
    };
    if (Finding short_read =
            walk_records_of(report_.user.name, votefix_files_.user, UserRecord::SIZE, count)) {
        add_trouble(report_, short_read);
        return false;
    }
    return true;
}

// The tidy pass's rule, then the recount's rule on the tidied votes, as
// votefix applies them, once per slot and class.
void DataCheck::note_votefix_facts()
{
    const BoothTable& table = report_.booth.table;
    VotefixFacts& votefix = report_.votefix;
    const TidyLimits limits = tidy_limits(table);
    std::memset(votefix.votes_reset, 0, sizeof votefix.votes_reset);
    std::memset(votefix.unoccupied, 0, sizeof votefix.unoccupied);
    votefix.unoccupied_votes = 0;
    votefix.votes_below_no_vote = 0;
    votefix.tally_differences = 0;
    std::int32_t counted[MAX_BOOTHS][MAX_CHOICES] = {};
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        for (int c = 0; c < CLASSES; ++c) {
            const std::int32_t votes_here = votes_of_class_[s][c];
            const auto vote = static_cast<std::int16_t>(c + LOWEST_CLASS);
            const bool resets = tidy_resets(limits, s, vote);
            const std::int16_t tidied = resets ? NO_VOTE : vote;
            if (resets && s < table.booth_count)
                votefix.votes_reset[s] += votes_here;
            else if (resets)
                votefix.unoccupied[s] += votes_here;
            else if (vote < NO_VOTE)
                votefix.votes_below_no_vote += votes_here;
            if (s < table.booth_count && counts_for(table.booths[s].choice_count, tidied))
                counted[s][tidied] += votes_here;
        }
        votefix.unoccupied_votes += votefix.unoccupied[s];
    }
    for (int b = 0; b < table.booth_count; ++b) {
        const Booth& booth = table.booths[b];
        for (int k = 0; k < booth.choice_count; ++k) {
            // The recount stores 16 bits; no count can pass 32767.
            auto count = static_cast<std::int16_t>(counted[b][k]);
            if (count != booth.tallies[k])
                votefix.differences[votefix.tally_differences++] = {b, k, booth.tallies[k], count};
        }
    }
}

// What votefix would do to a release 1.4 USER.QZ: the look at the votes as
// they stand, the booth edits found there, and what the run that is checked
// would then change.
void DataCheck::check_votefix_changes()
{
    const BoothTable& table = report_.booth.table;
    VotefixFacts& votefix = report_.votefix;
    votefix.users = records_walked(report_.user);
    if (!count_votes_by_class(nullptr))
        return;
    for (int s = 0; s < VOTE_SLOTS; ++s)
        for (int k = 0; k < MAX_CHOICES; ++k)
            votefix.votes.votes_for[s][k] = votes_of_class_[s][k - LOWEST_CLASS];

    Checks checks(Checks::Mode::look);
    (void)check_booth_edits(votefix_files_, table, votefix.votes, report_.edits, checks);
    report_.warnings = votefix_files_.edits;
    // votefix's refusals, and trouble: the files call for votefix.
    for (int i = 0; i < checks.refusal_count(); ++i) {
        Refusals& refusals = report_.votefix_refusals;
        if (refusals.count < Checks::MAX_REFUSALS)
            refusals.refusal[refusals.count++] = checks.refusal(i);
        add_trouble(report_, checks.refusal(i));
    }
    const bool refused = checks.refusal_count() > 0;
    // The run that moves the votes, or the one that the refusal proposes.
    if (report_.warnings.count > 0 && !any_ambiguous(report_.warnings) &&
        (report_.edits == BoothEdits::refuse || (votefix_files_.moving && !refused))) {
        const VoteMoves moves = plan_vote_moves(table, report_.warnings);
        note_moves(report_, moves);
        if (!refused && !count_votes_by_class(&moves))
            return;
    }
    if (refused)
        return;
    note_votefix_facts();
    votefix.checked = true;
}

// The conversion's rule, a vote at a time, as userconv applies it to each
// record, plain and with --move-votes; nothing is written.
void DataCheck::check_userconv_changes()
{
    const BoothTable& table = report_.booth.table;
    UserconvFacts& userconv = report_.userconv;
    userconv.users = records_walked(report_.user);
    userconv.converted_size = announced_size(
        report_.user.user_count > 0 ? static_cast<std::int16_t>(report_.user.user_count)
                                    : std::int16_t{0},
        UserRecord::SIZE);

    const SlotBooths slots = slot_booths(table);
    const SlotBooths moving = slot_booths(table, VoteRule::with_its_booth);
    int kept[VOTE_SLOTS] = {}, dropped[VOTE_SLOTS] = {}, kept_below[VOTE_SLOTS] = {};
    int moved_kept[VOTE_SLOTS] = {}, moved_in[VOTE_SLOTS] = {};
    std::int32_t booth_ids[VOTE_SLOTS];
    std::int16_t votes[VOTE_SLOTS];
    auto count = [&](const RecordBatch& batch) {
        for (int i = 0; i < batch.count; ++i) {
            decode_old_votes(batch.record(i), booth_ids, votes);
            std::int16_t moved[VOTE_SLOTS];
            move_votes(moving, booth_ids, votes, moved);
            // Counted by arithmetic, without a branch on the votes.
            for (int s = 0; s < VOTE_SLOTS; ++s) {
                const int is_vote = votes[s] != NO_VOTE;
                const int keeps = keeps_vote(slots, s, booth_ids[s]);
                kept[s] += is_vote & keeps;
                dropped[s] += is_vote & (1 - keeps);
                kept_below[s] += static_cast<int>(votes[s] < NO_VOTE) & keeps;
                // A vote kept in its booth's slot where the old record names
                // another id there (where plain userconv does not keep it)
                // came from another slot.
                const int moves = moved[s] != NO_VOTE;
                moved_kept[s] += moves;
                moved_in[s] += moves & (1 - keeps);
            }
        }
    };
    if (Finding short_read = walk_records_of(report_.user.name, conversion_files_.user,
                                             OldUserRecord::SIZE, count)) {
        add_trouble(report_, short_read);
        return;
    }
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        // Every vote other than -1 is kept or dropped by the plain rule.
        userconv.move_votes_dropped += kept[s] + dropped[s];
        userconv.votes_below_no_vote += kept_below[s];
        if (s < slots.booth_count) {
            userconv.kept[s] = kept[s];
            userconv.dropped[s] = dropped[s];
            userconv.move_votes_kept[s] = moved_kept[s];
            userconv.move_votes_moved[s] = moved_in[s];
            userconv.move_votes_dropped -= moved_kept[s];
        } else {
            userconv.unoccupied_dropped += dropped[s];
        }
    }
    // USER-QZ.TMP is made under its upper-case name; USER-QZ.BAK is found
    // as the data files are.
    const Directory& data = conversion_files_.data;
    note_entry(userconv.temporary, data, TEMPORARY_USER_FILE_NAME);
    note_entry(userconv.backup, data, find_data_file(data, BACKUP_USER_FILE_NAME).text);
    userconv.checked = true;
}

Finding DataCheck::for_each_changed_vote(ChangedVoteVisit visit, void* context) const
{
    const bool votefix = report_.votefix.checked || report_.moves.checked;
    if (!votefix && !report_.userconv.checked)
        return {};
    const UserFilePass& pass = votefix ? votefix_files_.user : conversion_files_.user;
    const std::size_t record_size = votefix ? UserRecord::SIZE : OldUserRecord::SIZE;
    const TidyLimits limits = tidy_limits(report_.booth.table);
    const SlotBooths slots = slot_booths(report_.booth.table);
    const bool moving = report_.moves.checked;
    const VoteMoves moves =
        moving ? plan_vote_moves(report_.booth.table, report_.warnings) : VoteMoves{};
    std::int16_t votes[VOTE_SLOTS], moved[VOTE_SLOTS];
    std::int32_t booth_ids[VOTE_SLOTS];
    auto walk = [&](const RecordBatch& batch) {
        for (int i = 0; i < batch.count; ++i) {
            const std::uint8_t* record = batch.record(i);
            if (votefix)
                decode_votes(record, votes);
            else
                decode_old_votes(record, booth_ids, votes);
            if (moving)
                move_votes(moves, votes, moved);
            for (int s = 0; s < VOTE_SLOTS; ++s) {
                std::int16_t now = NO_VOTE;
                bool changed = false;
                if (moving) {
                    now = tidy_resets(limits, s, moved[s]) ? NO_VOTE : moved[s];
                    changed = now != votes[s];
                } else {
                    changed = votefix ? tidy_resets(limits, s, votes[s])
                                      : votes[s] != NO_VOTE && !keeps_vote(slots, s, booth_ids[s]);
                }
                if (changed)
                    visit(context, {batch.first + i, record, s, votes[s], now});
            }
        }
    };
    return walk_records_of(report_.user.name, pass, record_size, walk);
}

} // namespace qz::check
