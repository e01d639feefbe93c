// Which release a user file's records read as, from the records themselves,
// and the refusals of votefix and userconv where that is not the release the
// size fits.

#include "fixtures.hpp"
#include "random_user_files.hpp"
#include "scratch_dir.hpp"
#include "unit_support.hpp"

#include "qzdata/formats/user_file.hpp"
#include "qzdata/formats/user_file_release.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using qz::Release;
using qz::ReleaseEvidence;

const std::string EXAMPLE_USERS = read_file(std::string(QZ_SOURCE_DIR) + "/examples/USER.QZ");
const std::string EXAMPLE_OLD_USERS =
    read_file(std::string(QZ_SOURCE_DIR) + "/examples/release-1.3/USER.QZ");

const std::uint8_t* bytes_of(const std::string& text, std::size_t at = 0)
{
    return reinterpret_cast<const std::uint8_t*>(text.data()) + at;
}

std::int16_t count_of(const std::string& users)
{
    return qz::user_count_of(bytes_of(users), users.size());
}

// The evidence as a pass over the counted records of `record_size` bytes
// feeds it: batches of whole records of at least 64 KiB, until it has all
// it weighs.
ReleaseEvidence weighed_as_a_pass(const std::string& users, std::size_t record_size)
{
    ReleaseEvidence evidence(count_of(users));
    const std::size_t batch = (64 * 1024 + record_size - 1) / record_size * record_size;
    const std::size_t end = std::min(
        users.size(), user_layout::record_at(std::max(0, int{count_of(users)}), record_size));
    for (std::size_t at = user_layout::HEADER; at + record_size <= end && !evidence.complete();
         at += batch)
        evidence.feed(bytes_of(users, at), std::min(batch, (end - at) / record_size * record_size));
    return evidence;
}

void expect_same_figures(const ReleaseEvidence& a, const ReleaseEvidence& b)
{
    EXPECT_EQ(a.as_release_1_4().records, b.as_release_1_4().records);
    EXPECT_EQ(a.as_release_1_4().misfits, b.as_release_1_4().misfits);
    EXPECT_EQ(a.as_release_1_3().records, b.as_release_1_3().records);
    EXPECT_EQ(a.as_release_1_3().misfits, b.as_release_1_3().misfits);
    EXPECT_EQ(a.reading(), b.reading());
}

// The records of each example read as its release, in whatever pieces they
// come: records cut by the end of a piece are weighed whole.
TEST(ReleaseEvidence, ReadsTheExamplesAsTheirReleaseWhateverThePieces)
{
    struct {
        const std::string* users;
        std::size_t record_size;
        Release release;
    } const examples[] = {
        {&EXAMPLE_USERS, user_layout::RECORD, Release::release_1_4},
        {&EXAMPLE_OLD_USERS, user_layout::OLD_RECORD, Release::release_1_3},
    };
    for (const auto& example : examples) {
        const std::string& users = *example.users;
        const ReleaseEvidence whole = weighed_as_a_pass(users, example.record_size);
        EXPECT_EQ(whole.reading(), example.release);
        EXPECT_TRUE(whole.complete());
        // 12 records of 85 bytes weighed: 12 release 1.4 records, 6 of release 1.3.
        EXPECT_EQ(whole.as_release_1_4().records, 12);
        EXPECT_EQ(whole.as_release_1_3().records, 6);
        for (std::size_t piece : {1, 7, 84, 85, 86, 164, 165, 166, 4096}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes, release " +
                         (example.release == Release::release_1_4 ? "1.4" : "1.3"));
            ReleaseEvidence evidence(12);
            for (std::size_t at = user_layout::HEADER; at < users.size(); at += piece)
                evidence.feed(bytes_of(users, at), std::min(piece, users.size() - at));
            expect_same_figures(evidence, whole);
        }
    }
}

