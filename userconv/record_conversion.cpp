#include "record_conversion.hpp"

#include <cstring>

namespace qz {

namespace {

// A multiplier under which no two of the ids share a bucket. Two given ids
// share one under at most 2 in 1024 of the odd multipliers, so for 20 ids
// at least 6 in 10 of them will do and the first few tried find one; the
// search walks every odd multiplier in turn, so it ends.
std::uint32_t spreading_multiplier(const std::int32_t* ids, int count)
{
    for (std::uint32_t i = 0;; ++i) {
        const std::uint32_t multiplier = (i * 0x9E3779B9U) | 1U;
        bool taken[BoothsById::BUCKETS] = {};
        bool spread = true;
        for (int k = 0; k < count && spread; ++k) {
            const int at = BoothsById::bucket(multiplier, ids[k]);
            spread = !taken[at];
            taken[at] = true;
        }
        if (spread)
            return multiplier;
    }
}

void index_booths(const BoothTable& table, BoothsById& by_id)
{
    // Only the ids that one booth bears alone.
    std::int32_t ids[MAX_BOOTHS] = {};
    std::uint8_t slots[MAX_BOOTHS] = {};
    int count = 0;
    for (int s = 0; s < table.booth_count; ++s) {
        int bearers = 0;
        for (int b = 0; b < table.booth_count; ++b)
            bearers += table.booths[b].id == table.booths[s].id ? 1 : 0;
        if (bearers == 1) {
            ids[count] = table.booths[s].id;
            slots[count++] = static_cast<std::uint8_t>(s);
        }
    }
    by_id.multiplier = spreading_multiplier(ids, count);
    for (int at = 0; at < BoothsById::BUCKETS; ++at) {
        by_id.id[at] = 0;
        by_id.slot[at] = BoothsById::NO_SLOT;
    }
    for (int k = 0; k < count; ++k) {
        const int at = BoothsById::bucket(by_id.multiplier, ids[k]);
        by_id.id[at] = ids[k];
        by_id.slot[at] = slots[k];
    }
}

} // namespace

SlotBooths slot_booths(const BoothTable& table, VoteRule rule)
{
    SlotBooths slots{table.booth_count, {}, rule, {}};
    for (int s = 0; s < table.booth_count; ++s)
        slots.id[s] = table.booths[s].id;
    if (rule == VoteRule::with_its_booth)
        index_booths(table, slots.by_id);
    return slots;
}

namespace {

// The name is taken eight bytes at a time, in words whose first byte is the
// lowest: a zero byte of a word is found without a branch on the bytes.
constexpr std::uint64_t LOW_BITS = 0x0101010101010101U;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080U;
constexpr std::uint64_t ALL_BITS = ~std::uint64_t{0};

std::uint64_t load_word(const std::uint8_t* at)
{
    std::uint64_t word = 0;
    if constexpr (HOST_IS_LITTLE_ENDIAN) {
        std::memcpy(&word, at, sizeof word);
    } else {
        for (int i = 0; i < 8; ++i)
            word |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    }
    return word;
}

void store_word(std::uint8_t* at, std::uint64_t word)
{
    if constexpr (HOST_IS_LITTLE_ENDIAN) {
        std::memcpy(at, &word, sizeof word);
    } else {
        for (int i = 0; i < 8; ++i)
            at[i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
}

} // namespace

void convert_record_bytes(const std::uint8_t* old_bytes, const SlotBooths& slots,
                          std::uint8_t* new_bytes)
{
    // The name up to and including its first zero byte, zeros behind it:
    // each word keeps its bytes below its first zero byte (the zero byte
    // itself is zero either way), and the words after it keep none.
    constexpr std::size_t NAME_SIZE = UserRecord::NAME_SIZE;
    std::uint64_t before_zero = ALL_BITS;
    std::size_t at = 0;
    for (; at + 8 <= NAME_SIZE; at += 8) {
        const std::uint64_t word = load_word(old_bytes + OldUserRecord::NAME + at);
        // The high bit of every zero byte, and perhaps of bytes above the
        // lowest one; the lowest is exact.
        const std::uint64_t zeros = (word - LOW_BITS) & ~word & HIGH_BITS;
        const std::uint64_t below_first = ((zeros & (0 - zeros)) - 1) >> 7;
        const std::uint64_t kept = zeros == 0 ? ALL_BITS : below_first;
        store_word(new_bytes + UserRecord::NAME + at, word & kept & before_zero);
        before_zero &= zeros == 0 ? ALL_BITS : 0;
    }
    for (; at < NAME_SIZE; ++at) {
        const std::uint8_t byte = old_bytes[OldUserRecord::NAME + at];
        new_bytes[UserRecord::NAME + at] = static_cast<std::uint8_t>(byte & before_zero);
        before_zero &= byte == 0 ? 0 : ALL_BITS;
    }
    std::memcpy(new_bytes + UserRecord::USER_INFO, old_bytes + OldUserRecord::USER_INFO,
                UserRecord::USER_INFO_SIZE);
    // A vote that is kept goes across as its two bytes, unchanged. The
    // choice is made for every slot alike, without a branch: whether a vote
    // is kept is as good as random from one slot to the next.
    std::int32_t booth_ids[VOTE_SLOTS];
    std::int16_t votes[VOTE_SLOTS];
    decode_old_votes(old_bytes, booth_ids, votes);
    // The rule is the run's, the same for every record.
    if (slots.rule == VoteRule::same_slot) {
        for (int s = 0; s < VOTE_SLOTS; ++s)
            votes[s] = keeps_vote(slots, s, booth_ids[s]) ? votes[s] : NO_VOTE;
        encode_votes(votes, new_bytes);
        return;
    }
    std::int16_t moved[VOTE_SLOTS];
    move_votes(slots, booth_ids, votes, moved);
    encode_votes(moved, new_bytes);
}

} // namespace qz
