// Arbitrary bytes as a release 1.3 USER.QZ, with a BOOTH.QZ, through
// userconv's conversion after the confirmation, in a data directory locked
// as userconv's main locks it. The converted USER.QZ is exactly what the
// conversion rules make of the old file (the header, then 85 bytes for each
// announced record); the old file ends up as USER-QZ.BAK, and a second
// conversion of the result is refused when it holds any user. A booth file
// that a load refuses stops the conversion with the same words.
//
// The rule for one record is checked on its own too: the bytes of every
// whole release 1.3 record of the input, announced or not, give the release
// 1.4 record that the test data helpers work out independently, plain and
// with the votes moved with their booths (userconv --move-votes).
//
// The input is the booth file and the user file: its first two bytes give
// the booth file's length (little-endian), the user file follows it.

#include "expected_files.hpp"
#include "fixtures.hpp"
#include "fuzz_support.hpp"
#include "record_conversion.hpp"
#include "user_file_conversion.hpp"

#include "qzdata/files/directory_lock.hpp"
#include "qzdata/files/file_rules.hpp"
#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/output/output_channel.hpp"
#include "qzdata/problems/finding.hpp"

#include <cstring>

namespace {

qz::BoothTable as_loaded;
qz::BoothTable table;
qz::BoothTable second_table;

// userconv's run after its answer: the data directory locked, then the conversion.
qz::Finding convert(qz::BoothTable& booths)
{
    const qz::Directory& directory = qz_fuzz::data_directory();
    qz::DirectoryLocks locks;
    if (qz::Finding refusal = locks.lock(directory, nullptr, qz::LockMode::exclusive))
        return refusal.set(qz::Aftermath::nothing_changed);
    return qz::convert_user_file(directory, booths, qz::standard_output());
}

// convert_record_bytes on every whole release 1.3 record of the bytes,
// written over bytes that hold something else, by either rule.
void check_record_rule(const std::string& old_file, const std::vector<BoothSpec>& booths)
{
    const qz::SlotBooths slots = qz::slot_booths(as_loaded);
    const qz::SlotBooths moving = qz::slot_booths(as_loaded, qz::VoteRule::with_its_booth);
    for (int u = 0; user_layout::record_at(u + 1, user_layout::OLD_RECORD) <= old_file.size();
         ++u) {
        const std::size_t at = user_layout::record_at(u, user_layout::OLD_RECORD);
        const auto* old_bytes = reinterpret_cast<const std::uint8_t*>(old_file.data() + at);
        std::uint8_t converted[qz::UserRecord::SIZE];
        std::memset(converted, 0xA5, sizeof converted);
        qz::convert_record_bytes(old_bytes, slots, converted);
        FUZZ_CHECK(std::string(reinterpret_cast<const char*>(converted), sizeof converted) ==
                       converted_user_record(old_file, at, booths),
                   "record " + std::to_string(u) + " is not converted by the rule");
        std::memset(converted, 0x5A, sizeof converted);
        qz::convert_record_bytes(old_bytes, moving, converted);
        FUZZ_CHECK(std::string(reinterpret_cast<const char*>(converted), sizeof converted) ==
                       moved_user_record(old_file, at, booths),
                   "record " + std::to_string(u) + " is not converted by the moving rule");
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

    auto check_unchanged = [&](const char* after) {
        FUZZ_CHECK(qz_fuzz::read_file(qz::USER_FILE_NAME) == old_file,
                   std::string("USER.QZ changed by a conversion that stopped at ") + after);
        FUZZ_CHECK(!qz_fuzz::file_exists(qz::TEMPORARY_USER_FILE_NAME), "USER-QZ.TMP remained");
        FUZZ_CHECK(!qz_fuzz::file_exists(qz::BACKUP_USER_FILE_NAME), "USER-QZ.BAK was made");
    };

    std::memset(&as_loaded, 0, sizeof as_loaded);
    qz::Finding load_refusal = qz::load_booths(qz_fuzz::data_directory(), as_loaded,
                                               qz::ProblemCode::data_file_unopenable);
    qz_fuzz::check_table_in_range(as_loaded);
    const std::vector<BoothSpec> booths = qz_fuzz::booths_of(as_loaded);
    if (!load_refusal)
        check_record_rule(old_file, booths);

    std::memset(&table, 0, sizeof table);
    const qz::Finding refusal = convert(table);
    qz_fuzz::check_table_in_range(table);
    FUZZ_CHECK(qz_fuzz::read_file(qz::BOOTH_FILE_NAME) == input.first, "BOOTH.QZ changed");
    if (load_refusal) {
        // The load is the first of the checks, which change nothing.
        load_refusal.set(qz::Aftermath::nothing_changed);
        FUZZ_CHECK(refusal,
                   "a conversion went on past a refused load: " + qz_fuzz::words_of(load_refusal));
        FUZZ_CHECK(refusal == load_refusal, "the conversion stopped at \"" +
                                                qz_fuzz::words_of(refusal) + "\", the load at \"" +
                                                qz_fuzz::words_of(load_refusal) + "\"");
        check_unchanged(qz_fuzz::words_of(refusal).c_str());
        return 0;
    }

    // The one thing that stops it after the load: a file shorter than its
    // release 1.3 records, or one whose records read otherwise.
    const bool complete =
        holds_announced_records(old_file, user_layout::OLD_RECORD) &&
        !qz::userconv_release_verdict(qz_fuzz::records_release(old_file), old_file.size(),
                                      static_cast<std::int16_t>(announced_users(old_file)));
    if (refusal) {
        FUZZ_CHECK(!complete, "a complete user file was refused: " + qz_fuzz::words_of(refusal));
        check_unchanged(qz_fuzz::words_of(refusal).c_str());
        return 0;
    }
    FUZZ_CHECK(complete, "a user file shorter than its user count, or whose records read as "
                         "release 1.4, was converted");
    const std::string difference = qz_fuzz::first_difference(as_loaded, table, true);
    FUZZ_CHECK(difference.empty(), "the conversion loaded other booths: " + difference);

    const std::string converted = qz_fuzz::read_file(qz::USER_FILE_NAME);
    const int users = announced_users(old_file);
    FUZZ_CHECK(converted.size() == user_layout::record_at(users),
               "USER.QZ has " + std::to_string(converted.size()) + " bytes for " +
                   std::to_string(users) + " users");
    FUZZ_CHECK(converted == converted_user_file(old_file, booths),
               "USER.QZ is not converted by the rules");
    FUZZ_CHECK(qz_fuzz::read_file(qz::BACKUP_USER_FILE_NAME) == old_file,
               "USER-QZ.BAK is not the old file");
    FUZZ_CHECK(!qz_fuzz::file_exists(qz::TEMPORARY_USER_FILE_NAME), "USER-QZ.TMP remained");

    // A converted file is too short for its users as release 1.3 records.
    if (users > 0) {
        std::memset(&second_table, 0, sizeof second_table);
        FUZZ_CHECK(static_cast<bool>(convert(second_table)),
                   "a converted file was converted again");
        FUZZ_CHECK(!qz_fuzz::file_exists(qz::TEMPORARY_USER_FILE_NAME), "USER-QZ.TMP remained");
        FUZZ_CHECK(qz_fuzz::read_file(qz::USER_FILE_NAME) == converted,
                   "a refused second conversion changed USER.QZ");
        FUZZ_CHECK(qz_fuzz::read_file(qz::BACKUP_USER_FILE_NAME) == old_file,
                   "a refused second conversion changed USER-QZ.BAK");
    }
    return 0;
}
