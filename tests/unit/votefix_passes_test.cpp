// votefix's two passes over USER.QZ, run in-process in a scratch directory:
// the tidy pass that rewrites the file in place and the recount of the tallies.

#include "expected_files.hpp"
#include "fixtures.hpp"
#include "unit_support.hpp"

#include "user_file_tidy.hpp"
#include "vote_recount.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Slots past the end of the list hold 0, which is a vote for choice 0 and not the absence of a
// vote. A list longer than the record makes at() throw instead of writing past the slots.
Votes all_votes(std::initializer_list<int> values)
{
    Votes result{};
    std::size_t s = 0;
    for (int value : values)
        result.at(s++) = static_cast<std::int16_t>(value);
    return result;
}

// Slot s votes for choice s, so the votes run from 0 to 19: with 20 choices in each booth, the
// highest is still one below the count.
Votes slot_numbers()
{
    Votes result{};
    for (int s = 0; s < 20; ++s)
        result[static_cast<std::size_t>(s)] = static_cast<std::int16_t>(s);
    return result;
}

Votes filled(int value)
{
    Votes result;
    result.fill(static_cast<std::int16_t>(value));
    return result;
}

// The tidy pass on USER.QZ of the current directory, opened and checked as
// votefix opens and checks it: the finding that stops it, or none.
qz::Finding tidy_here(const qz::BoothTable& booths, qz::OutputChannel& out)
{
    Here here;
    qz::UserFilePass pass;
    if (qz::Finding refusal =
            qz::open_user_file(here.directory, qz::Access::update, qz::Access::update, pass,
                               qz::ProblemCode::user_file_unopenable))
        return refusal;
    // The size is judged before the pass starts, because the pass rewrites the file in place: a
    // file too short for its user count has to be refused while it is still unchanged.
    if (qz::Finding refusal = qz::votefix_size_verdict(pass.size, pass.user_count))
        return refusal;
    return qz::tidy_user_file(pass, booths, out);
}

// The recount of USER.QZ of the current directory, taken as the file
// tidied: the finding that stops it, or none.
qz::Finding recount_here(qz::BoothTable& booths, qz::OutputChannel& out)
{
    Here here;
    // The result is dropped on purpose: where USER.QZ is missing, the calls below have to report
    // it themselves, and RefusesAFileItCannotRead tests that they do.
    qz::ResolvedFile tidied;
    (void)qz::resolve_data_file(here.directory, qz::find_data_file(here.directory, "USER.QZ"),
                                tidied, qz::ProblemCode::user_file_unopenable);
    qz::UserFilePass pass;
    // No size verdict comes between opening and counting, unlike in tidy_here, so a file short of
    // a record is refused with other words here.
    if (qz::Finding refusal = qz::reopen_user_file(here.directory, tidied, booths, pass, out))
        return refusal;
    return qz::recount_votes(pass, booths, tidied.info.identity, out);
}

class TidyPass : public InScratchDir {};

struct TidyCase {
    const char* what;
    // A function and not a table, so that each case builds its own when the loop reaches it.
    std::unique_ptr<qz::BoothTable> (*booths)();
    Votes before, after;
};

const TidyCase tidy_cases[] = {
    {"choice count 3: only the upper bound is tested",
     [] {
         // The seven booths cover slots 0 to 6. There 3 and 32767 become -1, while -1 and -2 stay
         // because they are below the count. Slots 7 to 19 have no booth, so even the -2 in slot
         // 11 and the 7 in slot 19 are reset.
         return table_of({3, 3, 3, 3, 3, 3, 3});
     },
     all_votes({0, 1, 2, 3, 32767, -1, -2, 0, 1, 2, 5, -2, 0, 0, 0, 0, 0, 0, 0, 7}),
     votes({0, 1, 2, -1, -1, -1, -2})},
    {"choice count 0",
     [] {
         // With no choices even the vote 0 is at the count and becomes -1, but -2 is below it and
         // stays. The 3 in slot 4 goes because only four booths exist.
         return table_of({0, 0, 0, 0});
     },
     all_votes({0, 7, -1, -2, 3}), votes({-1, -1, -1, -2})},
    {"booth count 0", [] { return table_of({}); }, slot_numbers(), filled(-1)},
    {"booth count 20, all choices valid",
     [] {
         return table_of(
             {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20});
     },
     slot_numbers(), slot_numbers()},
    {"booth count 20, the vote 20 and above",
     [] {
         // In slots 0 to 2 the count is 20: 20 and 21 are reset and 19 stays. The last slot's
         // booth has only 2 choices, so its vote 2 is reset, which shows that each slot is judged
         // by its own booth's count.
         return table_of(
             {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 2});
     },
     all_votes({20, 19, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}),
     all_votes({-1, 19, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1})},
};