// What it weighs: no more than the release 1.4 records of the count reach,
// and no more than 64 KiB, whatever is fed beyond.
TEST(ReleaseEvidence, WeighsTheFirstBytesOfTheCountedRecordsOnly)
{
    // A release 1.3 file that counts 11 of its 12 records: a pass of
    // release 1.3 records feeds 1815 bytes, one of release 1.4 records 935.
    const std::string short_count = with_user_count(EXAMPLE_OLD_USERS, 11);
    const ReleaseEvidence as_old = weighed_as_a_pass(short_count, user_layout::OLD_RECORD);
    const ReleaseEvidence as_new = weighed_as_a_pass(short_count, user_layout::RECORD);
    expect_same_figures(as_old, as_new);
    EXPECT_EQ(as_new.as_release_1_4().records, 11);
    EXPECT_EQ(as_new.as_release_1_3().records, 5);
    ReleaseEvidence in_two(11);
    in_two.feed(bytes_of(short_count, 2), 934);
    EXPECT_FALSE(in_two.complete());
    in_two.feed(bytes_of(short_count, 936), 1);
    EXPECT_TRUE(in_two.complete());
    expect_same_figures(in_two, as_new);

    // 1000 release 1.4 records, and release 1.3 records fed past the first
    // 64 KiB: 771 release 1.4 records weighed, 397 of release 1.3.
    const std::string many = repeated_records(EXAMPLE_USERS, 1000);
    ReleaseEvidence evidence(1000);
    evidence.feed(bytes_of(many, 2), 64 * 1024);
    EXPECT_TRUE(evidence.complete());
    const std::string old_records =
        repeated_records(EXAMPLE_OLD_USERS, 100, user_layout::OLD_RECORD);
    evidence.feed(bytes_of(old_records, 2), old_records.size() - 2);
    EXPECT_EQ(evidence.as_release_1_4().records, 771);
    EXPECT_EQ(evidence.as_release_1_3().records, 397);
    EXPECT_EQ(evidence.reading(), Release::release_1_4);
    expect_same_figures(evidence, weighed_as_a_pass(many, user_layout::RECORD));
}

// A record read in the right layout holds votes from -1 to 19 and a name of
// text up to its zero byte; each vote outside counts 1, such a name 4.
TEST(ReleaseEvidence, CountsTheVotesAndNamesThatNoRecordOfTheLayoutHolds)
{
    struct {
        const char* what;
        std::string name;
        Votes votes;
        int misfits;
    } const cases[] = {
        {"letters and every vote from -1 to 19", "Ann",
         votes({-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19}), 0},
        {"votes below -1 and past 19", "Ann", votes({-2, 20, 32767, -32768, 19, -1}), 4},
        {"a control byte in the name", "A\x01n", votes({}), 4},
        {"DEL in the name", "A\x7Fn", votes({}), 4},
        {"0xFF in the name", "An\xFF", votes({}), 4},
        {"high bytes of a code page",
         "Sch\xE1"
         "fer",
         votes({}), 0},
        {"bytes of another name behind the zero byte", std::string("Ann\0\x01\xFF\x02", 7),
         votes({}), 0},
        {"41 letters without a zero byte", std::string(41, 'x'), votes({}), 0},
        {"an empty name", "", votes({}), 0},
        {"both", "\x1B[m", votes({20}), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string record = user_record({c.name, {0xFF, 0x01, 0x1F, 0x7F}, c.votes});
        ReleaseEvidence evidence(1);
        evidence.feed(bytes_of(record), record.size());
        EXPECT_EQ(evidence.as_release_1_4().records, 1);
        EXPECT_EQ(evidence.as_release_1_4().misfits, c.misfits);
    }
}

// Too few records, or records that read the same both ways, decide nothing.
TEST(ReleaseEvidence, DecidesNothingOnTooFewRecordsOrWhereTheLayoutsReadAlike)
{
    struct {
        const char* what;
        std::string users;
        Release release;
    } const cases[] = {
        {"one record", repeated_records(EXAMPLE_OLD_USERS, 1, user_layout::OLD_RECORD),
         Release::undecided},
        {"three records: one release 1.3 record weighed",
         repeated_records(EXAMPLE_OLD_USERS, 3, user_layout::OLD_RECORD), Release::undecided},
        {"four records", repeated_records(EXAMPLE_OLD_USERS, 4, user_layout::OLD_RECORD),
         Release::release_1_3},
        {"four release 1.4 records", repeated_records(EXAMPLE_USERS, 4), Release::release_1_4},
        {"zero bytes", header_bytes(40) + std::string(40 * 85, '\0'), Release::undecided},
        {"0xFF bytes", header_bytes(40) + std::string(40 * 85, '\xFF'), Release::undecided},
        {"no records", header_bytes(-5) + std::string(1000, 'x'), Release::undecided},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(weighed_as_a_pass(c.users, user_layout::RECORD).reading(), c.release);
    }
}

// A reading wins only where its share of misfits is at least a tenth below
// the other's and at most an eighth: 33 release 1.4 records of zero bytes
// (17 release 1.3 records exactly), with votes past the last choice where
// only one of the readings has votes.
TEST(ReleaseEvidence, DecidesOnlyWhereOneReadingIsClearlyBetterAndWellExplained)
{
    constexpr int USERS = 33;
    const std::size_t weighed = USERS * user_layout::RECORD;
    struct Layout {
        std::size_t record;
        std::size_t votes;
    };
    const Layout release_1_4{user_layout::RECORD, user_layout::VOTES};
    const Layout release_1_3{user_layout::OLD_RECORD, user_layout::OLD_VOTES};
    // The vote slots of one layout whose two bytes fall, in the other
    // layout, neither on the first byte of a name nor among the votes.
    auto slots_of = [&](const Layout& layout, const Layout& other) {
        std::vector<std::size_t> slots;
        for (std::size_t r = 0; (r + 1) * layout.record <= weighed; ++r)
            for (std::size_t s = 0; s < static_cast<std::size_t>(user_layout::SLOTS); ++s) {
                const std::size_t at = r * layout.record + layout.votes + 2 * s;
                const std::size_t in_other = at % other.record;
                if (in_other != 0 && in_other + 1 < other.votes)
                    slots.push_back(at);
            }
        return slots;
    };
    const std::vector<std::size_t> new_only = slots_of(release_1_4, release_1_3);
    const std::vector<std::size_t> old_only = slots_of(release_1_3, release_1_4);
    struct {
        int new_misfits; // of 33 * 24 units as release 1.4
        int old_misfits; // of 17 * 24 units as release 1.3
        Release release;
    } const cases[] = {
        {39, 0, Release::undecided},     // the other a twentieth worse
        {60, 0, Release::undecided},     // between a twentieth and a tenth
        {78, 0, Release::undecided},     // just under a tenth
        {80, 0, Release::release_1_3},   // just over a tenth
        {200, 40, Release::release_1_3}, // its own share between a sixteenth and an eighth
        {200, 52, Release::undecided},   // just over an eighth
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.new_misfits) + " and " + std::to_string(c.old_misfits));
        ASSERT_LE(static_cast<std::size_t>(c.new_misfits), new_only.size());
        ASSERT_LE(static_cast<std::size_t>(c.old_misfits), old_only.size());
        std::string records(weighed, '\0');
        for (int i = 0; i < c.new_misfits; ++i)
            records[new_only[static_cast<std::size_t>(i)]] = 20;
        for (int i = 0; i < c.old_misfits; ++i)
            records[old_only[static_cast<std::size_t>(i)]] = 20;
        const ReleaseEvidence evidence =
            weighed_as_a_pass(header_bytes(USERS) + records, user_layout::RECORD);
        ASSERT_EQ(evidence.as_release_1_4().records, USERS);
        ASSERT_EQ(evidence.as_release_1_4().misfits, c.new_misfits);
        ASSERT_EQ(evidence.as_release_1_3().records, 17);
        ASSERT_EQ(evidence.as_release_1_3().misfits, c.old_misfits);
        EXPECT_EQ(evidence.reading(), c.release);
    }
}

