/*
 * Decides from a user file's length and its header count alone whether votefix or userconv may go
 * on. The count is read first, announced_size turns it into a byte length for one record layout,
 * and the two verdict functions compare that with the real size. No state is kept between calls.
 */
#include "qzdata/formats/user_file.hpp"

namespace qz {

std::int16_t user_count_of(const std::uint8_t* bytes, std::size_t count)
{
    // get_16 reads two bytes, so a shorter buffer must not reach it.
    return count < UserFileHeader::SIZE ? std::int16_t{0} : get_16(bytes);
}

std::uint64_t announced_size(std::int16_t user_count, std::size_t record_size)
{
    // Cast directly, a negative count would become an enormous unsigned number.
    std::uint64_t users = user_count > 0 ? static_cast<std::uint64_t>(user_count) : 0;
    return UserFileHeader::SIZE + users * record_size;
}

bool holds_announced_records(std::uint64_t file_size, std::int16_t user_count,
                             std::size_t record_size)
{
    // Without this case an empty file would fail, since even zero users need the 2 header bytes.
    if (file_size == 0)
        return true;
    // Extra bytes at the end are accepted.
    return file_size >= announced_size(user_count, record_size);
}

bool looks_like_release_1_3(std::uint64_t file_size, std::int16_t user_count)
{
    // With no users both layouts need just 2 bytes, so the size tells nothing.
    return user_count >= 1 && file_size == announced_size(user_count, OldUserRecord::SIZE);
}

Verdict votefix_size_verdict(std::uint64_t size, std::int16_t user_count)
{
    if (!holds_announced_records(size, user_count, UserRecord::SIZE))
        return Failure::on_standard_error(
            "USER.QZ is shorter than its user count: %d users need %llu bytes, the file has "
            "%llu; no file was changed.\n",
            user_count,
            static_cast<unsigned long long>(announced_size(user_count, UserRecord::SIZE)),
            static_cast<unsigned long long>(size));
    // The check above lets such a file through: one old record makes 167 bytes, more than the 87
    // needed.
    if (looks_like_release_1_3(size, user_count))
        return Failure::on_standard_error(
            "USER.QZ looks like the release 1.3 layout: %d users of 165 bytes make its %llu "
            "bytes exactly; run userconv to convert it first. No file was changed.\n",
            user_count, static_cast<unsigned long long>(size));
    return {};
}

Verdict userconv_size_verdict(std::uint64_t size, std::int16_t user_count)
{
    // A converted file of n users is 2 + 85n bytes, too short for n release
    // 1.3 records.
    if (!holds_announced_records(size, user_count, OldUserRecord::SIZE))
        return Failure::on_standard_error(
            "USER.QZ is shorter than its user count for release 1.3 records (%d users need "
            "%llu bytes, the file has %llu); it may already be in the release 1.4 layout. "
            "No file was changed.\n",
            user_count,
            static_cast<unsigned long long>(announced_size(user_count, OldUserRecord::SIZE)),
            static_cast<unsigned long long>(size));
    return {};
}

} // namespace qz
