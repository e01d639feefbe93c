/*
 * Draws a user file and the booths it belongs to from one generator. random_user_file first draws
 * what holds for the whole file (booths, style, older ids, number of records), then a name, user
 * information and votes for each record, and in the old layout booth ids that depend on those
 * votes. Each draw advances the caller's generator, so adding, dropping or reordering one changes
 * what a seed gives after it.
 */
#include "random_user_files.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// Draws of their own on the generator's numbers, so that a seed draws the
// same files with every standard library.
class Draw {
public:
    explicit Draw(std::mt19937& random) : random_(random) {}

    // From `low` to `high`, both included.
    std::int64_t between(std::int64_t low, std::int64_t high)
    {
        // The number of possible values: 20 for 0 to 19, and 2^32 for the full 32-bit range, hence
        // the 64-bit sum. `high` must not be below `low`; one less would make the span 0, which
        // the remainder cannot take.
        const auto span = static_cast<std::uint64_t>(high - low) + 1;
        const std::uint64_t bits = std::uint64_t{random_()} << 32 | random_();
        return low + static_cast<std::int64_t>(bits % span);
    }
    bool chance(int percent) { return between(1, 100) <= percent; }
    // A share of a thousand.
    bool per_mille(int share) { return between(1, 1000) <= share; }
    // Callers that draw their candidates inside the braces draw them all, left to right, before
    // one is picked here, so the number of draws does not depend on the pick.
    template <typename T, std::size_t N> T one_of(const std::array<T, N>& values)
    {
        return values[static_cast<std::size_t>(between(0, static_cast<std::int64_t>(N) - 1))];
    }

private:
    std::mt19937& random_;
};

struct FileStyle {
    bool terse;          // short names of letters, user information of zeros
    bool any_name_bytes; // names of any printable byte, 0x80 to 0xFF among them
    int no_vote_per_mille;
    int any_value_per_mille; // a vote of any 16-bit value
};

const std::string LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz    .-'";

char name_byte(Draw& draw, const FileStyle& style)
{
    if (!style.any_name_bytes)
        return LETTERS[static_cast<std::size_t>(
            draw.between(0, static_cast<std::int64_t>(LETTERS.size()) - 1))];
    // 0x20 to 0xFF but DEL.
    auto byte = draw.between(0x20, 0xFE);
    // Steps over 0x7F: 0x7E stays, 0x7F becomes 0x80 and 0xFE becomes 0xFF.
    return static_cast<char>(byte >= 0x7F ? byte + 1 : byte);
}

// The name field's bytes up to its end, the zero bytes that fill it left
// out (the fixtures add them).
std::string name(Draw& draw, const FileStyle& style)
{
    if (style.terse) {
        std::string text(static_cast<std::size_t>(draw.one_of(std::array{0, 1, 2, 3, 5})), 'a');
        for (char& c : text)
            c = static_cast<char>('a' + draw.between(0, 7));
        return text;
    }
    if (draw.chance(3))
        return "";
    // A third of the names that get here fill all 41 bytes and have no zero byte behind them.
    const auto length = static_cast<std::size_t>(draw.one_of(
        std::array{draw.between(1, 12), draw.between(1, 40), std::int64_t{user_layout::NAME}}));
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += name_byte(draw, style);
    // The bytes of a longer name written there before.
    if (length + 2 < user_layout::NAME && draw.chance(30)) {
        // A name of 10 bytes becomes 11 with this zero, and `end` lies from 12 to 41, so at least
        // one older byte follows it.
        text += '\0';
        const auto end = static_cast<std::size_t>(
            draw.between(static_cast<std::int64_t>(length) + 2, user_layout::NAME));
        while (text.size() < end)
            text += name_byte(draw, style);
    }
    return text;
}

std::array<std::uint8_t, 4> user_info(Draw& draw, const FileStyle& style)
{
    std::array<std::uint8_t, 4> info{};
    if (style.terse || draw.chance(30))
        return info;
    // Taken from the 70 percent that get here, so that about 30 percent of the records that are
    // not terse have zeros, 30 percent small numbers such as 2, 0, 3, 0, and 40 percent any bytes.
    const bool small = draw.chance(43);
    for (std::size_t i = 0; i < info.size(); ++i)
        info[i] = static_cast<std::uint8_t>(small ? (i % 2 == 0 ? draw.between(0, 3) : 0)
                                                  : draw.between(0, 255));
    return info;
}

Votes random_votes(Draw& draw, const FileStyle& style, const std::vector<BoothSpec>& booths)
{
    Votes result{};
    for (std::size_t s = 0; s < result.size(); ++s) {
        // The shares apply one after the other: with 900 and 50 per mille, nine slots in ten hold
        // -1, and of the rest one in twenty holds any value. A no-vote share of 1000 leaves no
        // vote at all.
        std::int64_t vote;
        if (draw.per_mille(style.no_vote_per_mille))
            vote = -1;
        else if (draw.per_mille(style.any_value_per_mille))
            vote = draw.between(-32768, 32767);
        else if (s < booths.size() && !booths[s].choices.empty() && draw.chance(85))
            vote = draw.between(0, static_cast<std::int64_t>(booths[s].choices.size()) - 1);
        else
            vote = draw.between(0, 19); // past the booth's choices, or in a slot without one
        result[s] = static_cast<std::int16_t>(vote);
    }
    return result;
}

