#pragma once

#include <cstddef>
#include <cstdint>

// USER.QZ, the voting program's binary file of users: a 2-byte header with
// the signed user count, then one fixed-size record per user. All numbers
// are little-endian; the records are encoded and decoded field by field at
// their offsets, whatever the host's own structure layout.

namespace qz {

inline constexpr const char USER_FILE_NAME[] = "USER.QZ";
inline constexpr int VOTE_SLOTS = 20;
inline constexpr int NAME_SIZE = 41;
inline constexpr int USER_INFO_SIZE = 4;
inline constexpr std::int16_t NO_VOTE = -1;

inline constexpr std::size_t USER_HEADER_SIZE = 2;
inline constexpr std::size_t USER_RECORD_SIZE = 85;      // release 1.4
inline constexpr std::size_t OLD_USER_RECORD_SIZE = 165; // release 1.3

struct UserFileHeader {
    std::int16_t user_count;
};

// Release 1.4: a vote's slot is the position of its booth in BOOTH.QZ.
struct UserRecord {
    std::uint8_t name[NAME_SIZE];
    std::uint8_t user_info[USER_INFO_SIZE]; // carried over byte for byte
    std::int16_t votes[VOTE_SLOTS];
};

// Release 1.3: each vote carries the id of the booth it was cast in.
struct OldUserRecord {
    std::uint8_t name[NAME_SIZE];
    std::uint8_t user_info[USER_INFO_SIZE];
    std::int32_t booth_ids[VOTE_SLOTS];
    std::int16_t votes[VOTE_SLOTS];
};

UserFileHeader decode_header(const std::uint8_t (&bytes)[USER_HEADER_SIZE]);
void encode_header(const UserFileHeader& header, std::uint8_t (&bytes)[USER_HEADER_SIZE]);

void decode_record(const std::uint8_t* bytes, UserRecord& record);
void encode_record(const UserRecord& record, std::uint8_t* bytes);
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

inline constexpr std::size_t VOTES_OFFSET = 45;         // release 1.4
inline constexpr std::size_t OLD_BOOTH_IDS_OFFSET = 45; // release 1.3
inline constexpr std::size_t OLD_VOTES_OFFSET = 125;    // release 1.3

// The votes of a release 1.4 record alone, and the booth ids and votes of a
// release 1.3 record, for the passes that change or count nothing else: the
// other bytes of the record stay as they are. Inline: a pass calls them for
// every record and works on the votes at once, from the same registers where
// the compiler can.
inline void decode_votes(const std::uint8_t* record_bytes, std::int16_t (&votes)[VOTE_SLOTS])
{
    for (int s = 0; s < VOTE_SLOTS; ++s)
        votes[s] = get_16(record_bytes + VOTES_OFFSET + 2 * s);
}
inline void decode_old_votes(const std::uint8_t* record_bytes,
                             std::int32_t (&booth_ids)[VOTE_SLOTS],
                             std::int16_t (&votes)[VOTE_SLOTS])
{
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        booth_ids[s] = get_32(record_bytes + OLD_BOOTH_IDS_OFFSET + 4 * s);
        votes[s] = get_16(record_bytes + OLD_VOTES_OFFSET + 2 * s);
    }
}
void encode_votes(const std::int16_t (&votes)[VOTE_SLOTS], std::uint8_t* record_bytes);

void decode_old_record(const std::uint8_t* bytes, OldUserRecord& record);
void encode_old_record(const OldUserRecord& record, std::uint8_t* bytes);

// Whether a file of `file_size` bytes holds the header and every record
// that the header announces. An empty file counts as a file of no users.
bool holds_announced_records(std::uint64_t file_size, std::int16_t user_count,
                             std::size_t record_size);

// Whether a file of `file_size` bytes is exactly what `user_count` release
// 1.3 records make (at least one): a file that votefix must not take for
// release 1.4 records, since its 165-byte records would be cut into 85-byte
// ones and their names overwritten.
bool looks_like_release_1_3(std::uint64_t file_size, std::int16_t user_count);

// The size a file needs for `user_count` records of `record_size` bytes.
std::uint64_t announced_size(std::int16_t user_count, std::size_t record_size);

// Reads the header from the first bytes of the file: a file shorter than two
// bytes announces no users.
UserFileHeader header_of(const std::uint8_t* bytes, std::size_t count);

} // namespace qz
