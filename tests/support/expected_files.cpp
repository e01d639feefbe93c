/*
 * Works out whole expected files and console output in memory, with no program run. Booth text is
 * parsed into BoothSpecs, whose position in the vector is their slot; the user file functions then
 * walk the records that the header announces and look up each vote's booth by that slot. Tidying
 * edits a copy in place, while the two conversions build a new file through one loop that differs
 * only in the rule for a record. The record functions expect complete records, which
 * holds_announced_records can tell beforehand.
 */
#include "expected_files.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace {

using namespace user_layout;

// Hands out the text line by line without the CR LF. It keeps a reference, so the text must
// outlive it.
class Lines {
public:
    explicit Lines(const std::string& text) : text_(text) {}

    std::string next()
    {
        std::size_t end = text_.find("\r\n", at_);
        if (end == std::string::npos)
            throw std::invalid_argument("the booth file ends early at byte " + std::to_string(at_));
        std::string line = text_.substr(at_, end - at_);
        at_ = end + 2;
        return line;
    }
    // A line without a leading number reads as 0, and 007 reads as 7; the comparison at the end of
    // parse_booth_file catches such spellings.
    int number() { return std::atoi(next().c_str()); }
    bool done() const { return at_ == text_.size(); }

private:
    const std::string& text_;
    std::size_t at_ = 0;
};

} // namespace

std::vector<BoothSpec> parse_booth_file(const std::string& text)
{
    Lines lines(text);
    std::vector<BoothSpec> booths(static_cast<std::size_t>(std::max(0, lines.number())));
    for (auto& booth : booths) {
        booth.id = lines.number();
        booth.short_text = lines.next();
        booth.long_text = lines.next();
        for (auto& extra : booth.text_lines)
            extra = lines.next();
        booth.choices.resize(static_cast<std::size_t>(std::max(0, lines.number())));
        for (auto& choice : booth.choices)
            choice = lines.next();
        // The tallies follow after the last choice, one per choice, so their number is not in the
        // file a second time.
        booth.tallies.resize(booth.choices.size());
        for (auto& tally : booth.tallies)
            tally = lines.number();
        booth.final_value = lines.number();
    }
    if (!lines.done())
        throw std::invalid_argument("bytes behind the last booth of the booth file");
    // Writing the booths out again must give the same bytes. This catches what the lenient reading
    // lets pass, such as a negative count taken as 0 or blanks around a number.
    if (booth_file(booths) != text)
        throw std::invalid_argument("the booth file is not in normal form");
    return booths;
}

int announced_users(const std::string& users)
{
    return users.size() < HEADER ? 0 : std::max(0, static_cast<int>(le16_at(users, 0)));
}

bool holds_announced_records(const std::string& users, std::size_t record_size)
{
    // The start of record n is also the end of the n records before it, so this is the least
    // length the file may have.
    return users.empty() || users.size() >= record_at(announced_users(users), record_size);
}

bool has_release_1_3_size(const std::string& users)
{
    const int count = announced_users(users);
    // With a count of 0 the file would be a bare header, which has the same length in both
    // releases, so at least one record is asked for.
    return count > 0 && users.size() == record_at(count, OLD_RECORD);
}

std::string tidied_user_file(const std::string& users, const std::vector<BoothSpec>& booths)
{
    std::string result = users;
    for (int u = 0; u < announced_users(users); ++u) {
        Votes votes = votes_of(users, u);
        for (std::size_t s = 0; s < votes.size(); ++s) {
            bool has_booth = s < booths.size();
            auto choices = has_booth ? static_cast<int>(booths[s].choices.size()) : 0;
            // A vote below -1 stays where the slot has a booth, since it is under any choice
            // count, but becomes -1 where there is none. With 4 choices, 3 stays and 4 goes; with
            // none, 0 goes too.
            if (!has_booth || votes[s] >= choices)
                put_le16(result, record_at(u) + VOTES + 2 * s, -1);
        }
    }
    return result;
}

std::vector<BoothSpec> counted_booths(std::vector<BoothSpec> booths, const std::string& users)
{
    for (auto& booth : booths)
        booth.tallies.assign(booth.choices.size(), 0);
    for (int u = 0; u < announced_users(users); ++u) {
        Votes votes = votes_of(users, u);
        // Votes out of range are passed over here, so a file that was not tidied can be counted as
        // well.
        for (std::size_t s = 0; s < booths.size() && s < votes.size(); ++s)
            if (votes[s] >= 0 && static_cast<std::size_t>(votes[s]) < booths[s].choices.size())
                ++booths[s].tallies[static_cast<std::size_t>(votes[s])];
    }
    return booths;
}

