// The user file's header and record layouts of both releases, at their byte
// offsets: little-endian, signed.

#include "fixtures.hpp"
#include "unit_support.hpp"

#include "qzdata/formats/user_file.hpp"

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads and writes each count, so both directions must agree on the byte order: 34 12 is 0x1234,
// and 00 80 is -32768 because the top bit is the sign.
TEST(UserFileHeader, SignedLittleEndianCount)
{
    struct {
        std::uint8_t bytes[2];
        std::int16_t user_count;
    } const cases[] = {
        {{0x03, 0x00}, 3},      {{0x00, 0x00}, 0},     {{0xFF, 0xFF}, -1},
        {{0x34, 0x12}, 0x1234}, {{0xFF, 0x7F}, 32767}, {{0x00, 0x80}, -32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.user_count));
        EXPECT_EQ(qz::user_count_of(c.bytes, 2), c.user_count);
        // The filler differs from the bytes expected in every case, so a byte that put_16 skips is
        // noticed.
        std::uint8_t encoded[2] = {0xAA, 0xAA};
        qz::put_16(encoded, c.user_count);
        EXPECT_EQ(encoded[0], c.bytes[0]);
        EXPECT_EQ(encoded[1], c.bytes[1]);
    }
    // Half a header counts as no users; the 5 must not be taken for the low byte of a count.
    const std::uint8_t one_byte[1] = {0x05};
    EXPECT_EQ(qz::user_count_of(one_byte, 1), 0);
}

// A record with a different value in every byte.
Bytes patterned(std::size_t size)
{
    // The value wraps from 0xFF to 0x00 at index 64. The bytes stay distinct for sizes up to 256,
    // which covers the 85 and 165 used here.
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(0xC0 + i);
    return bytes;
}

// at() throws when an offset lies outside the record, so a wrong offset in a test stops it instead
// of writing past the buffer.
void put(Bytes& bytes, std::size_t offset, std::initializer_list<std::uint8_t> values)
{
    for (std::uint8_t value : values)
        bytes.at(offset++) = value;
}

struct VoteAt {
    int slot;
    std::uint8_t low, high;
    std::int16_t vote;
};

// Shared by the tests of both releases, which place the pairs at different offsets. Slot 18 tells
// the byte orders apart, as 00 01 is 256 but would read as 1 the other way round, and slot 19 is
// the last in the record.
const VoteAt vote_cases[] = {
    {0, 0xFF, 0xFF, -1},    {1, 0x02, 0x00, 2},      {2, 0x34, 0x12, 0x1234}, {3, 0xFE, 0xFF, -2},
    {4, 0xFF, 0x7F, 32767}, {5, 0x00, 0x80, -32768}, {18, 0x00, 0x01, 256},   {19, 0x02, 0x00, 2},
};

// The votes of a release 1.4 record at 45 + 2s, and nothing else of the
// record touched when they are written back.
TEST(UserRecord, VotesAtTheirOffsetsAndTheRestUntouched)
{
    // 45 bytes of name and user info and 20 votes of 2 bytes each: 45 + 40 = 85.
    EXPECT_EQ(qz::UserRecord::SIZE, 85u);
    Bytes bytes = patterned(85);
    for (const auto& v : vote_cases)
        put(bytes, 45 + 2 * static_cast<std::size_t>(v.slot), {v.low, v.high});

    std::int16_t record_votes[qz::VOTE_SLOTS];
    qz::decode_votes(bytes.data(), record_votes);
    for (const auto& v : vote_cases) {
        SCOPED_TRACE("slot " + std::to_string(v.slot));
        EXPECT_EQ(record_votes[v.slot], v.vote);
    }
    // Slot 6 holds the pattern bytes 0xC0 + 57 and 0xC0 + 58.
    EXPECT_EQ(record_votes[6], static_cast<std::int16_t>(0xFAF9));

    // One filler byte on either side of the 85, to catch a write outside the record.
    Bytes encoded(87, 0xAA);
    // Copies only what lies before the votes. The votes in the result must therefore come from
    // encode_votes, and the comparison with the original covers all 20 slots, those still holding
    // pattern bytes included.
    std::memcpy(encoded.data() + 1, bytes.data(), 45);
    qz::encode_votes(record_votes, encoded.data() + 1);
    EXPECT_EQ(Bytes(encoded.begin() + 1, encoded.end() - 1), bytes);
    EXPECT_EQ(encoded.front(), 0xAA);
    EXPECT_EQ(encoded.back(), 0xAA);

    // The fixtures lay the record out independently: both agree.
    UserSpec user{std::string("Zoe\0left", 8), {1, 2, 3, 4}, votes({-1, 5, -300, 32767})};
    user.votes[19] = 2;
    const std::string fixture = user_record(user);
    qz::decode_votes(reinterpret_cast<const std::uint8_t*>(fixture.data()), record_votes);
    EXPECT_EQ(record_votes[2], -300);
    EXPECT_EQ(record_votes[19], 2);
    // The low byte of the vote -1 in slot 0, at offset 45. Slot 19 lies at 45 + 2 * 19 = 83.
    EXPECT_EQ(static_cast<std::uint8_t>(fixture[45]), 0xFF);
    EXPECT_EQ(static_cast<std::uint8_t>(fixture[83]), 0x02);
}

