#include "record_conversion.hpp"

#include <cstring>

namespace qz {

SlotBooths slot_booths(const BoothTable& table)
{
    SlotBooths slots{table.booth_count, {}};
    for (int s = 0; s < table.booth_count; ++s)
        slots.id[s] = table.booths[s].id;
    return slots;
}

void convert_record_bytes(const std::uint8_t* old_bytes, const SlotBooths& slots,
                          std::uint8_t* new_bytes)
{
    constexpr std::size_t NAME_SIZE = UserRecord::NAME_SIZE;
    const void* terminator = std::memchr(old_bytes + OldUserRecord::NAME, 0, NAME_SIZE);
    std::size_t kept =
        terminator == nullptr
            ? NAME_SIZE
            : static_cast<std::size_t>(static_cast<const std::uint8_t*>(terminator) - old_bytes) +
                  1;
    std::memcpy(new_bytes + UserRecord::NAME, old_bytes + OldUserRecord::NAME, kept);
    std::memset(new_bytes + UserRecord::NAME + kept, 0, NAME_SIZE - kept);
    std::memcpy(new_bytes + UserRecord::USER_INFO, old_bytes + OldUserRecord::USER_INFO,
                UserRecord::USER_INFO_SIZE);
    // A vote that is kept goes across as its two bytes, unchanged.
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        const std::uint8_t* vote = old_bytes + OldUserRecord::VOTES + 2 * s;
        std::uint8_t* slot = new_bytes + UserRecord::VOTES + 2 * s;
        if (keeps_vote(slots, s, get_32(old_bytes + OldUserRecord::BOOTH_IDS + 4 * s))) {
            slot[0] = vote[0];
            slot[1] = vote[1];
        } else {
            slot[0] = slot[1] = 0xFF; // -1, no vote
        }
    }
}

} // namespace qz
