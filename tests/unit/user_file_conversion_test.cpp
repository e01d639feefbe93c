// userconv's record conversion from release 1.3 to release 1.4, on the
// records' bytes.

#include "fixtures.hpp"
#include "unit_support.hpp"

#include "record_conversion.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace {

// A table of booths with these ids, the rest of the table zero.
std::unique_ptr<qz::BoothTable> booths_with_ids(std::initializer_list<std::int32_t> ids)
{
    // make_unique zeroes the table, so booth_count starts at 0 and serves as the index of the next
    // free entry.
    auto table = std::make_unique<qz::BoothTable>();
    for (std::int32_t id : ids) {
        qz::Booth& booth = table->booths[table->booth_count++];
        booth.id = id;
        // Gives the booths a small range, so that the votes 25 and -7 in a case below lie outside
        // it.
        booth.choice_count = 3;
    }
    return table;
}

// A release 1.3 record of the booth ids and votes given, the rest -1 and 0.
std::string old_record(const std::vector<std::int32_t>& ids, const std::vector<int>& old_votes)
{
    // The empty lists leave the ids at 0 and the votes at -1. The copies below overwrite only the
    // leading slots and check no bound, so a case may give at most as many values as the record
    // has slots; the longest gives 20.
    OldUserSpec old{"Voter", {}, {}, votes({})};
    std::copy(ids.begin(), ids.end(), old.booth_ids.begin());
    std::copy(old_votes.begin(), old_votes.end(), old.votes.begin());
    return old_user_record(old);
}

