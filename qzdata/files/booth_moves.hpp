#pragma once

#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/problems/finding.hpp"

#include <cstdint>

// Booths of BOOTH.QZ that were moved, replaced or had choices edited in the
// middle since their tallies were counted. In release 1.4 a vote belongs to
// its booth by the slot alone and to its choice by the number alone, so a
// booth deleted in the middle of BOOTH.QZ moves every later booth up a slot,
// and a choice deleted in the middle of a booth renumbers every later
// choice: a tidy and a recount would then credit each with the votes of its
// neighbour. The tallies in BOOTH.QZ still count the votes where they stood,
// and that is what gives the edit away. With V_s[k] the records that hold
// vote k in slot s, and T_b the tallies of the booth in slot b (0 past its
// choices):
//   - none: V_b[k] = T_b[k] for every choice k the booth still has; so are
//     the edits at the end (choices or booths cut or added), whose votes
//     the tidy rightly resets;
//   - moved: T_b comes to at least 3 votes and is exactly V_s for some slot
//     s other than b;
//   - replaced: the booth has choices, every tally of it is 0, yet at least
//     3 records hold a vote for one of its choices in its slot;
//   - choice deleted, inserted or two swapped: T_b is V_b with choice j
//     taken out (j below the old last choice), with a 0 put in at j (not at
//     the end), or with choices i and j exchanged, and at least 3 of the
//     votes that the edit renumbers.
// A booth that more than one edit explains, or whose slot of origin another
// booth's tallies claim as well, or the booth standing there matches, is
// ambiguous: the finding says so, and nobody can tell where its votes
// belong.

namespace qz {

inline constexpr int LEAST_VOTES_OF_A_FINDING = 3;

// The votes as they stand: how many records hold choice k in slot s.
struct VoteCounts {
    std::int32_t votes_for[VOTE_SLOTS][MAX_CHOICES];
};

struct BoothFinding {
    enum class Kind { moved, replaced, choice_deleted, choice_inserted, choices_swapped };
    Kind kind;
    int slot;
    std::int32_t id;
    int from_slot;     // moved: the slot whose votes its tallies count (the lowest of several)
    int votes_in_slot; // replaced: the records that hold a vote from 0 to 19 in its slot
    int choice;        // deleted, inserted: that choice; swapped: the first of the two
    int other_choice;  // swapped: the second
    bool ambiguous;
};

// At most one finding a booth, in slot order.
struct BoothFindings {
    int count;
    BoothFinding findings[MAX_BOOTHS];
};

// The findings for `table` against the votes as they stand.
void find_booth_moves(const BoothTable& table, const VoteCounts& votes, BoothFindings& found);

bool any_ambiguous(const BoothFindings& found);

// The problem that each kind of booth edit is, in the words of one purpose:
// votefix's lines of its refusal, qzcheck's warnings.
struct BoothEditProblems {
    ProblemCode moved;
    ProblemCode replaced;
    ProblemCode choice_deleted;
    ProblemCode choice_inserted;
    ProblemCode choices_swapped;
};

// `edit` as a finding of its kind in the words of `problems`, with the
// booth's id and slot and what its kind names: the slot it came from, the
// records that vote in its slot, the choice or choices.
Finding edit_finding(const BoothFinding& edit, const BoothEditProblems& problems);

// What a run that moves the votes with their booths and choices makes of
// each record, computed from the record as it was: slot s takes the vote of
// slot `from[s]`, a vote from 0 to 19 becoming `choice[s][vote]` in the
// slots that renumber their choices and any other staying as it is, or -1
// throughout where `cleared[s]`. A replaced booth's slot is cleared; so is a
// slot whose votes went with their booth to another slot while the booth now
// standing there has no finding (its own votes are not there, and the ones
// there are another booth's).
struct VoteMoves {
    int from[VOTE_SLOTS];
    std::int16_t choice[VOTE_SLOTS][MAX_CHOICES];
    bool cleared[VOTE_SLOTS];
    // The slots whose choice table is not the same numbers, and for every
    // slot all bits where it is cleared: what move_votes works from.
    int renumbering[VOTE_SLOTS];
    int renumbering_count;
    std::int16_t clear_bits[VOTE_SLOTS];
};

// The moves for unambiguous `found`; every slot stays as it is where there
// are none.
VoteMoves plan_vote_moves(const BoothTable& table, const BoothFindings& found);

// No branch on a vote, which is as good as random from one record to the
// next: each slot's vote taken from its slot of origin, renumbered where
// the slot's choices were edited (the table is read at 0 for a vote it does
// not hold, and the result chosen after), then cleared where it is cleared.
inline void move_votes(const VoteMoves& moves, const std::int16_t (&votes)[VOTE_SLOTS],
                       std::int16_t (&moved)[VOTE_SLOTS])
{
    for (int s = 0; s < VOTE_SLOTS; ++s)
        moved[s] = votes[moves.from[s]];
    for (int i = 0; i < moves.renumbering_count; ++i) {
        const int s = moves.renumbering[i];
        const int vote = moved[s];
        const int numbered = -((vote >= 0) & (vote < MAX_CHOICES)); // all bits, or none
        const int renumbered = moves.choice[s][vote & numbered];
        moved[s] = static_cast<std::int16_t>((renumbered & numbered) | (vote & ~numbered));
    }
    for (int s = 0; s < VOTE_SLOTS; ++s)
        moved[s] = static_cast<std::int16_t>((NO_VOTE & moves.clear_bits[s]) |
                                             (moved[s] & ~moves.clear_bits[s]));
}

} // namespace qz
