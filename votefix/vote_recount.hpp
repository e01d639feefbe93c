#pragma once

#include "qzdata/files/user_file_pass.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/output/output_channel.hpp"
#include "qzdata/platform/platform.hpp"
#include "qzdata/problems/finding.hpp"

#include <cstdint>

namespace qz {

// The rule of the recount: a vote counts for its booth only when it names one
// of the booth's choices; -1 and the values below it name none.
// Both comparisons are made, so that no branch is taken on a vote.
inline bool counts_for(int choice_count, int vote)
{
    return (vote >= 0) & (vote < choice_count);
}

// Sets every tally of `table` to 0, one tick per choice with the booth's
// slot as the counter ("Clearing votes... [ ]").
void clear_tallies(BoothTable& table, OutputChannel& out = standard_output());

// The tallies while they are counted: a vote adds one to its booth's tally
// only when it names one of the booth's choices.
class TallyCount {
public:
    explicit TallyCount(const BoothTable& table);

    // Counts the votes of `count` release 1.4 records, one after the other
    // at `records`.
    void count_records(const std::uint8_t* records, int count);

    // The counts as the tallies of `table`.
    void store(BoothTable& table) const;

private:
    std::int16_t choice_counts_[MAX_BOOTHS] = {};
    // Close together rather than spread over the booths' texts; each user
    // adds at most one to each booth, so no count exceeds 32767. A vote that
    // names no choice is counted in the last column, which no tally takes: a
    // branch on votes as good as random would cost more than the whole
    // count.
    std::int16_t counts_[MAX_BOOTHS][MAX_CHOICES + 1] = {};
};

// USER.QZ of `data` opened again for the recount, read only, as `pass`:
// the refusal of the rules or of the open. The tallies are cleared first.
// Where the tidy pass found the file under the name USER.QZ itself
// (`tidied`), that name is opened again as it stands; where a link led it
// elsewhere, the name is resolved again under the rules.
Finding reopen_user_file(const Directory& data, const ResolvedFile& tidied, BoothTable& table,
                         UserFilePass& pass, OutputChannel& out = standard_output());

// Counts the votes of USER.QZ, opened as `pass`, into the tallies of
// `table`: a vote adds one to its booth's tally only when it names one of
// the booth's choices. `pass` must still be the file of `tidied`. The
// problem where it is another file, or a record cannot be read in full.
Finding recount_votes(UserFilePass& pass, BoothTable& table, const FileIdentity& tidied,
                      OutputChannel& out = standard_output());

} // namespace qz
