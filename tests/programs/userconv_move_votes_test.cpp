// userconv --move-votes on release 1.3 files whose booth ids all matched,
// after the booths were edited by hand: each vote must reach the slot where
// its booth now stands, plain userconv must write what it always wrote, and
// qzcheck must have counted both beforehand. What each booth should receive
// is worked out from the edit itself: every booth carries the slot it stood
// in before the edit.

#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

// A booth of BOOTH.QZ after the edit, and the slot it stood in before it:
// the votes that were cast in that slot are its votes. -1: no votes are
// its own (a new booth, or one whose id another booth bears too).
struct Placed {
    BoothSpec booth;
    int from;
};

const std::vector<BoothSpec> BEFORE = {simple_booth(101, 3), simple_booth(102, 4),
                                       simple_booth(103, 2), simple_booth(104, 5),
                                       simple_booth(105, 3)};

// The users as the voting program of release 1.3 left them: every vote in
// the slot of its booth, beside that booth's id, some slots without a vote;
// every fifth user also holds a vote for a booth retired long ago (id 999),
// in a slot that no booth occupies now.
std::vector<OldUserSpec> old_users()
{
    std::vector<OldUserSpec> users;
    for (int u = 0; u < 24; ++u) {
        OldUserSpec user{u == 0 ? std::string("Ann\0left over", 13) : "User " + std::to_string(u),
                         {1, 2, 3, static_cast<std::uint8_t>(u)},
                         {},
                         votes({})};
        for (std::size_t s = 0; s < BEFORE.size(); ++s) {
            const int choices = static_cast<int>(BEFORE[s].choices.size());
            user.booth_ids[s] = BEFORE[s].id;
            user.votes[s] =
                static_cast<std::int16_t>((u * 7 + static_cast<int>(s) * 3) % (choices + 1) - 1);
        }
        if (u % 5 == 0) {
            user.booth_ids[7] = 999;
            user.votes[7] = 1;
        }
        users.push_back(user);
    }
    return users;
}

struct BoothEdit {
    const char* name;
    std::function<void(std::vector<Placed>&)> edit;
    // A record to change before the conversion, and the id that it then
    // names in two slots: no vote of that record moves to the booth of
    // that id, since the record cannot say which of the two was cast there.
    int doubled_record = -1;
    std::int32_t doubled_id = 0;
};

void PrintTo(const BoothEdit& edit, std::ostream* out)
{
    *out << edit.name;
}

const BoothEdit EDITS[] = {
    {.name = "NoEdit", .edit = [](std::vector<Placed>&) {}},
    {.name = "MiddleBoothDeleted", .edit = [](std::vector<Placed>& b) { b.erase(b.begin() + 2); }},
    {.name = "FirstBoothDeleted", .edit = [](std::vector<Placed>& b) { b.erase(b.begin()); }},
    {.name = "TwoBoothsSwapped", .edit = [](std::vector<Placed>& b) { std::swap(b[1], b[3]); }},
    {.name = "BoothMovedToTheEnd",
     .edit =
         [](std::vector<Placed>& b) {
             Placed moved = b[1];
             b.erase(b.begin() + 1);
             b.push_back(moved);
         }},
    {.name = "BoothInsertedInTheMiddle",
     .edit =
         [](std::vector<Placed>& b) {
             b.insert(b.begin() + 2, {simple_booth(201, 4), -1});
         }},
    {.name = "BoothReplacedByOneOfANewId",
     .edit =
         [](std::vector<Placed>& b) {
             b[3] = {simple_booth(204, 5), -1};
         }},
    // Which of the two booths of id 102 is the old one the files cannot
    // tell: neither takes a vote.
    {.name = "IdThatTwoBoothsBear",
     .edit =
         [](std::vector<Placed>& b) {
             b.push_back({simple_booth(102, 2), -1});
             b[1].from = -1;
         }},
    {.name = "RecordNamesOneIdInTwoSlots",
     .edit = [](std::vector<Placed>& b) { b.erase(b.begin() + 2); },
     .doubled_record = 3,
     .doubled_id = 104},
};

struct Expected {
    std::vector<BoothSpec> booths; // BOOTH.QZ after the edit
    std::string old_file;
    std::string moved_file; // USER.QZ after userconv --move-votes
    // What qzcheck must count beforehand, worked out from the same edit.
    std::vector<int> plain_kept, moving_kept, moving_moved;
    int votes_cast = 0;
};