// The release 1.4 record that the conversion makes of `old`, written over
// bytes that hold something else.
std::string converted(const std::string& old, const qz::BoothTable& table,
                      qz::VoteRule rule = qz::VoteRule::same_slot)
{
    std::uint8_t bytes[85];
    std::memset(bytes, 0x5A, sizeof bytes);
    qz::convert_record_bytes(reinterpret_cast<const std::uint8_t*>(old.data()),
                             qz::slot_booths(table, rule), bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

Votes converted_votes(const std::string& old, const qz::BoothTable& table,
                      qz::VoteRule rule = qz::VoteRule::same_slot)
{
    return record_votes(converted(old, table, rule));
}

// Each case gives a table, the old ids and votes by slot, and the votes expected. A vote survives
// when its slot is below the booth count and the booth in that slot has the same id; otherwise it
// becomes -1.
TEST(ConvertRecord, KeepsAVoteOnlyWhereTheBoothAtItsSlotStillBearsItsId)
{
    struct {
        const char* what;
        std::unique_ptr<qz::BoothTable> (*table)();
        std::vector<std::int32_t> ids;
        std::vector<int> old_votes;
        Votes expected;
    } const cases[] = {
        {.what = "ids 7, 9, 7 against booths 7 and 9",
         .table =
             [] {
                 // Slot 2 holds id 7, and a booth 7 exists, but at slot 0. With two booths slot 2
                 // has none, so its vote 2 becomes -1.
                 return booths_with_ids({7, 9});
             },
         .ids = {7, 9, 7},
         .old_votes = {1, 0, 2},
         .expected = votes({1, 0, -1})},
        {.what = "ids 9, 7: the booths changed places",
         .table =
             [] {
                 // Both ids exist in the table, yet slot 0 compares 9 with 7 and slot 1 compares 7
                 // with 9. The conversion does not look for the booth elsewhere, so both votes are
                 // dropped.
                 return booths_with_ids({7, 9});
             },
         .ids = {9, 7},
         .old_votes = {1, 0},
         .expected = votes({-1, -1})},
        {.what = "votes out of the booth's range are carried",
         .table =
             [] {
                 return booths_with_ids({7, 9});
             },
         .ids = {7, 9},
         .old_votes = {25, -7},
         .expected = votes({25, -7})},
        {.what = "booth count 0, although the stale table entries match",
         .table =
             [] {
                 auto table = booths_with_ids({7, 9});
                 // The entries stay filled in; the count alone must keep them from matching.
                 table->booth_count = 0;
                 return table;
             },
         .ids = {7, 9},
         .old_votes = {1, 0},
         .expected = votes({})},
        {.what = "ids compared in all 32 bits",
         .table =
             [] {
                 // Slots 0, 1 and 3 agree with the old ids in the low 16 bits only: 0x00010007
                 // against 7, -1 against 65535, and 0x7FFF0000 against 0. Slots 2 and 4 agree in
                 // full and keep their votes. The lowest id is written as a subtraction because
                 // 2147483648 does not fit a 32-bit int.
                 return booths_with_ids({0x00010007, -1, 65543, 0x7FFF0000, -2147483647 - 1});
             },
         .ids = {7, 65535, 65543, 0, -2147483647 - 1},
         .old_votes = {1, 1, 1, 1, 1},
         .expected = votes({-1, -1, 1, -1, 1})},
        {.what = "every slot with a booth",
         .table =
             [] {
                 // Fills all 20 entries with ids 100 to 119. The old record has 0 instead of 119
                 // in its last slot, so the vote 19 alone is lost. The choice counts stay 0 here,
                 // and the other votes are carried all the same.
                 auto table = std::make_unique<qz::BoothTable>();
                 table->booth_count = 20;
                 for (int s = 0; s < 20; ++s)
                     table->booths[s].id = 100 + s;
                 return table;
             },
         .ids = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
                 110, 111, 112, 113, 114, 115, 116, 117, 118, 0},
         .old_votes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
         .expected = votes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, -1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(converted_votes(old_record(c.ids, c.old_votes), *c.table()), c.expected);
    }

    // Nothing carries over from one user to the next.
    auto table = booths_with_ids({7, 9});
    // Both calls use one table. A result left over from the first would show as 2 or 1 where the
    // second expects -1.
    EXPECT_EQ(converted_votes(old_record({7, 9}, {2, 1}), *table), votes({2, 1}));
    EXPECT_EQ(converted_votes(old_record({9, 7}, {2, 1}), *table), votes({-1, -1}));
}

// userconv --move-votes: each booth's slot takes the vote that the old
// record holds beside the booth's id, and the plain rule's result beside it.
TEST(ConvertRecord, WithMovedVotesEachVoteGoesToTheSlotOfItsBooth)
{
    struct {
        const char* what;
        std::vector<std::int32_t> table_ids;
        std::vector<std::int32_t> ids;
        std::vector<int> old_votes;
        Votes moved;
        Votes plain;
    } const cases[] = {
        {"the booths where they were", {7, 9}, {7, 9}, {1, 0}, votes({1, 0}), votes({1, 0})},
        {"the booths changed places", {9, 7}, {7, 9}, {1, 0}, votes({0, 1}), votes({-1, -1})},
        {"a booth deleted in the middle",
         {7, 11},
         {7, 9, 11},
         {1, 2, 0},
         votes({1, 0}),
         votes({1, -1})},
        {"a new booth that no record names",
         {7, 13},
         {7, 9},
         {1, 2},
         votes({1, -1}),
         votes({1, -1})},
        {"an id that two booths bear takes no vote",
         {7, 9, 7},
         {7, 9},
         {1, 0},
         votes({-1, 0, -1}),
         votes({1, 0})},
        {"an id that the record names in two slots moves no vote",
         {7, 9},
         {7, 9, 7},
         {1, 0, 2},
         votes({-1, 0}),
         votes({1, 0})},
        {"votes out of the booth's range move unchanged",
         {9, 7},
         {7, 9},
         {25, -7},
         votes({-7, 25}),
         votes({-1, -1})},
        {"no vote moves as no vote", {9, 7}, {7, 9}, {-1, 1}, votes({1, -1}), votes({-1, -1})},
        {"ids compared in all 32 bits",
         {0x00010007, -2, 5},
         {5, 7, -2},
         {1, 2, 0},
         votes({-1, 0, 1}),
         votes({-1, -1, -1})},
        // Slots that no booth used keep id 0 in many records: a booth of id
        // 0 is named in more than one slot there, and takes no vote.
        {"a booth of id 0 against unused slots of id 0",
         {0, 7},
         {7},
         {1},
         votes({-1, 1}),
         votes({-1, -1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto table = std::make_unique<qz::BoothTable>();
        for (std::int32_t id : c.table_ids)
            table->booths[table->booth_count++].id = id;
        const std::string old = old_record(c.ids, c.old_votes);
        EXPECT_EQ(converted_votes(old, *table, qz::VoteRule::with_its_booth), c.moved);
        EXPECT_EQ(converted_votes(old, *table), c.plain);
        // Only the votes differ between the two rules.
        EXPECT_EQ(converted(old, *table, qz::VoteRule::with_its_booth).substr(0, 45),
                  converted(old, *table).substr(0, 45));
    }

    // Every slot, the booths in reverse order: the vote of slot s goes to 19 - s.
    auto table = std::make_unique<qz::BoothTable>();
    std::vector<std::int32_t> ids;
    std::vector<int> old_votes;
    Votes reversed{};
    for (int s = 0; s < 20; ++s) {
        table->booths[table->booth_count++].id = 119 - s;
        ids.push_back(100 + s);
        old_votes.push_back(s);
        reversed[static_cast<std::size_t>(19 - s)] = static_cast<std::int16_t>(s);
    }
    EXPECT_EQ(converted_votes(old_record(ids, old_votes), *table, qz::VoteRule::with_its_booth),
              reversed);

    // A booth count of 0 moves nothing, although the stale entries match.
    table->booth_count = 0;
    EXPECT_EQ(converted_votes(old_record(ids, old_votes), *table, qz::VoteRule::with_its_booth),
              votes({}));
}

// Booths of any distinct ids, each moved to another slot, and records that
// name them in any order beside ids of no booth: every vote reaches the
// slot of its booth.
TEST(ConvertRecord, WithMovedVotesFindsEveryBoothByItsId)
{
    std::mt19937 draw(2024);
    const std::int32_t kinds[] = {0, 1, -1, 2147483647, -2147483647 - 1};
    for (int round = 0; round < 2000; ++round) {
        auto table = std::make_unique<qz::BoothTable>();
        table->booth_count = static_cast<std::int16_t>(draw() % 20 + 1);
        std::vector<std::int32_t> ids;
        while (static_cast<int>(ids.size()) < table->booth_count) {
            // Ids near each other, far apart, or apart only in their high bits.
            std::int32_t id = draw() % 3 == 0   ? static_cast<std::int32_t>(draw() % 64)
                              : draw() % 2 == 0 ? static_cast<std::int32_t>(draw())
                                                : static_cast<std::int32_t>((draw() % 64) << 26);
            if (draw() % 8 == 0)
                id = kinds[draw() % 5];
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }
        for (int t = 0; t < table->booth_count; ++t)
            table->booths[t].id = ids[static_cast<std::size_t>(t)];
        std::int32_t stranger = static_cast<std::int32_t>(draw() % 64); // the id of no booth
        while (std::find(ids.begin(), ids.end(), stranger) != ids.end())
            ++stranger;
        // The record: in slot s the id of booth at[s], or of no booth.
        std::vector<int> at(20);
        std::iota(at.begin(), at.end(), 0);
        std::shuffle(at.begin(), at.end(), draw);
        std::vector<std::int32_t> named(20);
        std::vector<int> old_votes(20);
        Votes expected = votes({});
        for (int s = 0; s < 20; ++s) {
            const int t = at[static_cast<std::size_t>(s)];
            old_votes[static_cast<std::size_t>(s)] = static_cast<int>(draw() % 21) - 1;
            if (t < table->booth_count) {
                named[static_cast<std::size_t>(s)] = ids[static_cast<std::size_t>(t)];
                expected[static_cast<std::size_t>(t)] =
                    static_cast<std::int16_t>(old_votes[static_cast<std::size_t>(s)]);
            } else {
                named[static_cast<std::size_t>(s)] = stranger;
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(
            converted_votes(old_record(named, old_votes), *table, qz::VoteRule::with_its_booth),
            expected);
    }
}

TEST(ConvertRecord, CopiesTheNameUpToItsFirstZeroByteAndUserInfoUnchanged)
{
    // A name that fills all 41 bytes is kept whole and gets no terminator, so code that reads the
    // field must stop at its length.
    const std::string no_zero(41, 'N');
    struct {
        const char* what;
        std::string old_name; // all 41 bytes
        std::string new_name;
    } const cases[] = {
        {"five letters then leftovers", std::string("Alice\0", 6) + std::string(35, 'x'),
         "Alice" + std::string(36, '\0')},
        {"empty name then leftovers", std::string(1, '\0') + std::string(40, '\xFF'),
         std::string(41, '\0')},
        {"forty letters", std::string(40, 'F') + std::string(1, '\0'),
         std::string(40, 'F') + std::string(1, '\0')},
        {"41 bytes without a zero byte", no_zero, no_zero},
        {"high bytes", "\xE1\x81\xFF" + std::string(1, '\0') + std::string(37, '\x01'),
         "\xE1\x81\xFF" + std::string(38, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Checks the case table itself, since lengths built from escapes and repeats are easy to
        // miscount.
        ASSERT_EQ(c.old_name.size(), 41u);
        // The user info has a zero byte in the middle, to show that the cut applied to the name
        // does not reach the four bytes behind it.
        OldUserSpec old_user{c.old_name, {0xDE, 0xAD, 0x00, 0xEF}, {}, votes({})};
        const std::string record = converted(old_user_record(old_user), *booths_with_ids({1}));
        EXPECT_EQ(record.substr(0, 41), c.new_name);
        EXPECT_EQ(record.substr(41, 4), "\xDE\xAD" + std::string(1, '\0') + "\xEF");
    }
}

// Tries each of the 41 positions. For zero_at 3 the old name starts 01 80 7F 00 'a' 00, and the
// new one must be 01 80 7F followed by 38 zero bytes.
TEST(ConvertRecord, CutsTheNameAtItsFirstZeroByteWhereverItLies)
{
    // Bytes next to zero in value (1, 0x7F, 0x80, 0xFF) before and after the
    // zero byte, and second zero bytes after it.
    const std::string pattern = std::string("\x01\x80\x7F\xFF") + "a" + std::string(1, '\0');
    for (std::size_t zero_at = 0; zero_at < 41; ++zero_at) {
        SCOPED_TRACE("the first zero byte at " + std::to_string(zero_at));
        std::string old_name;
        for (std::size_t i = 0; i < 41; ++i) {
            // Taking i modulo 5 leaves out the pattern's sixth byte, the zero. Behind zero_at the
            // full length of 6 is used, which puts further zero bytes at 5, 11, 17 and so on.
            char byte = pattern[i % 5]; // never the zero byte of the pattern before zero_at
            if (i == zero_at)
                byte = '\0';
            else if (i > zero_at)
                byte = pattern[i % pattern.size()];
            old_name += byte;
        }
        const std::string expected = old_name.substr(0, zero_at) + std::string(41 - zero_at, '\0');
        OldUserSpec old_user{old_name, {1, 2, 3, 4}, {}, votes({})};
        const std::string record = converted(old_user_record(old_user), *booths_with_ids({1}));
        EXPECT_EQ(record.substr(0, 41), expected);
    }
}

} // namespace
