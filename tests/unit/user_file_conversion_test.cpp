// userconv's record conversion from release 1.3 to release 1.4, on the
// records' bytes.

#include "fixtures.hpp"
#include "unit_support.hpp"

#include "record_conversion.hpp"

#include <cstring>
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
std::string converted(const std::string& old, const qz::BoothTable& table)
{
    std::uint8_t bytes[85];
    // A byte that the conversion leaves unwritten keeps 0x5A and shows up in the comparison, where
    // a zeroed buffer could hide it.
    std::memset(bytes, 0x5A, sizeof bytes);
    qz::convert_record_bytes(reinterpret_cast<const std::uint8_t*>(old.data()),
                             qz::slot_booths(table), bytes);
    // The length is passed because the record contains zero bytes, at which a plain C string would
    // end.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

Votes converted_votes(const std::string& old, const qz::BoothTable& table)
{
    return record_votes(converted(old, table));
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