TEST_F(TidyPass, ResetsVotesAtOrAboveTheChoiceCountAndInSlotsWithoutBooth)
{
    for (const auto& c : tidy_cases) {
        SCOPED_TRACE(c.what);
        // A second user with other name and user_info bytes, and 0 in slot 0,
        // shows that each record is rewritten over itself.
        auto booths = c.booths();
        Votes second_before = c.before, second_after = c.after;
        second_before[0] = 0;
        // The second user's slot 0 cannot take its result from the case, whose own vote there may
        // differ. A 0 survives where booth 0 exists and has a choice; with no booths or no choices
        // it becomes -1.
        second_after[0] = booths->booth_count > 0 && booths->booths[0].choice_count > 0 ? 0 : -1;
        // The explicit length 10 carries the bytes behind the zero byte into the record. They have
        // to come back unchanged: the tidy pass does not clear what follows the end of a name.
        dir.write(
            "USER.QZ",
            user_file({{"Ann", {1, 2, 3, 4}, c.before},
                       {std::string("Bob\0\x7F junk", 10), {0xFF, 0, 0xFE, 1}, second_before}}));

        CapturedOutput out;
        expect_none(tidy_here(*booths, out.channel));
        EXPECT_EQ(
            dir.read("USER.QZ"),
            user_file({{"Ann", {1, 2, 3, 4}, c.after},
                       {std::string("Bob\0\x7F junk", 10), {0xFF, 0, 0xFE, 1}, second_after}}));
        EXPECT_EQ(out.bytes(), tidy_pass_output(2));
    }
}

TEST_F(TidyPass, TidyFileWithTrailingBytesComesOutIdentical)
{
    auto booths = table_of({3, 2, 1});
    // Nothing here needs a reset: 2, 1 and 0 are the highest votes that the counts 3, 2 and 1
    // allow, and -2 and -5 lie below them. The second name fills its 41 bytes without a zero byte.
    std::string file =
        user_file({{"Ann", {9, 9, 9, 9}, votes({2, 1, 0})},
                   {std::string(41, 'N'), {0, 0, 0, 0}, votes({-1, -1, -1})},
                   {std::string("Cy\0\xFF\xFF", 5), {0x80, 0, 0, 0}, votes({-2, 0, -5})}});
    file += "bytes behind the last record";
    dir.write("USER.QZ", file);

    CapturedOutput out;
    expect_none(tidy_here(*booths, out.channel));
    EXPECT_EQ(dir.read("USER.QZ"), file);
    EXPECT_EQ(out.bytes(), tidy_pass_output(3));

    // A second run over the result changes nothing either.
    expect_none(tidy_here(*booths, out.channel));
    // The channel now holds the output of both runs, so only the file is compared.
    EXPECT_EQ(dir.read("USER.QZ"), file);
}

TEST_F(TidyPass, NoRecordToRead)
{
    // Zero and negative user counts both mean that there is nothing to read. The vote 25 behind
    // such a header is a probe: against the one booth with one choice it would become -1 if the
    // record were processed.
    const std::string files[] = {
        "", // an empty file counts as 0 users and stays empty
        header_bytes(0),
        header_bytes(0) + user_record({"Ann", {}, votes({25})}),
        header_bytes(-1) + user_record({"Ann", {}, votes({25})}),
        header_bytes(-32768),
    };
    for (const auto& file : files) {
        SCOPED_TRACE("file of " + std::to_string(file.size()) + " bytes");
        dir.write("USER.QZ", file);
        CapturedOutput out;
        expect_none(tidy_here(*table_of({1}), out.channel));
        EXPECT_EQ(dir.read("USER.QZ"), file);
        EXPECT_EQ(out.bytes(), tidy_pass_output(0));
    }
}