// Each program refuses where the records read as the release its size
// rule does not read, naming both; and goes where they agree, decide
// nothing, or where the size refuses the file anyway.
TEST(ReleaseVerdicts, NameBothReadingsWhereTheRecordsDisagreeWithTheSize)
{
    const std::string count_short =
        "USER.QZ's size fits release 1.4 but its records read as release 1.3 (the user count may "
        "be wrong: 11 records counted, 12 present); no file was changed.\n";
    struct {
        const char* what;
        Release records;
        std::uint64_t size;
        std::int16_t count;
        std::string votefix;
        std::string userconv;
    } const cases[] = {
        {"release 1.3 records, one fewer counted", Release::release_1_3, 1982, 11, count_short,
         count_short},
        {"release 1.3 records, one more counted", Release::release_1_3, 1982, 13,
         "USER.QZ's size fits release 1.4 but its records read as release 1.3 (the user count "
         "may be wrong: 13 records counted, 12 present); no file was changed.\n",
         ""}, // userconv: shorter than 13 release 1.3 records
        {"release 1.3 records and less than one more behind them", Release::release_1_3, 2100, 12,
         "USER.QZ's size fits release 1.4 but its records read as release 1.3 (12 records "
         "counted, 12 present, with bytes behind them); no file was changed.\n",
         ""},
        {"release 1.3 records of the size of release 1.3", Release::release_1_3, 1982, 12, "", ""},
        {"release 1.4 records of the size of release 1.3", Release::release_1_4, 2807, 17,
         "USER.QZ's size fits release 1.3 but its records read as release 1.4 (the user count "
         "may be wrong: 17 records counted, 33 present); no file was changed.\n",
         "USER.QZ's size fits release 1.3 but its records read as release 1.4 (the user count "
         "may be wrong: 17 records counted, 33 present); no file was changed.\n"},
        {"release 1.4 records, half of them counted", Release::release_1_4, 342, 2, "",
         "USER.QZ's size fits release 1.3 but its records read as release 1.4 (the user count "
         "may be wrong: 2 records counted, 4 present); no file was changed.\n"},
        {"release 1.4 records with a rest", Release::release_1_4, 1030, 12, "", ""},
        {"undecided", Release::undecided, 1982, 11, "", ""},
        {"shorter than its records", Release::release_1_3, 900, 12, "", ""},
        {"no records counted", Release::release_1_3, 1982, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check_words(qz::votefix_release_verdict(c.records, c.size, c.count)), c.votefix);
        EXPECT_EQ(check_words(qz::userconv_release_verdict(c.records, c.size, c.count)),
                  c.userconv);
    }
}

