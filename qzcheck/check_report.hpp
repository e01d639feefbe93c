#pragma once

#include "qzdata/files/data_file_name.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/output/failure.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// What qzcheck finds out about the data files of a directory: what votefix
// and userconv would refuse, and what each would change. Every part has a
// fixed size, whatever the number of users; all zero bytes is the empty
// report.

namespace qz::check {

// A program's message (a Failure's text) without its line end; empty when
// there is none.
struct Message {
    char text[Failure::TEXT_SIZE];
    bool empty() const { return text[0] == '\0'; }
};
void set_message(Message& message, const Failure& failure);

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
    bool loaded;          // the table holds the file's booths
    Message refusal;      // why votefix and userconv both stop at it
    Message protection;   // why votefix could not replace it (read-only, immutable)
    Message read_failure; // the second read, against the normal form, failed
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
    Message refusal; // cannot be opened or read: both programs stop
    std::uint64_t size;
    int user_count; // as the header says
    Layout layout;
    Message votefix_refusal;  // the size check's, or the file is read-only
    Message userconv_refusal; // the size check's
    Message read_failure;     // the records could not be read in full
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
    int unoccupied_votes;        // votes other than -1 in slots without a booth
    int records_rewritten;       // records whose bytes the tidy pass changes
    int tally_differences;
    TallyDifference differences[MAX_BOOTHS * MAX_CHOICES];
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
    std::uint64_t converted_size;
    EntryFacts temporary;
    EntryFacts backup;
    Message temporary_problem; // userconv would stop at USER-QZ.TMP
    Message backup_problem;    // userconv would stop at USER-QZ.BAK
};

inline constexpr int MAX_TROUBLES = 8;

struct CheckReport {
    BoothFileFacts booth;
    UserFileFacts user;
    VotefixFacts votefix;
    UserconvFacts userconv;
    // Whatever would stop votefix or userconv, or the check itself: the
    // messages above that count, in the order of the report.
    int trouble_count;
    Message troubles[MAX_TROUBLES];
};
static_assert(std::is_trivially_copyable_v<CheckReport>);

bool booth_file_in_normal_form(const CheckReport& report);
bool votefix_would_change(const CheckReport& report);
bool userconv_would_change(const CheckReport& report);

// As cmp and diff have it: 0 when nothing would change, 1 when votefix or
// userconv would change something, 2 for trouble.
inline constexpr int EXIT_NO_CHANGE = 0;
inline constexpr int EXIT_CHANGES = 1;
inline constexpr int EXIT_TROUBLE = 2;
int exit_status(const CheckReport& report);

} // namespace qz::check