TEST_F(TidyPass, RefusesAFileItCannotTidyAndWritesNothing)
{
    // The vote 7 is out of range for the single choice of the table used below, so a pass that
    // wrote before refusing would show up as a changed file.
    const std::string two_users = user_file({{"Ann", {}, votes({7})}, {"Bob", {}, votes({7})}});
    struct {
        const char* what;
        std::string file; // empty: no USER.QZ
        bool read_only;
        std::string message; // the whole message, or a part of it
    } const cases[] = {
        {"missing", "", false, "Error opening USER.QZ file.\n"},
        {"read-only", two_users, true, "Error opening USER.QZ file.\n"},
        {"one byte", "\x01", false, "shorter than its user count"},
        {"two users, one record", two_users.substr(0, 2 + 85), false,
         "shorter than its user count"},
        {"last record one byte short", two_users.substr(0, two_users.size() - 1), false,
         "shorter than its user count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one directory, so the file of the case before, which may be read-only,
        // has to go first.
        dir.remove("USER.QZ");
        if (!c.file.empty())
            dir.write("USER.QZ", c.file);
        if (c.read_only)
            dir.make_read_only("USER.QZ");

        CapturedOutput out;
        const qz::Finding found = tidy_here(*table_of({1}), out.channel);
        EXPECT_EQ(channel_of(found), qz::Channel::standard_error);
        const std::string words = check_words(found);
        // A line end at the end of the expected text marks a whole message, compared exactly;
        // without one the text is a fragment to be found somewhere in the message.
        if (c.message.back() == '\n')
            EXPECT_EQ(words, c.message);
        else
            EXPECT_TRUE(contains(words, c.message)) << words;
        EXPECT_EQ(out.bytes(), "") << "the pass began before it refused";
        if (c.file.empty())
            EXPECT_FALSE(dir.exists("USER.QZ"));
        else
            EXPECT_EQ(dir.read("USER.QZ"), c.file);
    }
}

class VoteRecount : public InScratchDir {};

TEST_F(VoteRecount, WorkedExampleTalliesAndOutput)
{
    auto booths = table_of({3, 2});
    // Nonzero tallies, different for each booth, make a missed clearing visible and show which
    // tallies were left alone.
    for (auto& tally : booths->booths[0].tallies)
        tally = 5;
    for (auto& tally : booths->booths[1].tallies)
        tally = 7;
    const std::string file = user_file({{"Ann", {}, votes({1, -1})}, {"Bob", {}, votes({1, 0})}});
    dir.write("USER.QZ", file);

    CapturedOutput out;
    expect_none(recount_here(*booths, out.channel));
    // Ann and Bob both vote 1 in booth 0, so choice 1 gets 2. In booth 1 Ann's -1 counts for
    // nothing and Bob's 0 gives choice 0 its one vote.
    EXPECT_EQ(std::vector<int>(booths->booths[0].tallies, booths->booths[0].tallies + 3),
              (std::vector<int>{0, 2, 0}));
    EXPECT_EQ(std::vector<int>(booths->booths[1].tallies, booths->booths[1].tallies + 2),
              (std::vector<int>{1, 0}));
    // Tallies past the choice count carry no meaning and are left alone.
    EXPECT_EQ(booths->booths[0].tallies[3], 5);
    EXPECT_EQ(booths->booths[1].tallies[2], 7);
    // Clearing ticks once for each tally below the choice count, with a character that follows the
    // booth index: three | for booth 0, two / for booth 1. Recounting ticks once for each user and
    // booth, even for a vote of -1; the characters follow the sum of both indexes, 0, 1, 1, 2,
    // giving | / / -.
    EXPECT_EQ(out.bytes(), "Clearing votes... [ ]\b\b|\b|\b|\b/\b/\bX\r\n"
                           "Recalculating votes... [ ]\b\b|\b/\b/\b-\bX\r\nFinished.");
    EXPECT_EQ(dir.read("USER.QZ"), file);
}

TEST_F(VoteRecount, CountsOnlyVotesThatNameAChoice)
{
    // These name no choice in booth 0, which has 2. In booth 1, which has 20, the values 2 and 3
    // do name one, so the same vote is tested against both counts.
    const int votes_counted_as_none[] = {-1, -2, -32768, 2, 3, 20, 32767};
    for (int vote : votes_counted_as_none) {
        SCOPED_TRACE("vote " + std::to_string(vote));
        auto booths = table_of({2, 20});
        for (auto& booth : booths->booths) {
            // A known fill in the choice texts lets the comparison of whole tables catch a write
            // that strays out of the tallies.
            std::memset(booth.choices, 'c', sizeof booth.choices);
            for (auto& tally : booth.tallies)
                tally = 9;
        }
        // Slot 0 holds the vote under test; slot 2, which no booth occupies, holds 0.
        dir.write("USER.QZ",
                  user_file({{"Ann", {}, votes({vote, 19, 0})}, {"Bob", {}, votes({1, vote, 0})}}));

        // Booth 0 counts Bob's 1 alone, booth 1 Ann's 19 and Bob's vote if it names one
        // of its 20 choices; nothing else in the table changes.
        auto expected = std::make_unique<qz::BoothTable>();
        std::memcpy(expected.get(), booths.get(), sizeof(qz::BoothTable));
        // Only the first two tallies are cleared, as booth 0 has two choices; the rest are
        // expected to keep their 9.
        std::fill(expected->booths[0].tallies, expected->booths[0].tallies + 2, std::int16_t{0});
        expected->booths[0].tallies[1] = 1;
        std::fill(expected->booths[1].tallies, expected->booths[1].tallies + 20, std::int16_t{0});
        expected->booths[1].tallies[19] = 1;
        // Setting 1 is enough because no tested vote is 19, the choice Ann already voted for; a 19
        // in the list would need a tally of 2.
        if (vote >= 0 && vote < 20)
            expected->booths[1].tallies[vote] = 1;

        CapturedOutput out;
        expect_none(recount_here(*booths, out.channel));
        // Comparing the tallies one by one names the booth and choice that differ, which the
        // comparison of bytes below cannot do. Index 2 is the slot without a booth.
        for (int b = 0; b < 3; ++b)
            for (int k = 0; k < qz::MAX_CHOICES; ++k)
                EXPECT_EQ(booths->booths[b].tallies[k], expected->booths[b].tallies[k])
                    << "booth " << b << ", tally " << k;
        // Both tables were zeroed whole, padding and all, and are written
        // only field by field: equal bytes are equal tables.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        EXPECT_EQ(std::memcmp(booths.get(), expected.get(), sizeof(qz::BoothTable)), 0)
            << "the recount wrote outside the tallies it counts";
    }
}

TEST_F(VoteRecount, NoRecordToCountClearsEveryTally)
{
    for (std::int16_t count : {std::int16_t{0}, std::int16_t{-1}, std::int16_t{-32768}}) {
        SCOPED_TRACE("user count " + std::to_string(count));
        auto booths = table_of({1, 0, 2});
        for (auto& booth : booths->booths)
            for (auto& tally : booth.tallies)
                tally = 4;
        // The record behind the header would give booth 0 and booth 2 a vote each if it were read,
        // so tallies of 0 prove both the clearing and that the count was respected.
        dir.write("USER.QZ", header_bytes(count) + user_record({"Ann", {}, votes({0, 0, 1})}));

        CapturedOutput out;
        expect_none(recount_here(*booths, out.channel));
        EXPECT_EQ(booths->booths[0].tallies[0], 0);
        EXPECT_EQ(booths->booths[2].tallies[0], 0);
        EXPECT_EQ(booths->booths[2].tallies[1], 0);
        // Booth 1 has no choices and so no tick: one | for booth 0, then two - for booth 2. With
        // no users the recount goes straight to its X.
        EXPECT_EQ(out.bytes(), "Clearing votes... [ ]\b\b|\b-\b-\bX\r\n"
                               "Recalculating votes... [ ]\b\bX\r\nFinished.");
    }
}

TEST_F(VoteRecount, RefusesAFileItCannotRead)
{
    struct {
        const char* what;
        std::string file; // empty: no USER.QZ
        std::string message;
    } const cases[] = {
        {"missing", "", "Error opening USER.QZ file.\n"},
        {"one record of two",
         user_file({{"Ann", {}, votes({0})}, {"Bob", {}, votes({0})}}).substr(0, 2 + 85),
         "could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.remove("USER.QZ");
        if (!c.file.empty())
            dir.write("USER.QZ", c.file);
        CapturedOutput out;
        auto booths = table_of({1});
        const qz::Finding found = recount_here(*booths, out.channel);
        EXPECT_EQ(channel_of(found), qz::Channel::standard_error);
        EXPECT_TRUE(contains(words_of(found, qz::Aftermath::booth_file_not_saved), c.message))
            << words_of(found, qz::Aftermath::booth_file_not_saved);
        // The tallies are cleared before the file is found unusable, so this output appears even
        // on a refusal, whereas a refused tidy pass prints nothing. The table in memory has
        // already lost its old tallies by then.
        EXPECT_TRUE(contains(out.bytes(), "Clearing votes... [ ]\b\b|\bX\r\n"));
    }
}

} // namespace
