#pragma once

#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file.hpp"

#include <cstdint>

// The conversion's rule for one record, from release 1.3 to release 1.4. A
// release 1.3 record names the booth of each vote by its id, so each vote
// can be placed in one of two ways: kept only where its slot's booth still
// bears that id, or (userconv --move-votes) carried to the slot where the
// booth of that id now stands.

namespace qz {

enum class VoteRule {
    same_slot,      // a vote stays in its slot, where the booth there still bears its id
    with_its_booth, // a vote goes to the slot of the booth its id names
};

// The slot of each booth that votes may move to, found by the booth's id in
// a few steps without a branch: the ids are spread over the buckets by a
// multiplier under which no two of them share one. Only a booth whose id
// no other booth bears is there.
struct BoothsById {
    static constexpr int BUCKET_BITS = 10;
    static constexpr int BUCKETS = 1 << BUCKET_BITS;
    // Where the votes of an id that no booth bears alone go: past the
    // slots of a record.
    static constexpr int NO_SLOT = 31;

    std::uint32_t multiplier;
    std::int32_t id[BUCKETS];
    std::uint8_t slot[BUCKETS]; // NO_SLOT where the bucket is empty

    static int bucket(std::uint32_t multiplier, std::int32_t booth_id)
    {
        return static_cast<int>((static_cast<std::uint32_t>(booth_id) * multiplier) >>
                                (32 - BUCKET_BITS));
    }
    // The slot is read before the comparison, so that the choice is a
    // conditional move: a jump would keep being mispredicted, the ids of the
    // records being as good as random.
    int slot_of(std::int32_t booth_id) const
    {
        const int at = bucket(multiplier, booth_id);
        const int here = slot[at];
        return id[at] == booth_id ? here : NO_SLOT;
    }
};

// The booth identifier that each slot must bear for its vote to be kept,
// gathered from the table once for a whole file; slots from the booth count
// on keep no vote.
struct SlotBooths {
    int booth_count;
    std::int32_t id[MAX_BOOTHS];
    VoteRule rule;
    BoothsById by_id; // with_its_booth only
};
SlotBooths slot_booths(const BoothTable& table, VoteRule rule = VoteRule::same_slot);

// The rule for one vote: whether the vote in `slot`, cast in the booth of
// `booth_id`, is kept. Both comparisons are made, without a branch.
inline bool keeps_vote(const SlotBooths& slots, int slot, std::int32_t booth_id)
{
    return (slot < slots.booth_count) & (booth_id == slots.id[slot]);
}

// The votes of one record moved with their booths (with_its_booth): slot t
// receives the vote that the old record holds beside the id of the booth
// now in slot t, where no other booth bears that id and the record names it
// in one slot only; -1 elsewhere. Without a branch on the ids or the votes.
inline void move_votes(const SlotBooths& slots, const std::int32_t (&booth_ids)[VOTE_SLOTS],
                       const std::int16_t (&votes)[VOTE_SLOTS], std::int16_t (&moved)[VOTE_SLOTS])
{
    // Each vote is put in the slot of the booth its id names, and the votes
    // that reach each slot are counted: a slot that two reach takes neither.
    std::int16_t placed[32] = {};
    std::uint16_t reached[32] = {};
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        const int t = slots.by_id.slot_of(booth_ids[s]);
        placed[t] = votes[s];
        ++reached[t];
    }
    // -1 has every bit set.
    for (int t = 0; t < VOTE_SLOTS; ++t)
        moved[t] = static_cast<std::int16_t>(placed[t] | -static_cast<int>(reached[t] != 1));
}

// The release 1.4 record for the release 1.3 record at `old_bytes`: the name
// up to and including its first zero byte and zeros behind it (all 41 bytes
// where it has none), the four bytes of user information, and each vote as
// its two bytes where `slots.rule` places it, -1 elsewhere.
void convert_record_bytes(const std::uint8_t* old_bytes, const SlotBooths& slots,
                          std::uint8_t* new_bytes);

} // namespace qz
