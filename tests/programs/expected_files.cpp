/*
 * Computes expected file contents directly from bytes at fixed offsets. parse_booth_file turns
 * booth text into a vector whose index is the slot that votes refer to. The user file functions
 * walk as many records as announced_users reads from the header, and look up each vote's booth by
 * that slot. Tidying and conversion return new bytes, while counting returns booths with fresh
 * tallies.
 */
#include "expected_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t HEADER = 2;
// 41 name bytes, 4 info bytes and 20 two-byte votes make 85; the old record has 20 four-byte booth
// ids before its votes, hence 165.
constexpr std::size_t RECORD = 85;
constexpr std::size_t OLD_RECORD = 165;
constexpr std::size_t NAME = 41;
constexpr std::size_t INFO = 4;

// Bytes FF FF combine to 65535, which the last cast turns into -1. at() throws when the offset
// lies past the end.
std::int16_t le16_at(const std::string& bytes, std::size_t at)
{
    auto low = static_cast<unsigned char>(bytes.at(at));
    auto high = static_cast<unsigned char>(bytes.at(at + 1));
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
}

std::int32_t le32_at(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + i)))
                 << (8 * i);
    return static_cast<std::int32_t>(value);
}

// A cursor over CR LF lines. It keeps a reference, so the text must outlive it.
class Lines {
public:
    explicit Lines(const std::string& text) : text_(text) {}

    std::string next()
    {
        std::size_t end = text_.find("\r\n", at_);
        if (end == std::string::npos) {
            ADD_FAILURE() << "booth file ends early at byte " << at_;
            // Moving to the end makes later reads return empty lines too, which number() turns
            // into 0.
            at_ = text_.size();
            return {};
        }
        std::string line = text_.substr(at_, end - at_);
        at_ = end + 2;
        return line;
    }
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
    std::vector<BoothSpec> booths(static_cast<std::size_t>(lines.number()));
    for (auto& booth : booths) {
        booth.id = lines.number();
        booth.short_text = lines.next();
        booth.long_text = lines.next();
        for (auto& extra : booth.text_lines)
            extra = lines.next();
        booth.choices.resize(static_cast<std::size_t>(lines.number()));
        for (auto& choice : booth.choices)
            choice = lines.next();
        booth.tallies.resize(booth.choices.size());
        for (auto& tally : booth.tallies)
            tally = lines.number();
        booth.final_value = lines.number();
    }
    EXPECT_TRUE(lines.done()) << "bytes behind the last booth";
    // atoi reads "7x" as 7, so parsing alone proves little; writing the booths back and comparing
    // exposes such differences.
    EXPECT_EQ(booth_file(booths), text) << "the booth file is not in normal form";
    return booths;
}

int announced_users(const std::string& users)
{
    return users.size() < HEADER ? 0 : std::max(0, static_cast<int>(le16_at(users, 0)));
}

std::string tidied_user_file(const std::string& users, const std::vector<BoothSpec>& booths)
{
    std::string result = users;
    for (int u = 0; u < announced_users(users); ++u) {
        Votes votes = votes_of(users, u);
        for (std::size_t s = 0; s < votes.size(); ++s) {
            bool has_booth = s < booths.size();
            auto choices = has_booth ? static_cast<int>(booths[s].choices.size()) : 0;
            // With 3 choices, votes 0 to 2 stay and 3 becomes -1; a negative vote in a slot with a
            // booth is left alone.
            if (!has_booth || votes[s] >= choices)
                votes[s] = -1;
        }
        // Votes of record 1 start at 2 + 85 + 45 = 132. Each replacement swaps two bytes for two,
        // so later offsets stay valid.
        std::size_t at = HEADER + RECORD * static_cast<std::size_t>(u) + NAME + INFO;
        for (std::size_t s = 0; s < votes.size(); ++s)
            result.replace(at + 2 * s, 2, le16(votes[s]));
    }
    return result;
}

std::vector<BoothSpec> counted_booths(std::vector<BoothSpec> booths, const std::string& users)
{
    // Stale tallies are discarded first, and each booth gets one zero per choice.
    for (auto& booth : booths)
        booth.tallies.assign(booth.choices.size(), 0);
    for (int u = 0; u < announced_users(users); ++u) {
        Votes votes = votes_of(users, u);
        // Votes outside a booth's choices are skipped, so an untidied file can be counted too.
        // There must be no more booths than vote slots.
        for (std::size_t s = 0; s < booths.size(); ++s)
            if (votes[s] >= 0 && static_cast<std::size_t>(votes[s]) < booths[s].choices.size())
                ++booths[s].tallies[static_cast<std::size_t>(votes[s])];
    }
    return booths;
}

std::string converted_user_file(const std::string& old_users, const std::vector<BoothSpec>& booths)
{
    if (old_users.empty())
        return header_bytes(0);
    std::string result = old_users.substr(0, HEADER);
    for (int u = 0; u < announced_users(old_users); ++u) {
        std::size_t at = HEADER + OLD_RECORD * static_cast<std::size_t>(u);
        std::string name = old_users.substr(at, NAME);
        std::size_t zero = name.find('\0');
        // Bytes behind the first zero are cleared: "Ann" keeps 3 bytes and gets 38 zeros. A name
        // without a zero keeps all 41.
        if (zero != std::string::npos)
            name = name.substr(0, zero) + std::string(NAME - zero, '\0');
        result += name + old_users.substr(at + NAME, INFO);
        for (std::size_t s = 0; s < 20; ++s) {
            std::int32_t id = le32_at(old_users, at + NAME + INFO + 4 * s);
            std::int16_t vote = le16_at(old_users, at + NAME + INFO + 80 + 2 * s);
            // The vote's range is not checked here: a vote of 5 survives under a matching id even
            // when the booth has 3 choices.
            bool same_booth = s < booths.size() && booths[s].id == id;
            result += le16(same_booth ? vote : std::int16_t{-1});
        }
    }
    return result;
}
