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
#include "qzdata/files/user_file_pass.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/output/failure.hpp"
#include "qzdata/problems/checks.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace qz::check {

namespace {

// The files as the two programs' checks find them, open until the report
// is written.
std::optional<VotefixFiles> votefix_files;
std::optional<ConversionFiles> conversion_files;
DirectoryLocks locks;
BoothTable userconv_table;

void copy_name(char (&to)[DataFileName::CAPACITY], const char* name)
{
    std::snprintf(to, sizeof to, "%s", name);
}

void add_trouble(CheckReport& report, const Failure& failure)
{
    for (int i = 0; i < report.trouble_count; ++i)
        if (std::strcmp(report.troubles[i].text(), failure.text()) == 0)
            return;
    if (report.trouble_count < MAX_TROUBLES)
        report.troubles[report.trouble_count++] = failure;
}

// A program's refusal as the report holds it: its words, the files as its
// checks leave them (every check comes before a program changes anything).
Failure refusal_words(Finding found)
{
    return Failure::of(found.set(Aftermath::nothing_changed));
}

void note_refusals(Refusals& refusals, const Checks& checks)
{
    refusals.count = checks.refusal_count();
    for (int i = 0; i < refusals.count; ++i)
        refusals.refusal[i] = refusal_words(checks.refusal(i));
}

// ---- BOOTH.QZ against its normal form ------------------------------------

char normal_form[LARGEST_BOOTH_FILE_SIZE];
std::size_t normal_form_size;

void append_normal_form(void*, const char* bytes, std::size_t count)
{
    std::size_t room = sizeof normal_form - normal_form_size;
    std::size_t part = count < room ? count : room;
    std::memcpy(normal_form + normal_form_size, bytes, part);
    normal_form_size += part;
}

// Walks the lines of the file (each up to and including its LF) beside the
// lines of the normal form, one line against the line of the same number.
class LineComparison {
public:
    explicit LineComparison(BoothFileFacts& facts) : facts_(facts) {}

    void feed(const unsigned char* bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char byte = bytes[i];
            if (!in_line_)
                begin_line();
            if (length_ >= saved_length_ ||
                static_cast<unsigned char>(normal_form[saved_start_ + length_]) != byte)
                differs_ = true;
            if (length_ < EXCERPT_SIZE)
                excerpt_[length_] = static_cast<char>(byte);
            ++length_;
            if (byte == '\n')
                end_line();
        }
    }

    // The last line without its LF, then the lines of the normal form that
    // the file lacks.
    void finish()
    {
        if (in_line_)
            end_line();
        while (next_saved_ < normal_form_size) {
            begin_line();
            in_line_ = false;
            note_change(false);
            next_saved_ = saved_start_ + saved_length_;
        }
    }

private:
    void begin_line()
    {
        in_line_ = true;
        length_ = 0;
        differs_ = false;
        saved_start_ = next_saved_;
        saved_length_ = 0;
        if (saved_start_ < normal_form_size) {
            const void* end =
                std::memchr(normal_form + saved_start_, '\n', normal_form_size - saved_start_);
            saved_length_ = end == nullptr
                                ? normal_form_size - saved_start_
                                : static_cast<std::size_t>(static_cast<const char*>(end) -
                                                           (normal_form + saved_start_)) +
                                      1;
        }
    }

    void end_line()
    {
        in_line_ = false;
        ++facts_.lines;
        if (differs_ || length_ != saved_length_)
            note_change(true);
        else
            ++number_;
        next_saved_ = saved_start_ + saved_length_;
    }

    void note_change(bool in_file)
    {
        ++number_;
        ++facts_.changed_lines;
        if (facts_.shown_lines == SHOWN_LINES)
            return;
        ChangedLine& line = facts_.changed[facts_.shown_lines++];
        line.number = number_;
        if (in_file) {
            line.file.present = true;
            line.file.length = length_;
            line.file.shown =
                length_ < EXCERPT_SIZE ? static_cast<std::size_t>(length_) : EXCERPT_SIZE;
            std::memcpy(line.file.bytes, excerpt_, line.file.shown);
        }
        if (saved_length_ > 0) {
            line.saved.present = true;
            line.saved.length = saved_length_;
            line.saved.shown = saved_length_ < EXCERPT_SIZE ? saved_length_ : EXCERPT_SIZE;
            std::memcpy(line.saved.bytes, normal_form + saved_start_, line.saved.shown);
        }
    }