std::string converted_user_record(const std::string& old_bytes, std::size_t at,
                                  const std::vector<BoothSpec>& booths)
{
    std::string name = old_bytes.substr(at, NAME);
    // Bytes behind the first zero are leftovers and become zeros; a name without a zero keeps its
    // full length.
    std::size_t zero = name.find('\0');
    if (zero != std::string::npos)
        name = name.substr(0, zero) + std::string(NAME - zero, '\0');
    std::string record = name + old_bytes.substr(at + NAME, INFO);
    for (std::size_t s = 0; s < static_cast<std::size_t>(SLOTS); ++s) {
        std::int32_t id = le32_at(old_bytes, at + OLD_IDS + 4 * s);
        std::int16_t vote = le16_at(old_bytes, at + OLD_VOTES + 2 * s);
        // The slot must match as well as the id: if booth 7 has moved from slot 2 to slot 0, its
        // vote is lost here, whereas moved_user_record finds it.
        bool same_booth = s < booths.size() && booths[s].id == id;
        record += le16(same_booth ? vote : std::int16_t{-1});
    }
    return record;
}

namespace {

using RecordRule = std::string (*)(const std::string&, std::size_t, const std::vector<BoothSpec>&);

std::string user_file_by(RecordRule rule, const std::string& old_users,
                         const std::vector<BoothSpec>& booths)
{
    // An empty file has no header to copy, so the result gets one that announces no users.
    if (old_users.empty())
        return header_bytes(0);
    std::string result = old_users.substr(0, HEADER);
    for (int u = 0; u < announced_users(old_users); ++u)
        result += rule(old_users, record_at(u, OLD_RECORD), booths);
    return result;
}

} // namespace

std::string converted_user_file(const std::string& old_users, const std::vector<BoothSpec>& booths)
{
    return user_file_by(converted_user_record, old_users, booths);
}

std::string moved_user_record(const std::string& old_bytes, std::size_t at,
                              const std::vector<BoothSpec>& booths)
{
    // The name and the information as the plain conversion has them.
    std::string record = converted_user_record(old_bytes, at, booths).substr(0, NAME + INFO);
    std::multiset<std::int32_t> table_ids;
    for (const BoothSpec& booth : booths)
        table_ids.insert(booth.id);
    // With booth 7 now in slot 0 and an old record that has id 7 in slot 4 beside vote 2, slot 0
    // receives 2. If the record has id 7 in two slots, or two booths bear it, the vote's owner is
    // unclear and the slot gets -1. Slots past the last booth collect nothing and get -1 too.
    for (std::size_t t = 0; t < static_cast<std::size_t>(SLOTS); ++t) {
        std::vector<std::int16_t> named; // the votes beside the id of the booth in slot t
        for (std::size_t s = 0; t < booths.size() && s < static_cast<std::size_t>(SLOTS); ++s)
            if (le32_at(old_bytes, at + OLD_IDS + 4 * s) == booths[t].id)
                named.push_back(le16_at(old_bytes, at + OLD_VOTES + 2 * s));
        const bool one_booth = t < booths.size() && table_ids.count(booths[t].id) == 1;
        record += le16(one_booth && named.size() == 1 ? named.front() : std::int16_t{-1});
    }
    return record;
}

std::string moved_user_file(const std::string& old_users, const std::vector<BoothSpec>& booths)
{
    return user_file_by(moved_user_record, old_users, booths);
}

const std::string USERCONV_WARNING =
    "** WARNING **\r\n\r\n"
    "This program should only be run ONCE; when you upgrade from QZ1.3\r\n"
    "to 1.4\xE1.  Running it more than once on the same data will DESTROY\r\n"
    "all users' voting information!\r\n\r\n"
    "Continue with USER.QZ conversion (y/n)? ";

std::string spinner_tick(int counter)
{
    const char frames[] = "|/-\\";
    // Counter 5 gives frame 1, the '/'. The counter must not be negative, as the remainder would
    // be too.
    return std::string{'\b', frames[counter % 4]};
}

std::string tidy_pass_output(int users)
{
    // The closing backspace leaves the cursor on the ']'. Each tick steps back onto the blank,
    // draws its frame and ends on the ']' again, and the final backspace and X replace the last
    // frame.
    std::string out = "Tidying up user file... [ ]\b";
    for (int u = 0; u < users; ++u)
        for (int s = 0; s < SLOTS; ++s)
            out += spinner_tick(u + s);
    return out + "\bX\r\n";
}

std::string complete_votefix_output(const std::vector<int>& choice_counts, int users)
{
    const int booth_count = static_cast<int>(choice_counts.size());
    std::string out = tidy_pass_output(users) + "Clearing votes... [ ]\b";
    for (int b = 0; b < booth_count; ++b)
        for (int k = 0; k < choice_counts[static_cast<std::size_t>(b)]; ++k)
            out += spinner_tick(b);
    out += "\bX\r\nRecalculating votes... [ ]\b";
    for (int u = 0; u < users; ++u)
        for (int s = 0; s < booth_count; ++s)
            out += spinner_tick(u + s);
    return out + "\bX\r\nFinished.";
}
