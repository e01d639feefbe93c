#pragma once

#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file.hpp"

#include <cstdint>

// The conversion's rule for one record, from release 1.3 to release 1.4: a
// vote is kept only where its slot's booth still bears the id that the old
// record names.

namespace qz {

// The booth identifier that each slot must bear for its vote to be kept,
// gathered from the table once for a whole file; slots from the booth count
// on keep no vote.
struct SlotBooths {
    int booth_count;
    std::int32_t id[MAX_BOOTHS];
};
SlotBooths slot_booths(const BoothTable& table);

// The rule for one vote: whether the vote in `slot`, cast in the booth of
// `booth_id`, is kept. Both comparisons are made, without a branch.
inline bool keeps_vote(const SlotBooths& slots, int slot, std::int32_t booth_id)
{
    return (slot < slots.booth_count) & (booth_id == slots.id[slot]);
}

// The release 1.4 record for the release 1.3 record at `old_bytes`: the name
// up to and including its first zero byte and zeros behind it (all 41 bytes
// where it has none), the four bytes of user information, and each vote as
// its two bytes where it is kept, -1 elsewhere.
void convert_record_bytes(const std::uint8_t* old_bytes, const SlotBooths& slots,
                          std::uint8_t* new_bytes);

} // namespace qz