std::vector<BoothSpec> random_booths(Draw& draw)
{
    const auto count =
        draw.one_of(std::array<std::int64_t, 10>{0, 1, 2, 3, 4, 5, 8, 12, 20, draw.between(0, 20)});
    // Drawn once for the file, so that all its booths have ids of one kind. Ids may repeat.
    const int id_style = static_cast<int>(draw.between(1, 100));
    std::vector<BoothSpec> booths;
    for (std::int64_t b = 0; b < count; ++b) {
        std::int64_t id;
        if (id_style <= 30)
            id = b + 1; // ids that look like small numbers
        else if (id_style <= 45)
            id = draw.between(0, 30);
        else if (id_style <= 80)
            id = draw.between(1000, 9999);
        else
            id = draw.between(INT32_MIN, INT32_MAX);
        const auto choices = draw.chance(80) ? draw.between(1, 20) : draw.between(0, 20);
        booths.push_back(simple_booth(static_cast<std::int32_t>(id), static_cast<int>(choices)));
    }
    return booths;
}

std::int32_t old_booth_id(Draw& draw, const std::vector<BoothSpec>& booths, std::size_t slot,
                          bool has_vote, const std::array<std::int32_t, 5>& older)
{
    // One number decides, so the limits are running totals. With a vote, an occupied slot gets its
    // own booth's id in 80 of 100 cases, any booth's in 10 and an older one in 10. Without a vote
    // it gets zero in 60, its own booth's in 30 and an older one in 10; a slot past the booths
    // gets an older one in 40.
    const int pick = static_cast<int>(draw.between(1, 100));
    if (has_vote) {
        if (slot < booths.size() && pick <= 80)
            return booths[slot].id;
        if (!booths.empty() && pick <= 90)
            return booths[static_cast<std::size_t>(
                              draw.between(0, static_cast<std::int64_t>(booths.size()) - 1))]
                .id;
        return draw.one_of(older);
    }
    if (pick <= 60)
        return 0;
    if (slot < booths.size() && pick <= 90)
        return booths[slot].id;
    return draw.one_of(older);
}

} // namespace

RandomUserFile random_user_file(std::mt19937& random, bool old_layout, bool with_rest,
                                int most_records)
{
    Draw draw(random);
    RandomUserFile file;
    file.booths = random_booths(draw);
    FileStyle style{};
    style.terse = draw.chance(30);
    style.any_name_bytes = draw.chance(30);
    style.no_vote_per_mille = static_cast<int>(
        draw.one_of(std::array<std::int64_t, 6>{300, 600, 900, 970, 1000, draw.between(0, 1000)}));
    style.any_value_per_mille = static_cast<int>(draw.one_of(std::array{0, 0, 5, 20, 50}));
    // Ids of booths that BOOTH.QZ no longer lists.
    std::array<std::int32_t, 5> older{};
    for (std::int32_t& id : older)
        id = static_cast<std::int32_t>(draw.one_of(std::array<std::int64_t, 4>{
            0, draw.between(1000, 9999), draw.between(1, 30), draw.between(INT32_MIN, INT32_MAX)}));

    const int bucket = static_cast<int>(draw.between(1, 10));
    const std::int64_t most = most_records;
    // Of ten files, on average, two have up to 3 records, four up to 40, three up to 400 and one
    // up to `most_records`, which caps the other limits too. It must lie from 1 to 32767, the
    // largest count the signed 16-bit header holds.
    file.records =
        static_cast<int>(bucket <= 2   ? draw.between(1, std::min<std::int64_t>(3, most))
                         : bucket <= 6 ? draw.between(1, std::min<std::int64_t>(40, most))
                         : bucket <= 9 ? draw.between(1, std::min<std::int64_t>(400, most))
                                       : draw.between(1, most));
    file.bytes = header_bytes(static_cast<std::int16_t>(file.records));
    for (int u = 0; u < file.records; ++u) {
        const std::string user_name = name(draw, style);
        const auto info = user_info(draw, style);
        const Votes user_votes = random_votes(draw, style, file.booths);
        if (!old_layout) {
            file.bytes += user_record({user_name, info, user_votes});
            continue;
        }
        OldUserSpec old{user_name, info, {}, user_votes};
        for (std::size_t s = 0; s < old.booth_ids.size(); ++s)
            old.booth_ids[s] = old_booth_id(draw, file.booths, s, user_votes[s] != -1, older);
        file.bytes += old_user_record(old);
    }
    if (with_rest) {
        auto rest = static_cast<std::size_t>(draw.between(1, old_layout ? 164 : 200));
        // Two records with 160 bytes behind them would make 2 + 2 * 165 bytes, the size of a
        // release 1.3 file, so the rest becomes 161. From three records on, 80 bytes a record is
        // more than the 200 drawn at most.
        if (!old_layout && rest == 80 * static_cast<std::size_t>(file.records))
            ++rest;
        const bool zeros = draw.chance(50);
        for (std::size_t i = 0; i < rest; ++i)
            file.bytes += zeros ? '\0' : static_cast<char>(draw.between(0, 255));
        file.rest = rest;
    }
    return file;
}