// In the old layout 20 ids of 4 bytes start at 45, so the votes follow at 45 + 80 = 125 and end at
// 165. The id 0x00010007 would come out as 7 if only 16 bits were read.
TEST(OldUserRecord, BoothIdsAndVotesAtTheirOffsets)
{
    EXPECT_EQ(qz::OldUserRecord::SIZE, 165u);
    Bytes bytes = patterned(165);
    struct {
        int slot;
        std::uint8_t le[4];
        std::int32_t id;
    } const id_cases[] = {
        {0, {0xE8, 0x03, 0x00, 0x00}, 1000},
        {1, {0xFE, 0xFF, 0xFF, 0xFF}, -2},
        {2, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {3, {0x07, 0x00, 0x01, 0x00}, 0x00010007},
        {4, {0x00, 0x00, 0x00, 0x80}, -2147483647 - 1},
        {19, {0xFF, 0xFF, 0xFF, 0x7F}, 2147483647},
    };
    // Ids and votes are both put in before the single decode, so an overlap of the two areas would
    // spoil one of the checks.
    for (const auto& c : id_cases)
        put(bytes, 45 + 4 * static_cast<std::size_t>(c.slot), {c.le[0], c.le[1], c.le[2], c.le[3]});
    for (const auto& v : vote_cases)
        put(bytes, 125 + 2 * static_cast<std::size_t>(v.slot), {v.low, v.high});

    std::int32_t booth_ids[qz::VOTE_SLOTS];
    std::int16_t record_votes[qz::VOTE_SLOTS];
    qz::decode_old_votes(bytes.data(), booth_ids, record_votes);
    for (const auto& c : id_cases) {
        SCOPED_TRACE("id of slot " + std::to_string(c.slot));
        EXPECT_EQ(booth_ids[c.slot], c.id);
    }
    for (const auto& v : vote_cases) {
        SCOPED_TRACE("vote of slot " + std::to_string(v.slot));
        EXPECT_EQ(record_votes[v.slot], v.vote);
    }

    // Votes the spec does not give are -1 in the fixture's record, as slot 1 shows below.
    OldUserSpec old_user{"Old", {9, 8, 7, 6}, {}, votes({3})};
    old_user.booth_ids[0] = 1000;
    const std::string fixture = old_user_record(old_user);
    qz::decode_old_votes(reinterpret_cast<const std::uint8_t*>(fixture.data()), booth_ids,
                         record_votes);
    EXPECT_EQ(booth_ids[0], 1000);
    EXPECT_EQ(record_votes[0], 3);
    EXPECT_EQ(record_votes[1], -1);
}

// The size must reach 2 + count * record size, with a negative count taken as 0; an empty file
// with count 0 also passes. A converted file of two users has 172 bytes, while two old records
// would need 332, so the size tells the releases apart in that case. For 32767 users the limit is
// 2785197 bytes, and one byte less must fail.
TEST(UserFile, WhetherAFileHoldsTheRecordsItsHeaderAnnounces)
{
    struct {
        std::uint64_t size;
        std::int16_t user_count;
        std::size_t record_size;
        bool holds;
    } const cases[] = {
        {0, 0, 85, true},  // an empty file counts as no users
        {1, 0, 85, false}, // one byte is no header
        {2, 0, 85, true},
        {2, -1, 85, true}, // a negative count announces no record
        {2, -32768, 165, true},
        {87, 1, 85, true},
        {86, 1, 85, false},
        {2 + 85 * 3 + 7, 3, 85, true}, // bytes behind the last record are allowed
        {2 + 85 * 2, 2, 165, false},   // a converted file read as release 1.3
        {2 + 165 * 2, 2, 165, true},
        {2 + 85ull * 32767, 32767, 85, true},
        {1 + 85ull * 32767, 32767, 85, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, count " + std::to_string(c.user_count) +
                     ", records of " + std::to_string(c.record_size));
        EXPECT_EQ(qz::holds_announced_records(c.size, c.user_count, c.record_size), c.holds);
    }
}

} // namespace
