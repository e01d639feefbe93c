#include "qzdata/formats/user_file.hpp"

#include <cstring>

namespace qz {

namespace {

constexpr std::size_t NAME_OFFSET = 0;
constexpr std::size_t USER_INFO_OFFSET = 41;
void put_16(std::uint8_t* at, std::int16_t value)
{
    auto bits = static_cast<std::uint16_t>(value);
    at[0] = static_cast<std::uint8_t>(bits);
    at[1] = static_cast<std::uint8_t>(bits >> 8);
}

void put_32(std::uint8_t* at, std::int32_t value)
{
    auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

} // namespace

UserFileHeader decode_header(const std::uint8_t (&bytes)[USER_HEADER_SIZE])
{
    return {get_16(bytes)};
}

void encode_header(const UserFileHeader& header, std::uint8_t (&bytes)[USER_HEADER_SIZE])
{
    put_16(bytes, header.user_count);
}

void decode_record(const std::uint8_t* bytes, UserRecord& record)
{
    std::memcpy(record.name, bytes + NAME_OFFSET, NAME_SIZE);
    std::memcpy(record.user_info, bytes + USER_INFO_OFFSET, USER_INFO_SIZE);
    for (int s = 0; s < VOTE_SLOTS; ++s)
        record.votes[s] = get_16(bytes + VOTES_OFFSET + 2 * s);
}

void encode_record(const UserRecord& record, std::uint8_t* bytes)
{
    std::memcpy(bytes + NAME_OFFSET, record.name, NAME_SIZE);
    std::memcpy(bytes + USER_INFO_OFFSET, record.user_info, USER_INFO_SIZE);
    for (int s = 0; s < VOTE_SLOTS; ++s)
        put_16(bytes + VOTES_OFFSET + 2 * s, record.votes[s]);
}

void encode_votes(const std::int16_t (&votes)[VOTE_SLOTS], std::uint8_t* record_bytes)
{
    for (int s = 0; s < VOTE_SLOTS; ++s)
        put_16(record_bytes + VOTES_OFFSET + 2 * s, votes[s]);
}

void decode_old_record(const std::uint8_t* bytes, OldUserRecord& record)
{
    std::memcpy(record.name, bytes + NAME_OFFSET, NAME_SIZE);
    std::memcpy(record.user_info, bytes + USER_INFO_OFFSET, USER_INFO_SIZE);
    decode_old_votes(bytes, record.booth_ids, record.votes);
}

void encode_old_record(const OldUserRecord& record, std::uint8_t* bytes)
{
    std::memcpy(bytes + NAME_OFFSET, record.name, NAME_SIZE);
    std::memcpy(bytes + USER_INFO_OFFSET, record.user_info, USER_INFO_SIZE);
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        put_32(bytes + OLD_BOOTH_IDS_OFFSET + 4 * s, record.booth_ids[s]);
        put_16(bytes + OLD_VOTES_OFFSET + 2 * s, record.votes[s]);
    }
}

std::uint64_t announced_size(std::int16_t user_count, std::size_t record_size)
{
    std::uint64_t users = user_count > 0 ? static_cast<std::uint64_t>(user_count) : 0;
    return USER_HEADER_SIZE + users * record_size;
}

bool holds_announced_records(std::uint64_t file_size, std::int16_t user_count,
                             std::size_t record_size)
{
    if (file_size == 0)
        return true;
    return file_size >= announced_size(user_count, record_size);
}

bool looks_like_release_1_3(std::uint64_t file_size, std::int16_t user_count)
{
    return user_count >= 1 && file_size == announced_size(user_count, OLD_USER_RECORD_SIZE);
}

UserFileHeader header_of(const std::uint8_t* bytes, std::size_t count)
{
    if (count < USER_HEADER_SIZE)
        return {0};
    const std::uint8_t pair[USER_HEADER_SIZE] = {bytes[0], bytes[1]};
    return decode_header(pair);
}

} // namespace qz