// Whether the program that reads a file in `release` takes it: its
// release verdict and its size verdict.
bool takes(Release release, const std::string& users)
{
    const std::uint64_t size = users.size();
    const std::int16_t count = count_of(users);
    if (release == Release::release_1_4)
        return !qz::votefix_release_verdict(weighed_as_a_pass(users, user_layout::RECORD).reading(),
                                            size, count) &&
               !qz::votefix_size_verdict(size, count);
    return !qz::userconv_release_verdict(
               weighed_as_a_pass(users, user_layout::OLD_RECORD).reading(), size, count) &&
           !qz::userconv_size_verdict(size, count);
}

Release release_of(bool old_layout)
{
    return old_layout ? Release::release_1_3 : Release::release_1_4;
}

Release other_than(Release release)
{
    return release == Release::release_1_4 ? Release::release_1_3 : Release::release_1_4;
}

constexpr unsigned SEED = 20240522;
constexpr int FILES = 600; // of each release, with and without a rest

// Healthy files of both releases, with and without bytes behind their
// records: the records never read as the other release, the program for
// each takes it and the other does not where they decide, and they decide
// nearly all of those with four records or more.
TEST(ReleaseEvidence, NeverReadsARandomHealthyFileAsTheOtherRelease)
{
    std::mt19937 random(SEED);
    for (bool old_layout : {false, true})
        for (bool with_rest : {false, true}) {
            int weighable = 0, decided = 0;
            for (int i = 0; i < FILES; ++i) {
                const RandomUserFile file = random_user_file(random, old_layout, with_rest, 1000);
                SCOPED_TRACE("file " + std::to_string(i) + " of release " +
                             (old_layout ? "1.3" : "1.4") + (with_rest ? " with a rest" : ""));
                const Release reading =
                    weighed_as_a_pass(file.bytes, user_layout::RECORD).reading();
                ASSERT_NE(reading, other_than(release_of(old_layout)));
                ASSERT_TRUE(takes(release_of(old_layout), file.bytes));
                if (reading != Release::undecided) {
                    ASSERT_FALSE(takes(other_than(reading), file.bytes));
                }
                weighable += file.records >= 4;
                decided += file.records >= 4 && reading == release_of(old_layout);
            }
            EXPECT_GE(decided, weighable * 95 / 100) << decided << " of " << weighable;
        }
}

// Such files with counts one to three off either way: where the size lets
// a program read them in the other layout, their records still never read
// as that one, and where they decide, that program refuses. (Only release
// 1.3 files: a release 1.4 file of four records or more is too short for
// release 1.3 records when its count is off by three or less.)
TEST(ReleaseEvidence, StopsTheProgramThatCountsOffWouldMislead)
{
    std::mt19937 random(SEED + 1);
    int misread = 0, stopped = 0;
    for (int i = 0; i < FILES; ++i)
        for (bool old_layout : {true}) {
            const RandomUserFile file = random_user_file(random, old_layout, false, 1000);
            for (int off : {-3, -2, -1, 1, 2, 3}) {
                const int count = file.records + off;
                if (count < 4)
                    continue;
                const std::string users =
                    with_user_count(file.bytes, static_cast<std::int16_t>(count));
                const Release wrong = other_than(release_of(old_layout));
                const std::size_t wrong_size =
                    old_layout ? user_layout::RECORD : user_layout::OLD_RECORD;
                if (users.size() < user_layout::record_at(count, wrong_size))
                    continue; // too short for the other program's records
                SCOPED_TRACE("file " + std::to_string(i) + ", count " + std::to_string(off));
                const Release reading = weighed_as_a_pass(users, user_layout::RECORD).reading();
                ASSERT_NE(reading, wrong);
                ++misread;
                stopped += !takes(wrong, users);
            }
        }
    EXPECT_GE(stopped, misread * 95 / 100) << stopped << " of " << misread;
}

} // namespace
