#pragma once

#include "little_endian.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Data files built byte by byte from the file formats, independently of the
// code under test.

// Where the fields of USER.QZ lie.
namespace user_layout {
inline constexpr std::size_t HEADER = 2;       // the signed user count
inline constexpr std::size_t RECORD = 85;      // release 1.4
inline constexpr std::size_t OLD_RECORD = 165; // release 1.3
inline constexpr std::size_t NAME = 41;        // the name's field, at 0 in both
inline constexpr std::size_t INFO = 4;         // the user information, at 41 in both
inline constexpr std::size_t VOTES = 45;       // release 1.4: 20 votes of 16 bits
inline constexpr std::size_t OLD_IDS = 45;     // release 1.3: 20 booth ids of 32 bits
inline constexpr std::size_t OLD_VOTES = 125;  // release 1.3: 20 votes of 16 bits
inline constexpr int SLOTS = 20;

// Where record `index` of a file of records of `record_size` bytes starts.
inline std::size_t record_at(int index, std::size_t record_size = RECORD)
{
    return HEADER + record_size * static_cast<std::size_t>(index);
}
} // namespace user_layout

struct BoothSpec {
    std::int32_t id = 0;
    std::string short_text;
    std::string long_text;
    std::array<std::string, 3> text_lines;
    std::vector<std::string> choices;
    std::vector<int> tallies; // one per choice; missing ones are 0
    int final_value = 0;
};

// BOOTH.QZ in normal form: CR LF after every line.
std::string booth_file(const std::vector<BoothSpec>& booths);

// A booth with `choices` choices named "Choice 1" and so on.
BoothSpec simple_booth(std::int32_t id, int choices);

using Votes = std::array<std::int16_t, user_layout::SLOTS>;
Votes votes(std::initializer_list<int> first_slots); // the rest -1

struct UserSpec {
    std::string name; // up to 41 bytes; the rest of the field is zero
    std::array<std::uint8_t, 4> user_info{};
    Votes votes{};
};

struct OldUserSpec {
    std::string name;
    std::array<std::uint8_t, 4> user_info{};
    std::array<std::int32_t, user_layout::SLOTS> booth_ids{};
    Votes votes{};
};

std::string header_bytes(std::int16_t user_count);
std::string user_record(const UserSpec& user);        // 85 bytes
std::string old_user_record(const OldUserSpec& user); // 165 bytes

// A whole user file: the header with the number of records, then the records.
std::string user_file(const std::vector<UserSpec>& users);
std::string old_user_file(const std::vector<OldUserSpec>& users);

// A user file with its header's count replaced by `count`, the records left
// as they are.
std::string with_user_count(const std::string& users, std::int16_t count);

// A user file of `count` records of `record_size` bytes: those of `users`,
// over and over, under a header that counts them.
std::string repeated_records(const std::string& users, int count,
                             std::size_t record_size = user_layout::RECORD);

// The votes of a release 1.4 record that starts at `at` of `bytes`.
Votes record_votes(const std::string& bytes, std::size_t at = 0);

// The votes of record `index` of a release 1.4 file.
Votes votes_of(const std::string& file, int index);

// The smallest files in which votefix finds a booth moved: booth 2 stands in
// slot 0, where booth 1 stood, and its tallies are the votes of slot 1 of six
// users, which differ from those of slot 0.
struct MovedBoothFiles {
    std::string booths;
    std::string users;
};
MovedBoothFiles moved_booth_files();
