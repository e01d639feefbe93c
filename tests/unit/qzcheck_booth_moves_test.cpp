// The rules by which qzcheck warns that booths moved between the slots of
// BOOTH.QZ or were replaced, on small hand-made tallies and vote counts: the
// least number of votes, a slot that matches its own booth, the choice count
// and the columns past it, and which of several matching slots is named.

#include "unit_support.hpp"

#include "booth_moves.hpp"

#include <cctype>
#include <ostream>
#include <vector>

namespace {

using qz::check::BoothWarning;
using Kind = BoothWarning::Kind;

struct BoothCase {
    int choices;
    // From choice 0 on; entries past `choices` stay in the table, where no
    // tally of the booth is.
    std::vector<int> tallies;
};

// How many records hold each choice in one slot, from choice 0 on.
struct SlotVotes {
    int slot;
    std::vector<int> votes;
};

struct Warning {
    Kind kind;
    int slot;
    int id;
    int from_slot;
    int votes_in_slot;
    friend bool operator==(const Warning&, const Warning&) = default;
};

std::ostream& operator<<(std::ostream& out, const Warning& w)
{
    return out << (w.kind == Kind::moved ? "moved" : "replaced") << " slot " << w.slot << " id "
               << w.id << " from " << w.from_slot << " votes " << w.votes_in_slot;
}

Warning moved(int slot, int from_slot)
{
    return {Kind::moved, slot, 100 + slot, from_slot, 0};
}

Warning replaced(int slot, int votes_in_slot)
{
    return {Kind::replaced, slot, 100 + slot, 0, votes_in_slot};
}

struct MoveCase {
    const char* name;
    std::vector<BoothCase> booths; // the booth in slot b has id 100 + b
    std::vector<SlotVotes> votes;  // every other count is 0
    std::vector<Warning> warnings;
};

// Votes at choice 19 and every choice between.
std::vector<int> up_to_19(std::vector<int> first, int at_19)
{
    first.resize(qz::MAX_CHOICES, 0);
    first[19] = at_19;
    return first;
}

const MoveCase CASES[] = {
    {.name = "tallies of exactly 3 votes are enough",
     .booths = {{2, {2, 1}}},
     .votes = {{0, {1, 1}}, {4, {2, 1}}},
     .warnings = {moved(0, 4)}},
    {.name = "tallies of 2 votes are not",
     .booths = {{2, {1, 1}}},
     .votes = {{0, {0, 1}}, {4, {1, 1}}},
     .warnings = {}},
    {.name = "tallies that match their own slot as well as another",
     .booths = {{3, {2, 0, 2}}},
     .votes = {{0, {2, 0, 2}}, {6, {2, 0, 2}}},
     .warnings = {}},
    {.name = "no slot holds exactly the tallies",
     .booths = {{3, {2, 0, 2}}},
     .votes = {{0, {1}}, {6, {2, 0, 1}}, {7, {2, 1, 2}}},
     .warnings = {}},
    {.name = "a vote past the booth's choices, or at choice 19, makes a slot differ",
     .booths = {{2, {3, 1}}},
     .votes = {{0, {1}}, {2, {3, 1, 1}}, {3, up_to_19({3, 1}, 1)}, {5, {3, 1}}},
     .warnings = {moved(0, 5)}},
    {.name = "a count left past the choice count is no tally",
     .booths = {{2, {3, 1, 4}}},
     .votes = {{0, {1}}, {6, {3, 1, 4}}, {7, {3, 1}}},
     .warnings = {moved(0, 7)}},
    {.name = "a booth of 20 choices against every column",
     .booths = {{20, up_to_19({1, 0, 2}, 1)}},
     .votes = {{0, {1, 0, 2}}, {9, up_to_19({1, 0, 2}, 1)}},
     .warnings = {moved(0, 9)}},
    {.name = "the smallest of several matching slots, before and after its own and past the "
             "booths",
     // The other booths tally a vote each: neither moved nor replaced.
     .booths = {{2, {1}}, {2, {1}}, {2, {1}}, {2, {1}}, {2, {1}}, {2, {1}}, {3, {4, 0, 2}}},
     .votes = {{6, {1}}, {15, {4, 0, 2}}, {4, {4, 0, 2}}, {19, {4, 0, 2}}},
     .warnings = {moved(6, 4)}},
    {.name = "no tallies and 3 votes in the slot, one past the choices",
     .booths = {{2, {0, 0}}},
     .votes = {{0, up_to_19({1, 1}, 1)}},
     .warnings = {replaced(0, 3)}},
    {.name = "no tallies and 2 votes in the slot",
     .booths = {{2, {0, 0}}},
     .votes = {{0, {1, 1}}},
     .warnings = {}},
    {.name = "one tally and many votes in the slot",
     .booths = {{3, {0, 0, 1}}},
     .votes = {{0, {4, 4, 4}}},
     .warnings = {}},
    {.name = "a negative tally and many votes in the slot",
     .booths = {{2, {-1, 0}}},
     .votes = {{0, {4, 4}}},
     .warnings = {}},
    {.name = "no tallies, and a count past the choice count",
     .booths = {{2, {0, 0, 5}}},
     .votes = {{0, {2, 0, 7}}},
     .warnings = {replaced(0, 9)}},
    {.name = "two booths swapped and one replaced, in slot order",
     .booths = {{2, {5, 3}}, {3, {1, 1, 1}}, {2, {0, 0}}},
     .votes = {{0, {1, 1, 1}}, {1, {5, 3}}, {2, {6, 3}}},
     .warnings = {moved(0, 1), moved(1, 0), replaced(2, 9)}},
    {.name = "every booth one slot up, as after a deletion in the middle",
     .booths = {{2, {2, 2}}, {3, {1, 2, 3}}, {2, {3, 3}}},
     .votes = {{0, {2, 2}}, {1, {9, 9}}, {2, {1, 2, 3}}, {3, {3, 3}}},
     .warnings = {moved(1, 2), moved(2, 3)}},
};

class BoothWarnings : public ::testing::TestWithParam<MoveCase> {};

void PrintTo(const MoveCase& c, std::ostream* out)
{
    *out << c.name;
}

TEST_P(BoothWarnings, FollowTheTalliesAndTheVotes)
{
    const MoveCase& c = GetParam();
    auto table = table_of({});
    for (std::size_t b = 0; b < c.booths.size(); ++b) {
        qz::Booth& booth = table->booths[table->booth_count++];
        booth.id = 100 + static_cast<int>(b);
        booth.choice_count = static_cast<std::int16_t>(c.booths[b].choices);
        const std::vector<int>& tallies = c.booths[b].tallies;
        for (std::size_t k = 0; k < tallies.size(); ++k)
            booth.tallies[k] = static_cast<std::int16_t>(tallies[k]);
    }
    std::int32_t votes_for[qz::VOTE_SLOTS][qz::MAX_CHOICES] = {};
    for (const SlotVotes& slot : c.votes)
        for (std::size_t k = 0; k < slot.votes.size(); ++k)
            votes_for[slot.slot][k] = slot.votes[k];

    BoothWarning found[2 * qz::MAX_BOOTHS] = {};
    const int count = qz::check::booth_warnings(*table, votes_for, found);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, 2 * qz::MAX_BOOTHS);
    std::vector<Warning> warnings;
    for (int i = 0; i < count; ++i) {
        const BoothWarning& w = found[i];
        // Only the field of its kind carries anything.
        warnings.push_back({w.kind, w.slot, w.id, w.kind == Kind::moved ? w.from_slot : 0,
                            w.kind == Kind::replaced ? w.votes_in_slot : 0});
    }
    EXPECT_EQ(warnings, c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoothWarnings, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<MoveCase>& info) {
                             std::string name;
                             for (const char* at = info.param.name; *at != '\0'; ++at)
                                 name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
                             return name;
                         });

} // namespace
