/*
 * Compares the tallies stored with each booth against votes already counted per slot, and fills
 * the caller's array with warnings in booth order. Nothing is read from disk or changed in the
 * table.
 */
#include "booth_moves.hpp"

namespace qz::check {

namespace {

// Whether the votes held in slot `s` are exactly what booth `booth` tallies:
// its tally for each of its choices, and none for a choice past them.
bool slot_matches(const Booth& booth, const std::int32_t (&votes)[MAX_CHOICES])
{
    for (int k = 0; k < MAX_CHOICES; ++k) {
        // Entries past choice_count are never read from the tallies, so leftovers there cannot
        // spoil a match.
        const std::int32_t tallied = k < booth.choice_count ? booth.tallies[k] : 0;
        if (votes[k] != tallied)
            return false;
    }
    return true;
}

} // namespace

int booth_warnings(const BoothTable& table,
                   const std::int32_t (&votes_for)[VOTE_SLOTS][MAX_CHOICES],
                   BoothWarning (&warnings)[2 * MAX_BOOTHS])
{
    int count = 0;
    for (int b = 0; b < table.booth_count; ++b) {
        const Booth& booth = table.booths[b];
        std::int32_t tallied = 0;
        for (int k = 0; k < booth.choice_count; ++k)
            tallied += booth.tallies[k];
        // The minimum keeps a booth with all-zero tallies from matching every empty slot. Slots
        // past booth_count are searched too: with tallies 2 and 1, the last booth can match votes
        // left in a slot that no longer has a booth.
        if (tallied >= LEAST_VOTES_OF_A_WARNING && !slot_matches(booth, votes_for[b]))
            for (int s = 0; s < VOTE_SLOTS; ++s)
                if (s != b && slot_matches(booth, votes_for[s])) {
                    warnings[count++] = {BoothWarning::Kind::moved, b, booth.id, s, 0};
                    break;
                }
        std::int32_t held = 0;
        for (std::int32_t votes : votes_for[b])
            held += votes;
        // Stays true for a booth without choices. A moved booth has a nonzero tally, so no booth
        // gets both warnings.
        bool no_tally = true;
        for (int k = 0; k < booth.choice_count; ++k)
            no_tally = no_tally && booth.tallies[k] == 0;
        if (no_tally && held >= LEAST_VOTES_OF_A_WARNING)
            warnings[count++] = {BoothWarning::Kind::replaced, b, booth.id, 0,
                                 static_cast<int>(held)};
    }
    return count;
}

} // namespace qz::check
