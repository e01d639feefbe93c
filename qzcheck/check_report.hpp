#pragma once

#include "votefix_run.hpp"

#include "qzdata/files/booth_moves.hpp"
#include "qzdata/files/data_file_name.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/problems/checks.hpp"
#include "qzdata/problems/finding.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// What qzcheck finds out about the data files of a directory: what votefix
// and userconv would refuse, the very findings they stop at, and what each
// would change.
// Every part has a fixed size, whatever the number of users; all zero bytes
// is the empty report.

namespace qz::check {

// The start of one line of BOOTH.QZ as it is, or as a save writes it.
inline constexpr std::size_t EXCERPT_SIZE = 80;
struct LineExcerpt {
    bool present;         // false: there is no such line
    std::uint64_t length; // of the whole line, its LF included
    std::size_t shown;    // the first bytes of the line, in `bytes`
    char bytes[EXCERPT_SIZE];
};

struct ChangedLine {
    std::uint64_t number; // from 1
    LineExcerpt file;     // the line as it is
    LineExcerpt saved;    // the line a save writes in its place
};

inline constexpr int SHOWN_LINES = 5;

struct BoothFileFacts {
    char name[DataFileName::CAPACITY];
    bool loaded;  // the table holds the file's booths
    bool missing; // not loaded, for want of any entry of its name
    bool compared;
    BoothTable table;
    std::uint64_t size;
    std::uint64_t lines;
    // The lines that a save of the table as loaded (same tallies) would
    // change, add or drop; the first of them.
    std::uint64_t changed_lines;
    int shown_lines;
    ChangedLine changed[SHOWN_LINES];
};

enum class Layout {
    unknown,     // the file could not be opened or read
    release_1_4, // votefix takes it
    release_1_3, // exactly the size of its release 1.3 records: userconv takes it
    short_file,  // shorter than its user count announces: both refuse it
};

struct UserFileFacts {
    char name[DataFileName::CAPACITY];
    bool opened;
    bool missing; // not opened, for want of any entry of its name
    std::uint64_t size;
    int user_count; // as the header says
    Layout layout;
    // The release its first records read as: unknown where they do not
    // decide, or were not read (a file shorter than its records).
    Layout records;
    // A second name of USER.QZ left by a swap cut off, which a run removes
    // once its checks pass: userconv always, votefix where it is USER-QZ.TMP.
    char second_name[DataFileName::CAPACITY];
    bool votefix_drops_second_name;
    // No USER.QZ, but a conversion cut off between its two renames: the
    // release 1.3 file as `cut_swap_backup`, the converted file of
    // `cut_swap_users` users as USER-QZ.TMP. userconv finishes the swap.
    bool cut_swap;
    char cut_swap_backup[DataFileName::CAPACITY];
    int cut_swap_users;
};

// What a program would refuse, as its checks found it: the first is the one
// it stops at.
struct Refusals {
    int count;
    Finding refusal[Checks::MAX_REFUSALS];
};

// A notice that a program gives and goes on: where it takes the files, its
// new file would lack extended attributes of the old one that only root
// can set.
struct Notice {
    bool given;
    Finding message;
};

struct TallyDifference {
    int slot;
    int choice;
    std::int16_t in_file;
    std::int16_t counted;
};

// What votefix would do to a release 1.4 USER.QZ and to BOOTH.QZ.
struct VotefixFacts {
    bool checked;
    int users;                   // the records it walks
    int votes_reset[MAX_BOOTHS]; // per slot with a booth: at or past its choices
    int unoccupied[VOTE_SLOTS];  // per slot without a booth: votes other than -1
    int unoccupied_votes;        // all of them
    int records_rewritten;       // records whose bytes the tidy pass changes
    // Votes below -1, outside the file's format, in slots with a booth: no
    // run mends them, and the recount counts none of them.
    int votes_below_no_vote;
    int tally_differences;
    TallyDifference differences[MAX_BOOTHS * MAX_CHOICES];
    // The votes as they stand, as the booth edits are found from them.
    VoteCounts votes;
};

// What votefix --move-votes would do before its tidy, for each booth edit:
// the votes it gives the booth from another slot or another choice, and the
// votes of the booth's slot that it drops because their booth or choice is
// gone (votes that go with their booth to another slot are not dropped).
struct BoothMove {
    int slot;
    std::int32_t id;
    int votes_moved;
    int votes_dropped;
};

struct MoveFacts {
    bool checked; // the run would move the votes: no edit is ambiguous
    int count;    // one for each booth edit, in slot order
    BoothMove booths[MAX_BOOTHS];
};

struct EntryFacts {
    char name[DataFileName::CAPACITY];
    bool exists;
    bool read_only;
    bool directory;
};

// What userconv would do to a release 1.3 USER.QZ.
struct UserconvFacts {
    bool checked;
    int users;
    int kept[MAX_BOOTHS];    // votes other than -1 kept, per slot with a booth
    int dropped[MAX_BOOTHS]; // votes other than -1 dropped: another booth's id
    int unoccupied_dropped;  // votes other than -1 in slots without a booth
    int votes_below_no_vote; // below -1, outside the file's format, that it keeps
    // userconv --move-votes, which puts each vote in the slot where the
    // booth of its id now stands: the votes other than -1 it puts in each
    // slot with a booth, how many of them come from another slot, and all
    // the votes other than -1 it drops.
    int move_votes_kept[MAX_BOOTHS];
    int move_votes_moved[MAX_BOOTHS];
    int move_votes_dropped;
    std::uint64_t converted_size;
    EntryFacts temporary;
    EntryFacts backup;
};

inline constexpr int MAX_TROUBLES = 16;

struct CheckReport {
    // The lock that another run holds, or that could not be taken: then
    // nothing else was checked.
    bool locked_out;
    Finding lock_refusal;
    BoothFileFacts booth;
    UserFileFacts user;
    Refusals votefix_refusals;
    Refusals userconv_refusals;
    Notice votefix_notice;
    Notice userconv_notice;
    // What the run of votefix that is checked does with booth edits: the
    // plain run refuses them, --keep-slots and --move-votes go on.
    BoothEdits edits;
    // For a run that moves the votes (or, where the plain run refuses, for
    // the run of votefix --move-votes it proposes): what it moves. votefix's
    // facts are then those of the tidy and the recount after the move.
    MoveFacts moves;
    VotefixFacts votefix;
    UserconvFacts userconv;
    // The booths that seem to have moved, been replaced or had choices
    // edited in the middle (booth_moves.hpp).
    BoothFindings warnings;
    // Whatever would stop the program that the files call for (votefix for
    // a release 1.4 USER.QZ, userconv for a release 1.3 one, both where it
    // fits neither), or the check itself, in the order of the report.
    int trouble_count;
    Finding troubles[MAX_TROUBLES];
};
static_assert(std::is_trivially_copyable_v<CheckReport>);

// The layout of the program that the files call for: the one the records
// read as where they decide, else the one the size fits.
Layout layout_called_for(const UserFileFacts& user);

bool booth_file_in_normal_form(const CheckReport& report);
bool votefix_would_change(const CheckReport& report);
bool userconv_would_change(const CheckReport& report);

// As cmp and diff have it: 0 when nothing would change, 1 when votefix or
// userconv would change something, 2 for trouble.
inline constexpr int EXIT_NO_CHANGE = 0;
inline constexpr int EXIT_CHANGES = 1;
inline constexpr int EXIT_TROUBLE = 2;
int exit_status(const CheckReport& report);

// A finding's words as qzcheck shows them, in the report and on standard
// error: its text without the line end that closes it. Room for the longest,
// a line for each of 20 booths and then what the operator can do.
inline constexpr std::size_t MESSAGE_SIZE = 8192;
void message_text(const Finding& found, char (&text)[MESSAGE_SIZE]);

// Whether `found` is a refusal that one of the programs' checks noted.
bool is_refusal(const CheckReport& report, const Finding& found);

// A booth that seems to have been edited in the middle (booth_moves.hpp), as
// qzcheck warns of it; and the note it adds where more than one edit fits.
Finding warning_of(const BoothFinding& edit);
Finding unclear_edit_note();

// A vote that the program the files call for would change: votefix's reset
// of a release 1.4 record, userconv's drop in a release 1.3 record; where
// votefix would move the votes (CheckReport::moves.checked), every vote that
// the move and the tidy after it change.
struct ChangedVote {
    int record;               // from 0
    const std::uint8_t* name; // the record's 41 bytes of name
    int slot;
    std::int16_t vote;
    std::int16_t new_vote;
};
using ChangedVoteVisit = void (*)(void* context, const ChangedVote& vote);

// The walk over the changed votes of the files that a report speaks of,
// calling `visit` for each in record and slot order: a list that can hold
// every vote of 32767 records, so it is read from the files as it is
// written, never kept.
class ChangedVotes {
public:
    // The trouble where the records cannot be read again, or none.
    virtual Finding for_each_changed_vote(ChangedVoteVisit visit, void* context) const = 0;

protected:
    ~ChangedVotes() = default;
};

} // namespace qz::check
