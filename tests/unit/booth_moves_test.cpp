// The rules by which booths that moved between the slots of BOOTH.QZ, were
// replaced or had choices edited in the middle are found, on small hand-made
// tallies and vote counts: the least number of votes, a slot that matches
// its own booth, the choice count and the columns past it, ambiguity; then
// healthy data sets drawn at random, which must give no finding at all; and
// what a run that moves the votes makes of a record.

#include "unit_support.hpp"

#include "qzdata/files/booth_moves.hpp"

#include <cctype>
#include <cstdio>
#include <ostream>
#include <random>
#include <vector>

namespace {

using qz::BoothFinding;
using Kind = BoothFinding::Kind;

// One booth as a case writes it; its place in the case's list is its slot. Tallies that a case
// leaves out keep what table_of({}) put there.
struct BoothCase {
    int choices;
    // From choice 0 on; entries past `choices` stay in the table, where no
    // tally of the booth is.
    std::vector<int> tallies;
};

// How many records hold each choice in one slot, from choice 0 on.
struct SlotVotes {
    int slot;
    // Copied unchecked into votes_for, so the slot and the length of this list must stay within
    // that array.
    std::vector<int> votes;
};

// The test's copy of a BoothFinding without its id. Fields that a kind does not use stay at 0, so
// a case names only those that matter.
struct Finding {
    Kind kind;
    int slot;
    int from_slot = 0;
    int votes_in_slot = 0;
    int choice = 0;
    int other_choice = 0;
    bool ambiguous = false;
    // Compares every field, also those foreign to the kind; the test therefore sets these to 0 in
    // what it found before it compares.
    friend bool operator==(const Finding&, const Finding&) = default;
};

// GoogleTest prints a finding through this when two lists differ, in words instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Finding& f)
{
    // Indexed by the value of the kind: the words must stand in the order of the enumerators, and
    // a new kind needs its word here or the index runs past the array.
    const char* const kinds[] = {"moved", "replaced", "choice deleted", "choice inserted",
                                 "choices swapped"};
    return out << kinds[static_cast<int>(f.kind)] << " slot " << f.slot << " from " << f.from_slot
               << " votes " << f.votes_in_slot << " choices " << f.choice << "," << f.other_choice
               << (f.ambiguous ? " ambiguous" : "");
}

// `slot` is where the booth stands in the table, `from_slot` where its votes still are: tallies
// 2,1 in slot 0 and votes 2,1 in slot 4 give moved(0, 4).
Finding moved(int slot, int from_slot, bool ambiguous = false)
{
    return {.kind = Kind::moved, .slot = slot, .from_slot = from_slot, .ambiguous = ambiguous};
}

// The number takes in votes past the booth's choices, although these do not help to reach the 3
// that a finding needs: a booth of 2 choices with votes 2,1 and one more at choice 19 gives 4,
// while 1,1 and one at 19 gives no finding.
Finding replaced(int slot, int votes_in_slot)
{
    return {.kind = Kind::replaced, .slot = slot, .votes_in_slot = votes_in_slot};
}

// A deleted choice is numbered as the votes have it, an inserted one as the table has it. Votes
// 4,5,2,3 against tallies 4,2,3 give deleted choice 1; votes 4,5,2 against tallies 4,0,5,2 give
// inserted choice 1. A swap names the smaller choice first.
Finding choice_edit(Kind kind, int slot, int choice, int other_choice = 0, bool ambiguous = false)
{
    return {.kind = kind,
            .slot = slot,
            .choice = choice,
            .other_choice = other_choice,
            .ambiguous = ambiguous};
}

struct MoveCase {
    const char* name;
    std::vector<BoothCase> booths; // the booth in slot b has id 100 + b
    std::vector<SlotVotes> votes;  // every other count is 0
    // In slot order, since the lists are compared element by element.
    std::vector<Finding> findings;
};

// Votes at choice 19 and every choice between.
std::vector<int> up_to_19(std::vector<int> first, int at_19)
{
    // Must come before the write below, as a short list has no element 19. {1, 0, 2} with 1 at the
    // end becomes 1, 0, 2, then zeros, then 1 at index 19.
    first.resize(qz::MAX_CHOICES, 0);
    first[19] = at_19;
    return first;
}

// Many cases come in pairs on either side of a limit: 3 votes in the tallies are enough for a move
// and 2 are not, and a deleted choice needs 3 votes after it. Where several explanations fit, one
// finding is still given but marked ambiguous: votes 5,3,3,4 against tallies 5,3,4 fit the loss of
// choice 1 or 2, and choice 1 is named; where a move and a swap both fit, the move is named.
const MoveCase CASES[] = {
    {.name = "tallies of exactly 3 votes are enough",
     .booths = {{2, {2, 1}}},
     .votes = {{0, {1, 1}}, {4, {2, 1}}},
     .findings = {moved(0, 4)}},
    {.name = "tallies of 2 votes are not",
     .booths = {{2, {1, 1}}},
     .votes = {{0, {0, 1}}, {4, {1, 1}}},
     .findings = {}},
    {.name = "tallies that match their own slot as well as another",
     .booths = {{3, {2, 0, 2}}},
     .votes = {{0, {2, 0, 2}}, {6, {2, 0, 2}}},
     .findings = {}},
    {.name = "no slot holds exactly the tallies",
     .booths = {{3, {2, 0, 2}}},
     .votes = {{0, {1}}, {6, {2, 0, 1}}, {7, {2, 1, 2}}},
     .findings = {}},
    {.name = "a vote past the booth's choices, or at choice 19, makes a slot differ",
     .booths = {{2, {3, 1}}},
     .votes = {{0, {1}}, {2, {3, 1, 1}}, {3, up_to_19({3, 1}, 1)}, {5, {3, 1}}},
     .findings = {moved(0, 5)}},
    {.name = "a count left past the choice count is no tally",
     .booths = {{2, {3, 1, 4}}},
     .votes = {{0, {1}}, {6, {3, 1, 4}}, {7, {3, 1}}},
     .findings = {moved(0, 7)}},
    {.name = "a booth of 20 choices against every column",
     .booths = {{20, up_to_19({1, 0, 2}, 1)}},
     .votes = {{0, {1, 0, 2}}, {9, up_to_19({1, 0, 2}, 1)}},
     .findings = {moved(0, 9)}},
    {.name = "several matching slots make it ambiguous, the smallest named",
     // The other booths tally a vote each: neither moved nor replaced.
     .booths = {{2, {1}}, {2, {1}}, {2, {1}}, {2, {1}}, {2, {1}}, {2, {1}}, {3, {4, 0, 2}}},
     .votes = {{6, {1}}, {15, {4, 0, 2}}, {4, {4, 0, 2}}, {19, {4, 0, 2}}},
     .findings = {moved(6, 4, true)}},
    {.name = "two booths that claim the same slot are both ambiguous",
     .booths = {{2, {3, 1}}, {2, {3, 1}}},
     .votes = {{0, {1}}, {1, {0, 2}}, {5, {3, 1}}},
     .findings = {moved(0, 5, true), moved(1, 5, true)}},
    {.name = "a slot whose own booth matches it is claimed by nobody else",
     .booths = {{2, {3, 1}}, {2, {3, 1}}},
     .votes = {{0, {3, 1}}, {1, {0, 5}}},
     .findings = {moved(1, 0, true)}},
    {.name = "no tallies and 3 votes for its choices in the slot",
     .booths = {{2, {0, 0}}},
     .votes = {{0, up_to_19({2, 1}, 1)}},
     .findings = {replaced(0, 4)}},
    {.name = "no tallies and 3 votes in the slot, one past the choices",
     .booths = {{2, {0, 0}}},
     .votes = {{0, up_to_19({1, 1}, 1)}},
     .findings = {}},
    {.name = "no tallies and 2 votes in the slot",
     .booths = {{2, {0, 0}}},
     .votes = {{0, {1, 1}}},
     .findings = {}},
    {.name = "one tally and many votes in the slot",
     .booths = {{3, {0, 0, 1}}},
     .votes = {{0, {4, 4, 4}}},
     .findings = {}},
    {.name = "a negative tally and many votes in the slot",
     .booths = {{2, {-1, 0}}},
     .votes = {{0, {4, 4}}},
     .findings = {}},
    {.name = "no tallies, and votes only past the choice count",
     .booths = {{2, {0, 0, 5}}},
     .votes = {{0, {0, 0, 7}}},
     .findings = {}},
    {.name = "a booth cut to no choices is retired, whatever its slot holds",
     .booths = {{0, {}}},
     .votes = {{0, {5, 4, 3}}},
     .findings = {}},
    {.name = "two booths swapped and one replaced, in slot order",
     .booths = {{2, {5, 3}}, {3, {1, 1, 1}}, {2, {0, 0}}},
     .votes = {{0, {1, 1, 1}}, {1, {5, 3}}, {2, {6, 3}}},
     .findings = {moved(0, 1), moved(1, 0), replaced(2, 9)}},
    {.name = "every booth one slot up, as after a deletion in the middle",
     .booths = {{2, {2, 2}}, {3, {1, 2, 3}}, {2, {3, 3}}},
     .votes = {{0, {2, 2}}, {1, {9, 9}}, {2, {1, 2, 3}}, {3, {3, 3}}},
     .findings = {moved(1, 2), moved(2, 3)}},
    {.name = "a choice deleted in the middle",
     .booths = {{3, {4, 2, 3}}},
     .votes = {{0, {4, 5, 2, 3}}},
     .findings = {choice_edit(Kind::choice_deleted, 0, 1)}},
    {.name = "the first choice deleted",
     .booths = {{2, {2, 3}}},
     .votes = {{0, {6, 2, 3}}},
     .findings = {choice_edit(Kind::choice_deleted, 0, 0)}},
    {.name = "the last choice cut is no finding",
     .booths = {{3, {4, 5, 2}}},
     .votes = {{0, {4, 5, 2, 3}}},
     .findings = {}},
    {.name = "a deleted choice with fewer than 3 votes after it",
     .booths = {{2, {4, 2}}},
     .votes = {{0, {4, 5, 2}}},
     .findings = {}},
    {.name = "a choice deleted between two of the same count is ambiguous",
     .booths = {{3, {5, 3, 4}}},
     .votes = {{0, {5, 3, 3, 4}}},
     .findings = {choice_edit(Kind::choice_deleted, 0, 1, 0, true)}},
    {.name = "a choice inserted in the middle",
     .booths = {{4, {4, 0, 5, 2}}},
     .votes = {{0, {4, 5, 2}}},
     .findings = {choice_edit(Kind::choice_inserted, 0, 1)}},
    {.name = "a choice added at the end is no finding",
     .booths = {{4, {4, 5, 2, 0}}},
     .votes = {{0, {4, 5, 2}}},
     .findings = {}},
    {.name = "two choices swapped",
     .booths = {{4, {4, 2, 1, 5}}},
     .votes = {{0, {4, 5, 1, 2}}},
     .findings = {choice_edit(Kind::choices_swapped, 0, 1, 3)}},
    {.name = "two swapped choices of 2 votes together",
     .booths = {{3, {4, 0, 2}}},
     .votes = {{0, {4, 2, 0}}},
     .findings = {}},
    {.name = "a move and a swap that both explain the tallies",
     .booths = {{3, {5, 2, 3}}},
     .votes = {{0, {5, 3, 2}}, {4, {5, 2, 3}}},
     .findings = {moved(0, 4, true)}},
};

// A case's words as a test's name: letters and digits, '_' for the rest.
std::string test_name(const char* words)
{
    // Spaces and punctuation all become '_', so two cases whose words differ only there would get
    // the same name, which GoogleTest does not accept within a suite.
    std::string name;
    for (const char* at = words; *at != '\0'; ++at)
        name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
    return name;
}

// Puts the booths of a case into slots 0, 1, 2 and so on, for both suites of cases; the caller
// owns the table.
std::unique_ptr<qz::BoothTable> table_from(const std::vector<BoothCase>& booths)
{
    auto table = table_of({});
    for (std::size_t b = 0; b < booths.size(); ++b) {
        // The count is raised with each booth, so booth b lands in slot b only because the table
        // starts out with none.
        qz::Booth& booth = table->booths[table->booth_count++];
        // Ids start at 100 so that an id can't pass for a slot number.
        booth.id = 100 + static_cast<int>(b);
        booth.choice_count = static_cast<std::int16_t>(booths[b].choices);
        // Written past choice_count too: {2, {3, 1, 4}} leaves a 4 at choice 2 of a booth with 2
        // choices, which the search must not take for a tally.
        const std::vector<int>& tallies = booths[b].tallies;
        for (std::size_t k = 0; k < tallies.size(); ++k)
            booth.tallies[k] = static_cast<std::int16_t>(tallies[k]);
    }
    return table;
}

// Holds no state; it only ties the cases to the test. The name hides nothing of the library's as
// long as qz::BoothFindings is written in full.
class BoothFindings : public ::testing::TestWithParam<MoveCase> {};

// GoogleTest finds this by the type of its argument and shows the case's name instead of a dump of
// its bytes.
void PrintTo(const MoveCase& c, std::ostream* out)
{
    *out << c.name;
}

TEST_P(BoothFindings, FollowTheTalliesAndTheVotes)
{
    const MoveCase& c = GetParam();
    const auto table = table_from(c.booths);
    // Zeroed, since a case lists only the slots and choices that hold votes.
    qz::VoteCounts counts{};
    for (const SlotVotes& slot : c.votes)
        for (std::size_t k = 0; k < slot.votes.size(); ++k)
            counts.votes_for[slot.slot][k] = slot.votes[k];

    qz::BoothFindings found{};
    qz::find_booth_moves(*table, counts, found);
    // The count bounds the loop below, so a wrong one must end the test here, before findings are
    // read outside their array.
    ASSERT_GE(found.count, 0);
    ASSERT_LE(found.count, qz::MAX_BOOTHS);
    std::vector<Finding> findings;
    for (int i = 0; i < found.count; ++i) {
        const BoothFinding& f = found.findings[i];
        // Checked here because the test's Finding has no id; table_from gave slot b the id 100 +
        // b.
        EXPECT_EQ(f.id, 100 + f.slot);
        // Only the fields of its kind carry anything.
        const bool choices = f.kind != Kind::moved && f.kind != Kind::replaced;
        findings.push_back({f.kind, f.slot, f.kind == Kind::moved ? f.from_slot : 0,
                            f.kind == Kind::replaced ? f.votes_in_slot : 0, choices ? f.choice : 0,
                            f.kind == Kind::choices_swapped ? f.other_choice : 0, f.ambiguous});
    }
    EXPECT_EQ(findings, c.findings);
    // The expected answer comes from the case, not from what was found, so a lost mark of
    // ambiguity fails here as well.
    EXPECT_EQ(qz::any_ambiguous(found), std::any_of(c.findings.begin(), c.findings.end(),
                                                    [](const Finding& f) { return f.ambiguous; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, BoothFindings, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<MoveCase>& info) {
                             return test_name(info.param.name);
                         });

// Files whose tallies agree with their votes, drawn at random: any number of
// booths and choices, few users or many, votes that favour the first
// choices (as real votes favour some), slots left empty, and votes that the
// tidy would reset (past the booth's choices, at 20 and beyond, below -1).
// Nothing may be found in any of them.
TEST(BoothFindingsOnHealthyFiles, AreNone)
{
    constexpr int DATA_SETS = 1200;
    // A fixed seed, with plain remainders instead of the library's distributions, draws the same
    // data on every run, so the set number in a failure is enough to find it again.
    std::mt19937 draw(20240521);
    long records = 0, booths = 0, out_of_range = 0, valid = 0;
    for (int set = 0; set < DATA_SETS; ++set) {
        auto table = table_of({});
        table->booth_count = static_cast<std::int16_t>(1 + draw() % 20);
        // Every tenth set has at most 7 users, which keeps its tallies near the limit of 3 votes;
        // the others have up to 2000.
        const int users =
            set % 10 == 0 ? static_cast<int>(draw() % 8) : static_cast<int>(draw() % 2001);
        // How often a record leaves a slot empty, and how often it holds a
        // vote the tidy resets, per data set.
        const unsigned empty = draw() % 4, reset = draw() % 3 == 0 ? 0 : 1 + draw() % 20;
        // Two counts are kept of the same votes: this one as the search gets it, with votes past a
        // booth's choices, and the tallies below with valid votes only.
        qz::VoteCounts counts{};
        std::int32_t tallies[qz::MAX_BOOTHS][qz::MAX_CHOICES] = {};
        for (int b = 0; b < table->booth_count; ++b)
            table->booths[b].choice_count = static_cast<std::int16_t>(1 + draw() % 20);
        for (int u = 0; u < users; ++u)
            for (int s = 0; s < qz::VOTE_SLOTS; ++s) {
                // A slot without a booth has 0 choices, so it gets no valid vote, only -1 or one
                // out of range.
                const int choices = s < table->booth_count ? table->booths[s].choice_count : 0;
                int vote = -1;
                // A percentage split in three. With reset 10 and empty 2, 0 to 9 gives a vote out
                // of range, 10 to 19 leaves -1, and 20 to 99 gives a valid vote. The valid vote is
                // the smaller of two draws: of 4 choices, choice 0 comes up 7 times in 16 and
                // choice 3 once.
                const unsigned what = draw() % 100;
                if (what < reset)
                    vote = draw() % 4 == 0 ? (draw() % 2 ? -2 : 20 + static_cast<int>(draw() % 999))
                                           : choices + static_cast<int>(draw() % 20);
                else if (choices > 0 && what >= reset + empty * 5)
                    vote = static_cast<int>(std::min(draw() % choices, draw() % choices));
                // Counting a valid vote in both places is what makes the set healthy: the tallies
                // agree with the votes by construction.
                if (vote >= 0 && vote < choices) {
                    ++tallies[s][vote];
                    ++valid;
                } else if (vote != -1) {
                    ++out_of_range;
                }
                // In a booth of 3 choices a vote of 5 is counted here but in no tally, and a vote
                // of 25 in neither.
                if (vote >= 0 && vote < qz::MAX_CHOICES)
                    ++counts.votes_for[s][vote];
            }
        // Done once all users have voted. No tally can exceed the 2000 users of a set, so the
        // narrower type holds it.
        for (int b = 0; b < table->booth_count; ++b)
            for (int k = 0; k < table->booths[b].choice_count; ++k)
                table->booths[b].tallies[k] = static_cast<std::int16_t>(tallies[b][k]);
        records += users;
        booths += table->booth_count;

        qz::BoothFindings found{};
        qz::find_booth_moves(*table, counts, found);
        // Stops at the first set with a finding; the slot in the message is read only on failure.
        ASSERT_EQ(found.count, 0) << "data set " << set << ": " << users << " users, "
                                  << table->booth_count << " booths; booth in slot "
                                  << found.findings[0].slot;
    }
    std::printf("%d healthy data sets: %ld booths, %ld records, %ld votes counted, %ld votes that "
                "the tidy resets; no finding\n",
                DATA_SETS, booths, records, valid, out_of_range);
    RecordProperty("data_sets", DATA_SETS);
    // Fits an int: 1200 sets of at most 2000 users make at most 2.4 million records.
    RecordProperty("records", static_cast<int>(records));
}

// A record as a run that moves the votes makes it, for one finding at a time.
struct PlanCase {
    const char* name;
    // The tallies stay empty in these cases; the booths give only their number and choice counts.
    std::vector<BoothCase> booths;
    std::vector<Finding> findings;
    std::vector<int> votes; // the record's first slots; the rest -1
    // Filled up with -1 like `votes`, so a case leaves out the slots that end up empty.
    std::vector<int> moved;
};

// The first case shows what happens to a slot whose votes have left: slots 1 and 2 take the votes
// 2 and 3, and slot 3, which has no booth, keeps its 3. In the fourth case the slot left behind
// does have a booth, and is set to -1, or the vote would count twice. For choices, a deletion at 1
// turns 3 into 2 and 1 into -1, and an insertion at 1 turns 1 into 2.
const PlanCase PLAN_CASES[] = {
    {.name = "booths moved up a slot take the votes of the slot they came from",
     .booths = {{3, {}}, {3, {}}, {4, {}}},
     .findings = {moved(1, 2), moved(2, 3)},
     .votes = {0, 1, 2, 3},
     .moved = {0, 2, 3, 3}},
    {.name = "two booths swapped take each other's votes, whatever they are",
     .booths = {{3, {}}, {3, {}}},
     .findings = {moved(0, 1), moved(1, 0)},
     .votes = {-2, 25, 1},
     .moved = {25, -2, 1}},
    {.name = "a replaced booth's slot is cleared, below -1 too",
     .booths = {{3, {}}, {3, {}}},
     .findings = {replaced(1, 5)},
     .votes = {2, -2},
     .moved = {2, -1}},
    {.name = "a slot whose votes left with their booth, and whose booth has no finding",
     .booths = {{3, {}}, {3, {}}, {3, {}}},
     .findings = {moved(2, 1)},
     .votes = {1, 2, 0},
     .moved = {1, -1, 2}},
    {.name = "a deleted choice's votes go, the later ones move up",
     .booths = {{4, {}}},
     .findings = {choice_edit(Kind::choice_deleted, 0, 1)},
     .votes = {1},
     .moved = {-1}},
    {.name = "a deleted choice, and a vote after it",
     .booths = {{4, {}}},
     .findings = {choice_edit(Kind::choice_deleted, 0, 1)},
     .votes = {3, 0},
     .moved = {2, 0}},
    {.name = "an inserted choice moves the votes from it on down",
     .booths = {{4, {}}, {2, {}}},
     .findings = {choice_edit(Kind::choice_inserted, 0, 1)},
     .votes = {1, 1},
     .moved = {2, 1}},
    {.name = "before an inserted choice, and past 19, nothing moves",
     .booths = {{4, {}}},
     .findings = {choice_edit(Kind::choice_inserted, 0, 1)},
     .votes = {0, 30},
     .moved = {0, 30}},
    {.name = "swapped choices trade their votes",
     .booths = {{5, {}}},
     .findings = {choice_edit(Kind::choices_swapped, 0, 1, 3)},
     .votes = {3},
     .moved = {1}},
};

// Shares its name with the library's plan, which the test below therefore has to write as
// qz::VoteMoves.
class VoteMoves : public ::testing::TestWithParam<PlanCase> {};

void PrintTo(const PlanCase& c, std::ostream* out)
{
    *out << c.name;
}

TEST_P(VoteMoves, ComeFromTheRecordAsItWas)
{
    const PlanCase& c = GetParam();
    const auto table = table_from(c.booths);
    qz::BoothFindings found{};
    // Filled by position, so the values must follow the order of BoothFinding's fields. The mark
    // of ambiguity is left false in each.
    for (const Finding& f : c.findings)
        found.findings[found.count++] = {f.kind,          f.slot,   100 + f.slot,   f.from_slot,
                                         f.votes_in_slot, f.choice, f.other_choice, false};
    const qz::VoteMoves moves = qz::plan_vote_moves(*table, found);
    // Separate arrays for the record as it was and as it becomes. Swapping -2 and 25 within one
    // array, slot by slot, would give 25 and 25.
    std::int16_t votes[qz::VOTE_SLOTS], moved[qz::VOTE_SLOTS];
    for (int s = 0; s < qz::VOTE_SLOTS; ++s)
        votes[s] = static_cast<std::int16_t>(
            s < static_cast<int>(c.votes.size()) ? c.votes[static_cast<std::size_t>(s)] : -1);
    qz::move_votes(moves, votes, moved);
    std::vector<int> expected = c.moved, got;
    // Both lists are compared over all slots, so a change to a slot that the case does not mention
    // fails too.
    expected.resize(qz::VOTE_SLOTS, -1);
    for (std::int16_t vote : moved)
        got.push_back(vote);
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, VoteMoves, ::testing::ValuesIn(PLAN_CASES),
                         [](const ::testing::TestParamInfo<PlanCase>& info) {
                             return test_name(info.param.name);
                         });

} // namespace
