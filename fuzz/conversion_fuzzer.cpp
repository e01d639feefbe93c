// Arbitrary bytes as a release 1.3 USER.QZ, with a BOOTH.QZ, through
// userconv's conversion and swap (everything after the confirmation). The
// converted file is 2 + 85n bytes, its header the old one, and each record
// follows the conversion rules; the old file ends up as USER-QZ.BAK, and a
// second conversion of the result is refused when it holds any user.
//
// The input is the booth file and the user file: its first two bytes give
// the booth file's length (little-endian), the user file follows it.

#include "fuzz_support.hpp"

#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/output/failure.hpp"
#include "user_file_conversion.hpp"

#include <cstring>

namespace {

const char OPEN_MESSAGE[] = "Unable to open data file.\n\r";

qz::BoothTable table;

constexpr std::size_t NAME_OFFSET = 0;
constexpr std::size_t USER_INFO_OFFSET = 41;
constexpr std::size_t VOTES_OFFSET = 45;
constexpr std::size_t OLD_BOOTH_IDS_OFFSET = 45;
constexpr std::size_t OLD_VOTES_OFFSET = 125;

void check_record(const std::string& old_file, const std::string& new_file, int u)
{
    const std::size_t old_at =
        qz::USER_HEADER_SIZE + static_cast<std::size_t>(u) * qz::OLD_USER_RECORD_SIZE;
    const std::size_t new_at =
        qz::USER_HEADER_SIZE + static_cast<std::size_t>(u) * qz::USER_RECORD_SIZE;
    auto where = [u] { return "user " + std::to_string(u) + ": "; }; // only when a check fails

    // The name up to and including its first zero byte, then zeros; all 41
    // bytes when there is no zero byte.
    const std::string old_name = old_file.substr(old_at + NAME_OFFSET, qz::NAME_SIZE);
    std::string expected_name = old_name;
    std::size_t zero = old_name.find('\0');
    if (zero != std::string::npos)
        expected_name = old_name.substr(0, zero) + std::string(qz::NAME_SIZE - zero, '\0');
    FUZZ_CHECK(new_file.compare(new_at + NAME_OFFSET, qz::NAME_SIZE, expected_name) == 0,
               where() + "name");
    FUZZ_CHECK(new_file.compare(new_at + USER_INFO_OFFSET, qz::USER_INFO_SIZE, old_file,
                                old_at + USER_INFO_OFFSET, qz::USER_INFO_SIZE) == 0,
               where() + "user_info");

    for (int s = 0; s < qz::VOTE_SLOTS; ++s) {
        std::size_t slot = static_cast<std::size_t>(s);
        std::int32_t old_id = qz_fuzz::get_32(old_file, old_at + OLD_BOOTH_IDS_OFFSET + 4 * slot);
        std::int16_t old_vote = qz_fuzz::get_16(old_file, old_at + OLD_VOTES_OFFSET + 2 * slot);
        bool same_booth = s < table.booth_count && old_id == table.booths[s].id;
        std::int16_t expected = same_booth ? old_vote : qz::NO_VOTE;
        std::int16_t vote = qz_fuzz::get_16(new_file, new_at + VOTES_OFFSET + 2 * slot);
        FUZZ_CHECK(vote == expected, where() + "slot " + std::to_string(s) + " vote " +
                                         std::to_string(vote) + ", expected " +
                                         std::to_string(expected));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qz_fuzz::begin_input();
    const qz_fuzz::TwoFiles input = qz_fuzz::split_input(data, size);
    const std::string& old_file = input.second;
    qz_fuzz::write_file(qz::BOOTH_FILE_NAME, input.first);
    qz_fuzz::write_file(qz::USER_FILE_NAME, old_file);

    std::memset(&table, 0, sizeof table);
    try {
        qz::load_booths(table, OPEN_MESSAGE);
    } catch (const qz::Failure&) {
        qz_fuzz::check_table_in_range(table);
        return 0; // the booth file's own target looks at these
    }
    qz_fuzz::check_table_in_range(table);

    const bool complete = qz_fuzz::holds_records(old_file, qz::OLD_USER_RECORD_SIZE);
    try {
        qz::convert_to_temporary(table);
    } catch (const qz::Failure& failure) {
        FUZZ_CHECK(!complete, std::string("a complete user file was refused: ") + failure.text());
        FUZZ_CHECK(!qz_fuzz::file_exists(qz::TEMPORARY_USER_FILE_NAME), "USER-QZ.TMP remained");
        FUZZ_CHECK(qz_fuzz::read_file(qz::USER_FILE_NAME) == old_file, "USER.QZ changed");
        return 0;
    }
    FUZZ_CHECK(complete, "a user file shorter than its user count was converted");
    FUZZ_CHECK(qz_fuzz::read_file(qz::USER_FILE_NAME) == old_file, "USER.QZ changed");

    const std::string converted = qz_fuzz::read_file(qz::TEMPORARY_USER_FILE_NAME);
    const int users = qz_fuzz::user_count_of(old_file);
    const std::size_t records = static_cast<std::size_t>(users > 0 ? users : 0);
    FUZZ_CHECK(converted.size() == qz::USER_HEADER_SIZE + records * qz::USER_RECORD_SIZE,
               "USER-QZ.TMP has " + std::to_string(converted.size()) + " bytes for " +
                   std::to_string(users) + " users");
    const std::string header = old_file.size() < 2 ? std::string(2, '\0') : old_file.substr(0, 2);
    FUZZ_CHECK(converted.compare(0, 2, header) == 0, "the header was not copied");
    for (int u = 0; u < users; ++u)
        check_record(old_file, converted, u);

    try {
        qz::swap_user_files();
    } catch (const qz::Failure& failure) {
        qz_fuzz::fail(__FILE__, __LINE__, "swap_user_files", failure.text());
    }
    FUZZ_CHECK(qz_fuzz::read_file(qz::USER_FILE_NAME) == converted,
               "USER.QZ is not the converted file");
    FUZZ_CHECK(qz_fuzz::read_file(qz::BACKUP_USER_FILE_NAME) == old_file,
               "USER-QZ.BAK is not the old file");
    FUZZ_CHECK(!qz_fuzz::file_exists(qz::TEMPORARY_USER_FILE_NAME), "USER-QZ.TMP remained");

    // A converted file is too short for its users as release 1.3 records.
    if (users > 0) {
        bool refused = false;
        try {
            qz::convert_to_temporary(table);
        } catch (const qz::Failure&) {
            refused = true;
        }
        FUZZ_CHECK(refused, "a converted file was converted again");
        FUZZ_CHECK(!qz_fuzz::file_exists(qz::TEMPORARY_USER_FILE_NAME), "USER-QZ.TMP remained");
        FUZZ_CHECK(qz_fuzz::read_file(qz::USER_FILE_NAME) == converted,
                   "a refused second conversion changed USER.QZ");
    }
    return 0;
}
