/*
 * Builds booth and user files as byte strings, field by field, and picks votes back out of such
 * bytes. A user record starts with the fixed 41 bytes of name_field and ends in little-endian
 * numbers, so the offsets in user_layout hold for it. The whole-file builders put a header that
 * counts the records in front; the helpers after them repeat, relabel or read files by the same
 * offsets.
 */
#include "fixtures.hpp"

#include <stdexcept>

std::string booth_file(const std::vector<BoothSpec>& booths)
{
    std::string text = std::to_string(booths.size()) + "\r\n";
    auto line = [&](const std::string& content) { text += content + "\r\n"; };
    for (const auto& booth : booths) {
        line(std::to_string(booth.id));
        line(booth.short_text);
        line(booth.long_text);
        for (const auto& extra : booth.text_lines)
            line(extra);
        line(std::to_string(booth.choices.size()));
        for (const auto& choice : booth.choices)
            line(choice);
        // Writes one tally line for each choice, whatever the length of `tallies`: with three
        // choices and tallies {5} the lines are 5, 0, 0, and tallies past the last choice are left
        // out.
        for (std::size_t k = 0; k < booth.choices.size(); ++k)
            line(std::to_string(k < booth.tallies.size() ? booth.tallies[k] : 0));
        line(std::to_string(booth.final_value));
    }
    return text;
}

BoothSpec simple_booth(std::int32_t id, int choices)
{
    BoothSpec booth;
    booth.id = id;
    booth.short_text = "Booth " + std::to_string(id);
    booth.long_text = "Question of booth " + std::to_string(id);
    for (int k = 0; k < choices; ++k)
        booth.choices.push_back("Choice " + std::to_string(k + 1));
    return booth;
}

Votes votes(std::initializer_list<int> first_slots)
{
    // `at` throws std::out_of_range on a twenty-first vote; votes({3, 0}) gives 3, 0 and eighteen
    // times -1.
    Votes result;
    result.fill(-1);
    std::size_t s = 0;
    for (int vote : first_slots)
        result.at(s++) = static_cast<std::int16_t>(vote);
    return result;
}

std::string header_bytes(std::int16_t user_count)
{
    return le16(user_count);
}

static std::string name_field(const std::string& name)
{
    // A name of exactly 41 bytes is allowed and fills the field with no zero byte at its end.
    if (name.size() > user_layout::NAME)
        throw std::invalid_argument("name longer than its field");
    return name + std::string(user_layout::NAME - name.size(), '\0');
}

std::string user_record(const UserSpec& user)
{
    std::string bytes = name_field(user.name);
    for (auto b : user.user_info)
        bytes += static_cast<char>(b);
    for (auto vote : user.votes)
        bytes += le16(vote);
    return bytes;
}

std::string old_user_record(const OldUserSpec& user)
{
    std::string bytes = name_field(user.name);
    for (auto b : user.user_info)
        bytes += static_cast<char>(b);
    for (auto id : user.booth_ids)
        bytes += le32(id);
    for (auto vote : user.votes)
        bytes += le16(vote);
    return bytes;
}

std::string user_file(const std::vector<UserSpec>& users)
{
    std::string bytes = header_bytes(static_cast<std::int16_t>(users.size()));
    for (const auto& user : users)
        bytes += user_record(user);
    return bytes;
}

std::string old_user_file(const std::vector<OldUserSpec>& users)
{
    std::string bytes = header_bytes(static_cast<std::int16_t>(users.size()));
    for (const auto& user : users)
        bytes += old_user_record(user);
    return bytes;
}

MovedBoothFiles moved_booth_files()
{
    BoothSpec moved = simple_booth(2, 2);
    moved.tallies = {2, 4};
    std::vector<UserSpec> users;
    users.reserve(6);
    // Slot 0 gets five votes for choice 0 and one for choice 1, slot 1 gets two and four, so the
    // tallies {2, 4} fit slot 1 alone.
    for (int u = 0; u < 6; ++u)
        users.push_back(
            {"Member " + std::to_string(u), {1, 2, 3, 4}, votes({u < 5 ? 0 : 1, u < 2 ? 0 : 1})});
    return {booth_file({moved}), user_file(users)};
}

std::string with_user_count(const std::string& users, std::int16_t count)
{
    return header_bytes(count) + users.substr(user_layout::HEADER);
}

std::string repeated_records(const std::string& users, int count, std::size_t record_size)
{
    // Counted from the size, not from the header, and rounded down, so a rest shorter than a
    // record is not repeated. With two records and a `count` of 5 the copies are 0, 1, 0, 1, 0.
    const std::size_t have = (users.size() - user_layout::HEADER) / record_size;
    if (have == 0)
        throw std::invalid_argument("no record to repeat");
    std::string bytes = header_bytes(static_cast<std::int16_t>(count));
    for (int u = 0; u < count; ++u)
        bytes +=
            users.substr(user_layout::record_at(
                             static_cast<int>(static_cast<std::size_t>(u) % have), record_size),
                         record_size);
    return bytes;
}

Votes record_votes(const std::string& bytes, std::size_t at)
{
    Votes result{};
    for (std::size_t s = 0; s < result.size(); ++s)
        result[s] = le16_at(bytes, at + user_layout::VOTES + 2 * s);
    return result;
}

Votes votes_of(const std::string& file, int index)
{
    // Record 2 starts at 2 + 2 * 85 = 172, so its votes are read from byte 217 on.
    return record_votes(file, user_layout::record_at(index));
}
