/*
 * Judges from a user file's size and its header count whether the counted records fit, in either
 * layout. The count goes through announced_size to become a byte total, which both verdicts
 * compare with the real size; an empty Finding accepts. No record is looked at and no state is
 * kept.
 */
#include "qzdata/formats/user_file.hpp"

namespace qz {

std::int16_t user_count_of(const std::uint8_t* bytes, std::size_t count)
{
    // The length test comes first because get_16 reads two bytes.
    return count < UserFileHeader::SIZE ? std::int16_t{0} : get_16(bytes);
}

std::uint64_t announced_size(std::int16_t user_count, std::size_t record_size)
{
    // Without the clamp, a count of -1 would convert to a huge unsigned number.
    std::uint64_t users = user_count > 0 ? static_cast<std::uint64_t>(user_count) : 0;
    return UserFileHeader::SIZE + users * record_size;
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
    // With no users both layouts take 2 bytes, so a count of 0 proves nothing.
    return user_count >= 1 && file_size == announced_size(user_count, OldUserRecord::SIZE);
}

Finding votefix_size_verdict(std::uint64_t size, std::int16_t user_count)
{
    const std::uint64_t needed = announced_size(user_count, UserRecord::SIZE);
    if (!holds_announced_records(size, user_count, UserRecord::SIZE))
        return Finding(ProblemCode::user_file_shorter_than_count)
            .set(Field::users, user_count)
            .set(Field::needed, static_cast<std::int64_t>(needed))
            .set(Field::size, static_cast<std::int64_t>(size));
    // Release 1.3 files pass the check above: one user makes 167 bytes, where 87 suffice.
    if (looks_like_release_1_3(size, user_count))
        return Finding(ProblemCode::user_file_of_release_1_3_size)
            .set(Field::users, user_count)
            .set(Field::size, static_cast<std::int64_t>(size));
    return {};
}

Finding userconv_size_verdict(std::uint64_t size, std::int16_t user_count)
{
    // A converted file of n users is 2 + 85n bytes, too short for n release
    // 1.3 records.
    if (!holds_announced_records(size, user_count, OldUserRecord::SIZE))
        return Finding(ProblemCode::user_file_short_for_release_1_3)
            .set(Field::users, user_count)
            .set(Field::needed,
                 static_cast<std::int64_t>(announced_size(user_count, OldUserRecord::SIZE)))
            .set(Field::size, static_cast<std::int64_t>(size));
    return {};
}

} // namespace qz
