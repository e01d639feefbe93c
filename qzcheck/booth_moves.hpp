#pragma once

#include "check_report.hpp"

// Booths that seem to have moved between the slots, or been replaced. In
// release 1.4 a vote belongs to its booth by the slot alone, so a booth
// deleted in the middle of BOOTH.QZ moves every later booth up a slot, and
// votefix would credit each with the votes of the one before it. The tallies
// in BOOTH.QZ still count the votes of the slot each booth came from:
//   - moved: a booth's tallies (at least 3 votes in all) are exactly the
//     votes held in another slot, and not those of its own slot; the
//     lowest such slot is named;
//   - replaced: every tally of a booth is 0, yet at least 3 records hold a
//     vote from 0 to 19 in its slot.

namespace qz::check {

inline constexpr int LEAST_VOTES_OF_A_WARNING = 3;

// The warnings for `table` against the votes as they stand (`votes_for[s][k]`
// records hold choice k in slot s), at most two per booth.
int booth_warnings(const BoothTable& table,
                   const std::int32_t (&votes_for)[VOTE_SLOTS][MAX_CHOICES],
                   BoothWarning (&warnings)[2 * MAX_BOOTHS]);

} // namespace qz::check