    BoothFileFacts& facts_;
    bool in_line_ = false;
    std::uint64_t length_ = 0;
    bool differs_ = false;
    char excerpt_[EXCERPT_SIZE] = {};
    std::size_t saved_start_ = 0;
    std::size_t saved_length_ = 0; // 0: the save writes no line of this number
    std::size_t next_saved_ = 0;
    std::uint64_t number_ = 0;
};

unsigned char read_buffer[4096];

// The trouble of a second read of BOOTH.QZ.
Failure read_again_failure(const char* name, Finding found)
{
    return Failure::of(found.set(TextField::file, name));
}

void compare_with_normal_form(CheckReport& report, const LoadedBoothFile& loaded)
{
    BoothFileFacts& booth = report.booth;
    normal_form_size = 0;
    write_normal_form(booth.table, append_normal_form, nullptr);

    File file;
    EntryInfo opened;
    Error error = open_file(loaded.resolved.directory, loaded.resolved.name, Access::read, file);
    if (!error)
        error = describe(file, opened);
    if (error) {
        add_trouble(report,
                    read_again_failure(booth.name,
                                       Finding(ProblemCode::booth_file_not_read_again).set(error)));
        return;
    }
    if (opened.identity != loaded.identity) {
        add_trouble(report,
                    read_again_failure(
                        booth.name,
                        Finding(ProblemCode::booth_file_not_read_again).set(Reason::name_taken)));
        return;
    }
    LineComparison comparison(booth);
    for (std::uint64_t offset = 0;;) {
        Transfer read = read_at(file, offset, read_buffer, sizeof read_buffer);
        if (read.error) {
            add_trouble(
                report,
                read_again_failure(
                    booth.name, Finding(ProblemCode::booth_file_not_read_again).set(read.error)));
            return;
        }
        offset += read.count;
        booth.size += read.count;
        comparison.feed(read_buffer, read.count);
        if (read.count < sizeof read_buffer)
            break;
    }
    comparison.finish();
    booth.compared = true;
}

// ---- USER.QZ --------------------------------------------------------------

