#pragma once

#include "qzdata/problems/finding.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// USER.QZ, the voting program's binary file of users: a 2-byte header with
// the signed user count, then one fixed-size record per user, in the release
// 1.4 layout (UserRecord) or, before the one conversion, in release 1.3's
// (OldUserRecord). All numbers are little-endian; the records are read and
// written on their bytes, at the offsets below, whatever the host's own
// structure layout.

namespace qz {

inline constexpr const char USER_FILE_NAME[] = "USER.QZ";
inline constexpr int VOTE_SLOTS = 20;
inline constexpr std::int16_t NO_VOTE = -1;

// The header: the number of records that follow, a signed 16-bit count; a
// count of 0 or below announces none.
struct UserFileHeader {
    static constexpr std::size_t SIZE = 2;
};

// Release 1.4: a vote's slot is the position of its booth in BOOTH.QZ.
struct UserRecord {
    static constexpr std::size_t SIZE = 85;
    static constexpr std::size_t NAME = 0;       // 41 bytes, the name and a zero byte
    static constexpr std::size_t NAME_SIZE = 41; //
    static constexpr std::size_t USER_INFO = 41; // 4 bytes carried over as they are
    static constexpr std::size_t USER_INFO_SIZE = 4;
    static constexpr std::size_t VOTES = 45; // 20 votes of 16 bits, slot s at 45 + 2s
};

// Release 1.3: each vote carries the id of the booth it was cast in.
struct OldUserRecord {
    static constexpr std::size_t SIZE = 165;
    static constexpr std::size_t NAME = 0;
    static constexpr std::size_t USER_INFO = 41;
    static constexpr std::size_t BOOTH_IDS = 45; // 20 ids of 32 bits, slot s at 45 + 4s
    static constexpr std::size_t VOTES = 125;    // 20 votes of 16 bits, slot s at 125 + 2s
};

// Signed little-endian numbers at `at`.
inline std::int16_t get_16(const std::uint8_t* at)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | at[1] << 8));
}
inline std::int32_t get_32(const std::uint8_t* at)
{
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
        static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24);
}
inline void put_16(std::uint8_t* at, std::int16_t value)
{
    auto bits = static_cast<std::uint16_t>(value);
    at[0] = static_cast<std::uint8_t>(bits);
    at[1] = static_cast<std::uint8_t>(bits >> 8);
}

// The votes of a release 1.4 record, and the booth ids and votes of a
// release 1.3 record, for the passes that change or count nothing else: the
// other bytes of the record stay as they are. Inline: a pass calls them for
// every record and works on the votes at once, from the same registers where
// the compiler can. On a little-endian host the bytes are the numbers
// already, and are copied whole.
inline constexpr bool HOST_IS_LITTLE_ENDIAN = std::endian::native == std::endian::little;

inline void decode_votes(const std::uint8_t* record, std::int16_t (&votes)[VOTE_SLOTS])
{
    if constexpr (HOST_IS_LITTLE_ENDIAN) {
        std::memcpy(votes, record + UserRecord::VOTES, sizeof votes);
    } else {
        for (int s = 0; s < VOTE_SLOTS; ++s)
            votes[s] = get_16(record + UserRecord::VOTES + 2 * s);
    }
}
inline void encode_votes(const std::int16_t (&votes)[VOTE_SLOTS], std::uint8_t* record)
{
    if constexpr (HOST_IS_LITTLE_ENDIAN) {
        std::memcpy(record + UserRecord::VOTES, votes, sizeof votes);
    } else {
        for (int s = 0; s < VOTE_SLOTS; ++s)
            put_16(record + UserRecord::VOTES + 2 * s, votes[s]);
    }
}
inline void decode_old_votes(const std::uint8_t* record, std::int32_t (&booth_ids)[VOTE_SLOTS],
                             std::int16_t (&votes)[VOTE_SLOTS])
{
    if constexpr (HOST_IS_LITTLE_ENDIAN) {
        std::memcpy(booth_ids, record + OldUserRecord::BOOTH_IDS, sizeof booth_ids);
        std::memcpy(votes, record + OldUserRecord::VOTES, sizeof votes);
    } else {
        for (int s = 0; s < VOTE_SLOTS; ++s) {
            booth_ids[s] = get_32(record + OldUserRecord::BOOTH_IDS + 4 * s);
            votes[s] = get_16(record + OldUserRecord::VOTES + 2 * s);
        }
    }
}

// The user count from the first `count` bytes of a file: a file shorter than
// its header announces no users.
std::int16_t user_count_of(const std::uint8_t* bytes, std::size_t count);

// The size a file needs for `user_count` records of `record_size` bytes.
std::uint64_t announced_size(std::int16_t user_count, std::size_t record_size);

// Whether a file of `file_size` bytes holds the header and every record that
// the header announces. An empty file counts as a file of no users.
bool holds_announced_records(std::uint64_t file_size, std::int16_t user_count,
                             std::size_t record_size);

// Whether a file of `file_size` bytes is exactly what `user_count` release
// 1.3 records make (at least one): a file that votefix must not take for
// release 1.4 records, since its 165-byte records would be cut into 85-byte
// ones and their names overwritten.
bool looks_like_release_1_3(std::uint64_t file_size, std::int16_t user_count);

// Whether votefix takes a user file of `size` bytes that announces
// `user_count` records: refused when it is shorter than the header and its
// records, or exactly the size of release 1.3 records.
Finding votefix_size_verdict(std::uint64_t size, std::int16_t user_count);

// Whether userconv takes it: refused when it is shorter than the header and
// its release 1.3 records. This is what stops a second run: a converted file
// is too short.
Finding userconv_size_verdict(std::uint64_t size, std::int16_t user_count);

} // namespace qz