Expected expected_for(const BoothEdit& edit)
{
    std::vector<Placed> placed;
    for (std::size_t s = 0; s < BEFORE.size(); ++s)
        placed.push_back({BEFORE[s], static_cast<int>(s)});
    edit.edit(placed);
    std::vector<OldUserSpec> users = old_users();
    if (edit.doubled_record >= 0) {
        users[static_cast<std::size_t>(edit.doubled_record)].booth_ids[9] = edit.doubled_id;
        users[static_cast<std::size_t>(edit.doubled_record)].votes[9] = 0;
    }

    Expected expected;
    for (const Placed& p : placed)
        expected.booths.push_back(p.booth);
    expected.old_file = old_user_file(users);
    const std::size_t booths = placed.size();
    expected.plain_kept.assign(booths, 0);
    expected.moving_kept.assign(booths, 0);
    expected.moving_moved.assign(booths, 0);
    std::vector<UserSpec> moved;
    for (std::size_t u = 0; u < users.size(); ++u) {
        const OldUserSpec& old = users[u];
        UserSpec user{old.name.substr(0, old.name.find('\0')), old.user_info, votes({})};
        for (std::size_t t = 0; t < booths; ++t) {
            const int from = placed[t].from;
            const bool doubled =
                static_cast<int>(u) == edit.doubled_record && placed[t].booth.id == edit.doubled_id;
            if (from >= 0 && !doubled)
                user.votes[t] = old.votes[static_cast<std::size_t>(from)];
            if (user.votes[t] != -1) {
                ++expected.moving_kept[t];
                expected.moving_moved[t] += from != static_cast<int>(t) ? 1 : 0;
            }
            if (old.votes[t] != -1 && old.booth_ids[t] == placed[t].booth.id)
                ++expected.plain_kept[t];
        }
        for (std::int16_t vote : old.votes)
            expected.votes_cast += vote != -1 ? 1 : 0;
        moved.push_back(user);
    }
    expected.moved_file = user_file(moved);
    return expected;
}

int sum(const std::vector<int>& counts)
{
    int total = 0;
    for (int count : counts)
        total += count;
    return total;
}

class UserconvAfterABoothEdit : public ::testing::TestWithParam<BoothEdit> {};

TEST_P(UserconvAfterABoothEdit, MovesEachVoteWithItsBoothAndQzcheckCountsBoth)
{
    const Expected expected = expected_for(GetParam());
    const std::string booths = booth_file(expected.booths);
    auto make = [&](const ScratchDir& dir) {
        dir.write("BOOTH.QZ", booths);
        dir.write("USER.QZ", expected.old_file);
    };

    // Beforehand: qzcheck's counts for either run.
    ScratchDir look;
    make(look);
    RunResult json_run = run_qzcheck(look.path(), quiet({"--json"}));
    ASSERT_EQ(json_run.status, 1) << json_run.err;
    const Json userconv = Json::parse(json_run.out)["userconv"];
    const Json& moving = userconv["move_votes"];
    ASSERT_EQ(userconv["slots"].size(), expected.booths.size());
    ASSERT_EQ(moving["slots"].size(), expected.booths.size());
    for (std::size_t t = 0; t < expected.booths.size(); ++t) {
        SCOPED_TRACE("slot " + std::to_string(t));
        EXPECT_EQ(userconv["slots"][t]["kept"], expected.plain_kept[t]);
        EXPECT_EQ(moving["slots"][t]["slot"], t);
        EXPECT_EQ(moving["slots"][t]["id"], expected.booths[t].id);
        EXPECT_EQ(moving["slots"][t]["kept"], expected.moving_kept[t]);
        EXPECT_EQ(moving["slots"][t]["moved"], expected.moving_moved[t]);
    }
    const int plain_kept = sum(expected.plain_kept);
    const int moving_kept = sum(expected.moving_kept);
    EXPECT_EQ(moving["kept"], moving_kept);
    EXPECT_EQ(moving["moved"], sum(expected.moving_moved));
    EXPECT_EQ(moving["dropped"], expected.votes_cast - moving_kept);

    // The text says which to run, and the summary names --move-votes where
    // it keeps more.
    RunResult text = run_qzcheck(look.path(), quiet());
    std::string advice = "  Run userconv: --move-votes keeps no more votes.\n";
    if (moving_kept > plain_kept)
        advice = "  Run userconv --move-votes: it keeps " +
                 std::to_string(moving_kept - plain_kept) + " votes more.\n";
    else if (sum(expected.moving_moved) == 0 && moving_kept == plain_kept)
        advice = "  Run userconv: --move-votes keeps the same votes in the same slots.\n";
    EXPECT_NE(text.out.find("\n" + advice), std::string::npos) << text.out;
    const std::string summary = text.out.substr(0, text.out.find("(exit status"));
    EXPECT_EQ(summary.find("userconv --move-votes would keep " + std::to_string(moving_kept)) !=
                  std::string::npos,
              moving_kept > plain_kept)
        << text.out;

    // Plain userconv writes what it always wrote.
    ScratchDir plain;
    make(plain);
    RunResult plain_run = run_userconv(plain.path(), quiet({}, "y"));
    ASSERT_EQ(plain_run.status, 0) << plain_run.err;
    EXPECT_EQ(plain.read("USER.QZ"), converted_user_file(expected.old_file, expected.booths));
    EXPECT_EQ(plain.read("USER-QZ.BAK"), expected.old_file);

    // With --move-votes each vote follows its booth; the dialogue, the
    // backup and every message stay the same.
    ScratchDir with_moves;
    make(with_moves);
    RunResult moving_run = run_userconv(with_moves.path(), quiet({"--move-votes"}, "y"));
    ASSERT_EQ(moving_run.status, 0) << moving_run.err;
    EXPECT_EQ(with_moves.read("USER.QZ"), expected.moved_file);
    EXPECT_EQ(with_moves.read("USER-QZ.BAK"), expected.old_file);
    EXPECT_EQ(with_moves.read("BOOTH.QZ"), booths);
    EXPECT_FALSE(with_moves.exists("USER-QZ.TMP"));
    EXPECT_EQ(moving_run.out, plain_run.out);
    EXPECT_EQ(moving_run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Edits, UserconvAfterABoothEdit, ::testing::ValuesIn(EDITS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