Layout layout_of(std::uint64_t size, std::int16_t user_count)
{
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

// The pass that a check opened the file for; none where neither could.
const UserFilePass* opened_pass()
{
    if (votefix_files->user.file.is_open())
        return &votefix_files->user;
    if (conversion_files->user.file.is_open())
        return &conversion_files->user;
    return nullptr;
}

// The trouble of a walk over the records that fell short, or none.
Finding records_failure(const char* name, const RecordBatches& batches)
{
    return batches.shortfall(ProblemCode::records_unreadable).set(TextField::file, name);
}

int records_walked(const UserFileFacts& user)
{
    return user.user_count > 0 ? user.user_count : 0;
}

// The rules compare a vote only with -1 (no vote), 0 and a number that is a
// choice count (0 to MAX_CHOICES) or, for a slot without a booth, the lowest
// vote of all: every vote below -1 fares as -2 does, and every vote above
// MAX_CHOICES as MAX_CHOICES + 1. So the votes of each slot are counted by
// class, one column per class, and the rules are applied once per slot and
// class after the last record. A class is found by arithmetic alone: a
// branch on votes as good as random would cost more than all the rest.
constexpr int LOWEST_CLASS = -2;
constexpr int HIGHEST_CLASS = MAX_CHOICES + 1;
constexpr int CLASSES = HIGHEST_CLASS - LOWEST_CLASS + 1;
std::int32_t votes_of_class[VOTE_SLOTS][CLASSES];

std::int16_t class_of(std::int16_t vote)
{
    return static_cast<std::int16_t>(std::clamp<std::int16_t>(vote, LOWEST_CLASS, HIGHEST_CLASS) -
                                     LOWEST_CLASS);
}

// The votes of every record by class, and the records that votefix would
// rewrite, with `moves` applied to each record first where given: how the
// tidy pass's rule and then the recount's would find them. Nothing is
// written. False, with the trouble noted, when the records could not be read.
bool count_votes_by_class(CheckReport& report, const UserFilePass& pass, const VoteMoves* moves)
{
    const TidyLimits limits = tidy_limits(report.booth.table);
    VotefixFacts& votefix = report.votefix;
    votefix.records_rewritten = 0;
    std::memset(votes_of_class, 0, sizeof votes_of_class);
    std::int16_t votes[VOTE_SLOTS], moved[VOTE_SLOTS];
    RecordBatches batches(pass, UserRecord::SIZE);
    while (batches.next())
        for (int i = 0; i < batches.count(); ++i) {
            decode_votes(batches.bytes() + static_cast<std::size_t>(i) * UserRecord::SIZE, votes);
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
                classes[s] = class_of(votes[s]);
#pragma GCC unroll 20 // each slot's columns at a fixed place
            for (int s = 0; s < VOTE_SLOTS; ++s)
                ++votes_of_class[s][classes[s]];
        }
    if (Finding short_read = records_failure(report.user.name, batches)) {
        add_trouble(report, Failure::of(short_read));
        return false;
    }
    return true;
}

// The tidy pass's rule, then the recount's rule on the tidied votes, as
// votefix applies them to the votes counted by class.
void note_votefix_facts(CheckReport& report)
{
    const BoothTable& table = report.booth.table;
    VotefixFacts& votefix = report.votefix;
    const TidyLimits limits = tidy_limits(table);
    std::memset(votefix.votes_reset, 0, sizeof votefix.votes_reset);
    std::memset(votefix.unoccupied, 0, sizeof votefix.unoccupied);
    votefix.unoccupied_votes = 0;
    votefix.tally_differences = 0;
    std::int32_t counted[MAX_BOOTHS][MAX_CHOICES] = {};
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        for (int c = 0; c < CLASSES; ++c) {
            const std::int32_t votes_here = votes_of_class[s][c];
            const auto vote = static_cast<std::int16_t>(c + LOWEST_CLASS);
            const bool resets = tidy_resets(limits, s, vote);
            const std::int16_t tidied = resets ? NO_VOTE : vote;
            if (resets && s < table.booth_count)
                votefix.votes_reset[s] += votes_here;
            else if (resets)
                votefix.unoccupied[s] += votes_here;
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

// What votefix would do to a release 1.4 USER.QZ: the look at the votes as
// they stand, the booth edits found there, and what the run that is checked
// would then change.
void check_votefix_changes(CheckReport& report, const UserFilePass& pass)
{
    const BoothTable& table = report.booth.table;
    VotefixFacts& votefix = report.votefix;
    votefix.users = records_walked(report.user);
    if (!count_votes_by_class(report, pass, nullptr))
        return;
    for (int s = 0; s < VOTE_SLOTS; ++s)
        for (int k = 0; k < MAX_CHOICES; ++k)
            votefix.votes.votes_for[s][k] = votes_of_class[s][k - LOWEST_CLASS];

    Checks checks(Checks::Mode::look);
    // A check that only looks: every refusal is in `checks`.
    (void)check_booth_edits(*votefix_files, table, votefix.votes, report.edits, checks);
    report.warnings = votefix_files->edits;
    // votefix's refusals, and trouble: the files call for votefix.
    for (int i = 0; i < checks.refusal_count(); ++i) {
        Refusals& refusals = report.votefix_refusals;
        const Failure refusal = refusal_words(checks.refusal(i));
        if (refusals.count < Checks::MAX_REFUSALS)
            refusals.refusal[refusals.count++] = refusal;
        add_trouble(report, refusal);
    }
    const bool refused = checks.refusal_count() > 0;
    // The run that moves the votes, or the one that the refusal proposes.
    if (report.warnings.count > 0 && !any_ambiguous(report.warnings) &&
        (report.edits == BoothEdits::refuse || (votefix_files->moving && !refused))) {
        const VoteMoves moves = plan_vote_moves(table, report.warnings);
        note_moves(report, moves);
        if (!refused && !count_votes_by_class(report, pass, &moves))
            return;
    }
    if (refused)
        return;
    note_votefix_facts(report);
    votefix.checked = true;
}

void note_entry(EntryFacts& entry, const Directory& data, const char* name)
{
    copy_name(entry.name, name);
    EntryInfo info;
    entry.exists = !describe(data, name, Follow::no, info);
    entry.read_only = entry.exists && info.read_only;
    entry.directory = entry.exists && info.identity.kind == EntryKind::directory;
}

// The conversion's rule, a vote at a time, as userconv applies it to each
// record, plain and with --move-votes; nothing is written.
void check_userconv_changes(CheckReport& report, const UserFilePass& pass)
{
    UserconvFacts& userconv = report.userconv;
    userconv.users = records_walked(report.user);
    userconv.converted_size = announced_size(report.user.user_count > 0
                                                 ? static_cast<std::int16_t>(report.user.user_count)
                                                 : std::int16_t{0},
                                             UserRecord::SIZE);

    const SlotBooths slots = slot_booths(userconv_table);
    const SlotBooths moving = slot_booths(userconv_table, VoteRule::with_its_booth);
    int kept[VOTE_SLOTS] = {}, dropped[VOTE_SLOTS] = {};
    int moved_kept[VOTE_SLOTS] = {}, moved_in[VOTE_SLOTS] = {};
    std::int32_t booth_ids[VOTE_SLOTS];
    std::int16_t votes[VOTE_SLOTS];
    RecordBatches batches(pass, OldUserRecord::SIZE);
    while (batches.next())
        for (int i = 0; i < batches.count(); ++i) {
            decode_old_votes(batches.bytes() + static_cast<std::size_t>(i) * OldUserRecord::SIZE,
                             booth_ids, votes);
            std::int16_t moved[VOTE_SLOTS];
            move_votes(moving, booth_ids, votes, moved);
            // Counted by arithmetic, without a branch on the votes.
            for (int s = 0; s < VOTE_SLOTS; ++s) {
                const int is_vote = votes[s] != NO_VOTE;
                const int keeps = keeps_vote(slots, s, booth_ids[s]);
                kept[s] += is_vote & keeps;
                dropped[s] += is_vote & (1 - keeps);
                // A vote kept in its booth's slot where the old record names
                // another id there (where plain userconv does not keep it)
                // came from another slot.
                const int moves = moved[s] != NO_VOTE;
                moved_kept[s] += moves;
                moved_in[s] += moves & (1 - keeps);
            }
        }
    if (Finding short_read = records_failure(report.user.name, batches)) {
        add_trouble(report, Failure::of(short_read));
        return;
    }
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        // Every vote other than -1 is kept or dropped by the plain rule.
        userconv.move_votes_dropped += kept[s] + dropped[s];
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
    const Directory& data = conversion_files->data;
    note_entry(userconv.temporary, data, TEMPORARY_USER_FILE_NAME);
    note_entry(userconv.backup, data, find_data_file(data, BACKUP_USER_FILE_NAME).text);
    userconv.checked = true;
}

void note_notice(Notice& notice, const Finding& given)
{
    notice.given = static_cast<bool>(given);
    if (notice.given)
        notice.message = Failure::of(given);
}

void add_refusals(CheckReport& report, const Refusals& refusals)
{
    for (int i = 0; i < refusals.count; ++i)
        add_trouble(report, refusals.refusal[i]);
}

} // namespace

Layout layout_called_for(const UserFileFacts& user)
{
    return user.records != Layout::unknown ? user.records : user.layout;
}

bool booth_file_in_normal_form(const CheckReport& report)
{
    return report.booth.loaded && report.booth.compared && report.booth.changed_lines == 0;
}

bool votefix_would_change(const CheckReport& report)
{
    const VotefixFacts& votefix = report.votefix;
    return votefix.checked && (votefix.records_rewritten > 0 || votefix.tally_differences > 0 ||
                               !booth_file_in_normal_form(report));
}

bool userconv_would_change(const CheckReport& report)
{
    // A conversion always rewrites the file in the other layout; a swap cut
    // off is finished.
    return report.userconv.checked || (report.user.cut_swap && report.userconv_refusals.count == 0);
}

int exit_status(const CheckReport& report)
{
    if (report.locked_out || report.trouble_count > 0)
        return EXIT_TROUBLE;
    return votefix_would_change(report) || userconv_would_change(report) ? EXIT_CHANGES
                                                                         : EXIT_NO_CHANGE;
}

void check_data_files(const Directory& data, CheckReport& report, BoothEdits edits)
{
    // All zero bytes is the empty report.
    std::memset(static_cast<void*>(&report), 0, sizeof report);
    report.edits = edits;
    release_data_files();
    votefix_files.emplace(data);
    conversion_files.emplace(data);
    // Shared: other checks may look at the same time, a votefix or userconv
    // may not run meanwhile.
    if (Finding refusal = lock_votefix_directories(*votefix_files, locks, LockMode::shared)) {
        report.locked_out = true;
        report.lock_refusal = refusal_words(refusal);
        return;
    }

    // Each program's own locks come first: which directories it locks, and
    // what another holder of them would tell it.
    Checks votefix_checks(Checks::Mode::look);
    votefix_checks.pass(votefix_lock_refusal(locks));
    (void)check_votefix(*votefix_files, report.booth.table, votefix_checks);
    note_refusals(report.votefix_refusals, votefix_checks);
    // Only a program that takes the files makes the new one.
    if (votefix_checks.refusal_count() == 0)
        note_notice(report.votefix_notice, votefix_attributes_notice(*votefix_files));
    Checks userconv_checks(Checks::Mode::look);
    userconv_checks.pass(conversion_lock_refusal(locks));
    (void)check_conversion(*conversion_files, userconv_table, userconv_checks);
    note_refusals(report.userconv_refusals, userconv_checks);
    if (userconv_checks.refusal_count() == 0)
        note_notice(report.userconv_notice, conversion_attributes_notice(*conversion_files));

    BoothFileFacts& booth = report.booth;
    copy_name(booth.name, votefix_files->booth.resolved.found.text);
    booth.loaded = votefix_files->booths_loaded;

    UserFileFacts& user = report.user;
    copy_name(user.name, find_data_file(data, USER_FILE_NAME).text);
    user.votefix_drops_second_name = votefix_files->second_name.found;
    if (votefix_files->second_name.found)
        copy_name(user.second_name, votefix_files->second_name.name.text);
    else if (conversion_files->second_name.found)
        copy_name(user.second_name, conversion_files->second_name.name.text);
    if (conversion_files->cut_swap.found) {
        user.cut_swap = true;
        copy_name(user.cut_swap_backup, conversion_files->cut_swap.backup.text);
        user.cut_swap_users = conversion_files->cut_swap.user_count;
    }
    const UserFilePass* pass = opened_pass();
    if (pass != nullptr) {
        user.opened = true;
        user.size = pass->size;
        user.user_count = pass->user_count;
        user.layout = layout_of(pass->size, pass->user_count);
        user.records = layout_of(pass->records);
    }

    // The refusals of the program that the files call for are trouble.
    const Layout called_for = layout_called_for(user);
    switch (called_for) {
    case Layout::release_1_4: add_refusals(report, report.votefix_refusals); break;
    case Layout::release_1_3: add_refusals(report, report.userconv_refusals); break;
    case Layout::short_file:
    case Layout::unknown:
        // A swap cut off is userconv's to finish.
        if (!user.cut_swap)
            add_refusals(report, report.votefix_refusals);
        add_refusals(report, report.userconv_refusals);
        break;
    }
    if (booth.loaded)
        compare_with_normal_form(report, votefix_files->booth);
    if (booth.loaded && called_for == Layout::release_1_4 && votefix_files->user.file.is_open() &&
        report.votefix_refusals.count == 0)
        check_votefix_changes(report, votefix_files->user);
    // What a program would change, only where it takes the files.
    if (conversion_files->booths_loaded && called_for == Layout::release_1_3 &&
        conversion_files->user.file.is_open() && report.userconv_refusals.count == 0)
        check_userconv_changes(report, conversion_files->user);
}

Verdict for_each_changed_vote(const CheckReport& report, ChangedVoteVisit visit, void* context)
{
    const bool votefix = report.votefix.checked || report.moves.checked;
    if (!votefix && !report.userconv.checked)
        return {};
    const UserFilePass& pass = votefix ? votefix_files->user : conversion_files->user;
    const std::size_t record_size = votefix ? UserRecord::SIZE : OldUserRecord::SIZE;
    const TidyLimits limits = tidy_limits(report.booth.table);
    const SlotBooths slots = slot_booths(userconv_table);
    const bool moving = report.moves.checked;
    const VoteMoves moves =
        moving ? plan_vote_moves(report.booth.table, report.warnings) : VoteMoves{};
    std::int16_t votes[VOTE_SLOTS], moved[VOTE_SLOTS];
    std::int32_t booth_ids[VOTE_SLOTS];
    RecordBatches batches(pass, record_size);
    while (batches.next())
        for (int i = 0; i < batches.count(); ++i) {
            const std::uint8_t* record =
                batches.bytes() + static_cast<std::size_t>(i) * record_size;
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
                    visit(context, {batches.first() + i, record, s, votes[s], now});
            }
        }
    if (Finding short_read = records_failure(report.user.name, batches))
        return Failure::of(short_read);
    return {};
}

void release_data_files()
{
    votefix_files.reset();
    conversion_files.reset();
    locks.release();
}

} // namespace qz::check
