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

// The booth identifier that each slot must bear for its vote to be kept,
// gathered from the table once for a whole file; slots from the booth count
// on keep no vote.
struct SlotBooths {
    int booth_count;
    std::int32_t id[MAX_BOOTHS];
    // Whether no other booth of the table bears the slot's id: a vote is
    // moved only to a booth that its id names alone.
    bool sole_id[MAX_BOOTHS];
    VoteRule rule;
};
SlotBooths slot_booths(const BoothTable& table, VoteRule rule = VoteRule::same_slot);

// The rule for one vote: whether the vote in `slot`, cast in the booth of
// `booth_id`, is kept. Both comparisons are made, without a branch.
inline bool keeps_vote(const SlotBooths& slots, int slot, std::int32_t booth_id)
{
    return (slot < slots.booth_count) & (booth_id == slots.id[slot]);
}

// Where a vote moved with its booth comes from: the one slot of the old
// record that names the id of the booth now in `slot`. None where the slot
// has no booth, where another booth bears the same id, or where the record
// names that id in no slot or in more than one.
struct VoteSource {
    bool found;
    int slot; // 0 where none is found, so that it always indexes a vote
};
inline VoteSource vote_source(const SlotBooths& slots, int slot,
                              const std::int32_t (&booth_ids)[VOTE_SLOTS])
{
    // Every slot of the record is compared, without a branch: the ids of
    // the votes are as good as random.
    int matches = 0;
    int at = 0;
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        const int match = booth_ids[s] == slots.id[slot];
        matches += match;
        at += match * s;
    }
    const bool found = (slot < slots.booth_count) & slots.sole_id[slot] & (matches == 1);
    return {found, at * static_cast<int>(found)};
}

// The release 1.4 record for the release 1.3 record at `old_bytes`: the name
// up to and including its first zero byte and zeros behind it (all 41 bytes
// where it has none), the four bytes of user information, and each vote as
// its two bytes where `slots.rule` places it, -1 elsewhere.
void convert_record_bytes(const std::uint8_t* old_bytes, const SlotBooths& slots,
                          std::uint8_t* new_bytes);

} // namespace qz
