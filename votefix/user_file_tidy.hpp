#pragma once

#include "qzdata/files/user_file_pass.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/output/output_channel.hpp"
#include "qzdata/platform/platform.hpp"

#include <cstdint>

namespace qz {

// The rule of the tidy pass, for one record at a time: in a slot with a
// booth, a vote at or above the booth's choice count becomes -1 (votes below
// -1 are left alone); in a slot that no booth occupies, every vote becomes -1.
// Written as one limit per slot, a vote at or above which is reset.
struct TidyLimits {
    std::int16_t limit[VOTE_SLOTS];
};
TidyLimits tidy_limits(const BoothTable& table);

// The rule for one vote: whether the tidy pass resets `vote` in `slot`. Both
// comparisons are made, without a branch: whether a vote is reset is as good
// as random from one slot to the next.
inline bool tidy_resets(const TidyLimits& limits, int slot, std::int16_t vote)
{
    return (vote >= limits.limit[slot]) & (vote != NO_VOTE);
}

// Applies the rule to a record's votes; returns how many it reset. Every
// slot alike, so that the compiler may take them all at once.
inline int tidy_votes(const TidyLimits& limits, std::int16_t (&votes)[VOTE_SLOTS])
{
    int reset = 0;
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        const bool resets = tidy_resets(limits, s, votes[s]);
        votes[s] = resets ? NO_VOTE : votes[s];
        reset += resets;
    }
    return reset;
}

// Rewrites USER.QZ, opened for update as `pass`, in place so that every vote
// fits the booths of `table`: a vote at or above its booth's choice count,
// and every vote in a slot that no booth occupies, becomes -1. Votes below
// -1 are left alone. Every record that changes is written back where it was
// read, one write a batch from its first changed record to its last, and
// the file is synced and closed, even where nothing changed: what an
// earlier run cut off before its sync wrote reaches the disk first. The problem where a read, write
// or sync fails. The recount then reads the file of `pass.info.identity`, the one it tidied.
Finding tidy_user_file(UserFilePass& pass, const BoothTable& table,
                       OutputChannel& out = standard_output());

} // namespace qz
