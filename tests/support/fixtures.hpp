#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Data files built byte by byte from the file formats, independently of the
// code under test.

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

using Votes = std::array<std::int16_t, 20>;
Votes votes(std::initializer_list<int> first_slots); // the rest -1

struct UserSpec {
    std::string name; // up to 41 bytes; the rest of the field is zero
    std::array<std::uint8_t, 4> user_info{};
    Votes votes{};
};

struct OldUserSpec {
    std::string name;
    std::array<std::uint8_t, 4> user_info{};
    std::array<std::int32_t, 20> booth_ids{};
    Votes votes{};
};

std::string header_bytes(std::int16_t user_count);
std::string user_record(const UserSpec& user);        // 85 bytes
std::string old_user_record(const OldUserSpec& user); // 165 bytes

// A whole user file: the header with the number of records, then the records.
std::string user_file(const std::vector<UserSpec>& users);
std::string old_user_file(const std::vector<OldUserSpec>& users);

// The votes of record `index` of a release 1.4 file.
Votes votes_of(const std::string& file, int index);

std::string le16(std::int16_t value);
std::string le32(std::int32_t value);
