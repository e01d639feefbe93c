// Edits of BOOTH.QZ as an operator makes them with a text editor, each on
// files whose tallies agreed with the votes before it, against each run:
// qzcheck looks first and says what each run would do; plain votefix stops
// at an edit in the middle with nothing changed (and runs as before at an
// edit at the end); votefix --keep-slots gives the bytes of earlier
// releases; votefix --move-votes gives the votes the operator meant, worked
// out here from the edit itself: which booth of the old file each new booth
// is, and which of its old choices each new choice is.

#include "entry_state.hpp"
#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <sstream>

namespace {

using Json = nlohmann::json;

// A club's files after some votes: 8 booths of 3 to 7 choices, 600 users who
// voted in most of them, the first choices more often than the last; the
// tallies count the votes.
struct Files {
    std::vector<BoothSpec> booths;
    std::string users;
};

const Files BEFORE = [] {
    const int choices[] = {4, 3, 7, 5, 6, 6, 3, 5};
    std::vector<BoothSpec> booths;
    for (int count : choices)
        booths.push_back(simple_booth(101 + static_cast<int>(booths.size()), count));
    std::minstd_rand draw(2024);
    std::vector<UserSpec> users;
    for (int u = 0; u < 600; ++u) {
        UserSpec user{
            "Member " + std::to_string(u), {static_cast<std::uint8_t>(u), 0, 7, 9}, votes({})};
        for (std::size_t s = 0; s < booths.size(); ++s) {
            const auto count = static_cast<unsigned>(booths[s].choices.size());
            if (draw() % 6 != 0)
                user.votes[s] = static_cast<std::int16_t>(std::min(draw() % count, draw() % count));
        }
        users.push_back(user);
    }
    // Bytes behind the last record, which every run keeps.
    const std::string users_file = user_file(users) + "kept behind the records";
    return Files{counted_booths(booths, users_file), users_file};
}();

// One booth of the edited file: the booth of the old file it is (-1: a new
// one, of no votes), and for each of its choices, the old choice it is (-1:
// a new choice).
struct NewBooth {
    int old_slot;
    std::vector<int> old_choices;
    int new_choices = 0; // a new booth's choices
};

NewBooth same(int old_slot)
{
    NewBooth booth{old_slot, {}};
    for (std::size_t k = 0; k < BEFORE.booths[static_cast<std::size_t>(old_slot)].choices.size();
         ++k)
        booth.old_choices.push_back(static_cast<int>(k));
    return booth;
}

NewBooth with_choices(int old_slot, std::vector<int> old_choices)
{
    return {old_slot, std::move(old_choices)};
}

NewBooth fresh(int choices)
{
    return {-1, {}, choices};
}

// The booths of the edited file, made from the old ones by the edit: texts,
// choices and tallies go with their booth and choice; a new booth or choice
// has no tally.
std::vector<BoothSpec> edited_booths(const std::vector<NewBooth>& edit)
{
    std::vector<BoothSpec> booths;
    for (const NewBooth& booth : edit) {
        if (booth.old_slot < 0) {
            booths.push_back(
                simple_booth(900 + static_cast<int>(booths.size()), booth.new_choices));
            continue;
        }
        const BoothSpec& old = BEFORE.booths[static_cast<std::size_t>(booth.old_slot)];
        BoothSpec made = old;
        made.choices.clear();
        made.tallies.clear();
        for (int k : booth.old_choices) {
            made.choices.push_back(k < 0 ? "A new choice"
                                         : old.choices[static_cast<std::size_t>(k)]);
            made.tallies.push_back(k < 0 ? 0 : old.tallies[static_cast<std::size_t>(k)]);
        }
        booths.push_back(made);
    }
    return booths;
}

// The votes the operator meant: each record's vote for a booth and a choice
// goes where that booth and that choice now stand; the votes of a booth or
// a choice that is gone, and every vote in a slot no booth occupies, are -1.
std::string meant_user_file(const std::vector<NewBooth>& edit)
{
    std::string users = BEFORE.users;
    for (int u = 0; u < announced_users(users); ++u) {
        const Votes old = votes_of(BEFORE.users, u);
        Votes now;
        now.fill(-1);
        for (std::size_t b = 0; b < edit.size(); ++b) {
            if (edit[b].old_slot < 0)
                continue;
            const int vote = old[static_cast<std::size_t>(edit[b].old_slot)];
            const std::vector<int>& choices = edit[b].old_choices;
            for (std::size_t k = 0; k < choices.size(); ++k)
                if (vote >= 0 && choices[k] == vote)
                    now[b] = static_cast<std::int16_t>(k);
        }
        std::string record = users.substr(user_layout::record_at(u), user_layout::RECORD);
        for (std::size_t s = 0; s < now.size(); ++s)
            record.replace(user_layout::VOTES + 2 * s, 2, le16(now[s]));
        users.replace(user_layout::record_at(u), user_layout::RECORD, record);
    }
    return users;
}

struct Finding {
    std::string kind; // as in qzcheck's JSON document
    int slot;
};

struct Edit {
    const char* name;
    std::vector<NewBooth> booths;
    // What an edit in the middle is found to be, in slot order; none for a
    // safe edit.
    std::vector<Finding> findings;
};

void PrintTo(const Edit& edit, std::ostream* out)
{
    *out << edit.name;
}

std::vector<Finding> moved_from(int first_slot, int last_slot)
{
    std::vector<Finding> findings;
    for (int s = first_slot; s <= last_slot; ++s)
        findings.push_back({"booth_moved", s});
    return findings;
}

std::vector<Edit> edits()
{
    auto except = [](int gone) {
        std::vector<NewBooth> booths;
        for (int s = 0; s < 8; ++s)
            if (s != gone)
                booths.push_back(same(s));
        return booths;
    };
    auto all = [&] { return except(-1); };
    std::vector<Edit> list;
    list.push_back({"a_middle_booth_deleted", except(2), moved_from(2, 6)});
    list.push_back({"the_first_booth_deleted", except(0), moved_from(0, 6)});
    {
        std::vector<NewBooth> booths = all();
        std::swap(booths[2], booths[5]);
        list.push_back({"two_booths_swapped", booths, {{"booth_moved", 2}, {"booth_moved", 5}}});
    }
    {
        std::vector<NewBooth> booths = except(1);
        booths.push_back(same(1));
        list.push_back({"a_booth_moved_to_the_end", booths, moved_from(1, 7)});
    }
    {
        std::vector<NewBooth> booths = all();
        booths.insert(booths.begin() + 2, fresh(4));
        std::vector<Finding> findings = {{"booth_replaced", 2}};
        for (const Finding& f : moved_from(3, 8))
            findings.push_back(f);
        list.push_back({"a_booth_inserted_in_the_middle", booths, findings});
    }
    {
        std::vector<NewBooth> booths = all();
        booths[3] = fresh(5);
        list.push_back({"a_booth_replaced", booths, {{"booth_replaced", 3}}});
    }
    {
        std::vector<NewBooth> booths = all();
        booths[2] = with_choices(2, {0, 1, 2, 4, 5, 6});
        list.push_back({"a_middle_choice_deleted", booths, {{"choice_deleted", 2}}});
    }
    {
        std::vector<NewBooth> booths = all();
        booths[4] = with_choices(4, {0, 1, -1, 2, 3, 4, 5});
        list.push_back({"a_choice_inserted_in_the_middle", booths, {{"choice_inserted", 4}}});
    }
    {
        std::vector<NewBooth> booths = all();
        booths[5] = with_choices(5, {0, 4, 2, 3, 1, 5});
        list.push_back({"two_choices_swapped", booths, {{"choices_swapped", 5}}});
    }
    {
        // Booth 102 deleted, and booth 105, in slot 3 after that, replaced.
        std::vector<NewBooth> booths = except(1);
        booths[3] = fresh(3);
        list.push_back({"a_booth_deleted_and_another_replaced",
                        booths,
                        {{"booth_moved", 1},
                         {"booth_moved", 2},
                         {"booth_replaced", 3},
                         {"booth_moved", 4},
                         {"booth_moved", 5},
                         {"booth_moved", 6}}});
    }
    // The edits at the end.
    {
        std::vector<NewBooth> booths = all();
        booths.push_back(fresh(3));
        list.push_back({"a_booth_appended", booths, {}});
    }
    list.push_back({"the_last_booth_deleted", except(7), {}});
    {
        std::vector<NewBooth> booths = all();
        booths[3] = with_choices(3, {0, 1, 2});
        list.push_back({"the_last_choices_cut", booths, {}});
    }
    {
        std::vector<NewBooth> booths = all();
        booths[6] = with_choices(6, {});
        list.push_back({"a_booth_retired_to_no_choices", booths, {}});
    }
    return list;
}

std::vector<std::string> lines_of(const std::string& text, const std::string& end)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t stop = text.find(end, at);
        if (stop == std::string::npos)
            stop = text.size();
        lines.push_back(text.substr(at, stop - at));
        at = stop + end.size();
    }
    return lines;
}

// Every vote that differs between two release 1.4 files, as qzcheck lists
// what votefix --move-votes would change.
Json changed_votes(const std::string& before, const std::string& after)
{
    Json changed = Json::array();
    for (int u = 0; u < announced_users(before); ++u) {
        const Votes was = votes_of(before, u), now = votes_of(after, u);
        for (std::size_t s = 0; s < was.size(); ++s)
            if (was[s] != now[s])
                changed.push_back({{"record", u},
                                   {"name", "Member " + std::to_string(u)},
                                   {"slot", s},
                                   {"vote", was[s]},
                                   {"new_vote", now[s]}});
    }
    return changed;
}

// What qzcheck says votefix --move-votes would move for each booth edit,
// from the edit: the votes of the booth that come from another slot or
// another choice number and stay one of its choices, and the votes held in
// its slot before whose booth or choice is gone.
Json moves_meant(const std::vector<NewBooth>& edit, const std::vector<BoothSpec>& booths,
                 const std::vector<Finding>& findings, const std::string& meant)
{
    Json moves = Json::array();
    for (const Finding& finding : findings) {
        const auto b = static_cast<std::size_t>(finding.slot);
        const NewBooth& booth = edit[b];
        // Where the booth that stood in this slot went, if anywhere.
        const NewBooth* went = nullptr;
        for (const NewBooth& other : edit)
            went = other.old_slot == finding.slot ? &other : went;
        int moved = 0, dropped = 0;
        for (int u = 0; u < announced_users(meant); ++u) {
            const int now = votes_of(meant, u)[b];
            const int was = votes_of(BEFORE.users, u)[b];
            if (now >= 0 && (booth.old_slot != finding.slot ||
                             booth.old_choices[static_cast<std::size_t>(now)] != now))
                ++moved;
            if (was >= 0 &&
                (went == nullptr || std::find(went->old_choices.begin(), went->old_choices.end(),
                                              was) == went->old_choices.end()))
                ++dropped;
        }
        Json move = {{"slot", finding.slot}, {"id", booths[b].id}};
        if (finding.kind == "booth_moved")
            move["from_slot"] = booth.old_slot;
        move["votes_moved"] = moved;
        move["votes_dropped"] = dropped;
        moves.push_back(move);
    }
    return moves;
}

int records_changed(const std::string& before, const std::string& after)
{
    int changed = 0;
    for (int u = 0; u < announced_users(before); ++u)
        changed += before.compare(user_layout::record_at(u), user_layout::RECORD, after,
                                  user_layout::record_at(u), user_layout::RECORD) != 0;
    return changed;
}

class BoothEditRuns : public ::testing::TestWithParam<Edit> {};

TEST_P(BoothEditRuns, DoWhatTheOperatorMeantOrStop)
{
    const Edit& edit = GetParam();
    const std::vector<BoothSpec> booths = edited_booths(edit.booths);
    const std::string booth_bytes = booth_file(booths);
    const bool in_the_middle = !edit.findings.empty();
    auto fresh_copy = [&](const ScratchDir& dir) {
        dir.write("BOOTH.QZ", booth_bytes);
        dir.write("USER.QZ", BEFORE.users);
    };
    // Today's run: every vote kept in its slot, the tidy and the recount.
    const std::string kept_users = tidied_user_file(BEFORE.users, booths);
    const std::string kept_booths = booth_file(counted_booths(booths, kept_users));
    const std::string meant_users = meant_user_file(edit.booths);
    const std::string meant_booths = booth_file(counted_booths(booths, meant_users));
    if (!in_the_middle) {
        ASSERT_TRUE(meant_users == kept_users) << "an edit at the end means what the tidy does";
    }
    // Whether a run that goes on changes a byte (a booth appended changes none).
    const int change_status = kept_users != BEFORE.users || kept_booths != booth_bytes ? 1 : 0;

    // qzcheck first, on the files as edited.
    ScratchDir dir;
    fresh_copy(dir);
    const auto edited = directory_state(dir.path());
    const RunResult look = run_qzcheck(dir.path(), quiet({"--json"}));
    const Json report = Json::parse(look.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << look.out;
    ASSERT_EQ(report["warnings"].size(), edit.findings.size()) << report["warnings"].dump(2);
    for (std::size_t i = 0; i < edit.findings.size(); ++i) {
        EXPECT_EQ(report["warnings"][i]["kind"], edit.findings[i].kind) << i;
        EXPECT_EQ(report["warnings"][i]["slot"], edit.findings[i].slot) << i;
        EXPECT_FALSE(report["warnings"][i].contains("ambiguous")) << i;
    }
    EXPECT_EQ(look.status, in_the_middle ? 2 : change_status) << look.err;

    // Plain votefix: stops at an edit in the middle, in qzcheck's words.
    const RunResult plain = run_votefix(dir.path(), quiet());
    if (in_the_middle) {
        EXPECT_EQ(plain.status, 1);
        EXPECT_EQ(plain.out, "") << "a pass began";
        EXPECT_EQ(directory_state(dir.path()), edited) << "the refusing run changed a file";
        const std::vector<std::string> said = lines_of(plain.err, "\r\n");
        ASSERT_EQ(said.size(), edit.findings.size() + 1) << plain.err;
        EXPECT_EQ(plain.err.substr(plain.err.size() - 2), "\r\n");
        for (std::size_t i = 0; i < edit.findings.size(); ++i) {
            const BoothSpec& booth = booths[static_cast<std::size_t>(edit.findings[i].slot)];
            EXPECT_EQ(said[i].rfind("Booth " + std::to_string(booth.id) + " in slot " +
                                        std::to_string(edit.findings[i].slot) + " of BOOTH.QZ ",
                                    0),
                      0u)
                << said[i];
        }
        EXPECT_EQ(said[edit.findings.size()],
                  "Put BOOTH.QZ back as it was, or run votefix --move-votes to move each vote "
                  "with its booth and choice, or votefix --keep-slots to keep every vote in its "
                  "slot (the votes above go to the booths now in those slots). No file was "
                  "changed.");
        std::string foreseen;
        for (const std::string& line : said)
            foreseen += "qzcheck: " + line + "\n";
        EXPECT_EQ(look.err, foreseen) << "qzcheck did not foresee the refusal in its words";
        EXPECT_EQ(report["troubles"].size(), 1u);
    } else {
        EXPECT_EQ(plain.status, 0) << plain.err;
        EXPECT_TRUE(dir.read("USER.QZ") == kept_users);
        EXPECT_TRUE(dir.read("BOOTH.QZ") == kept_booths);
        EXPECT_EQ(look.err, "");
    }

    // --keep-slots: the bytes of earlier releases, as qzcheck said.
    {
        ScratchDir copy;
        fresh_copy(copy);
        const Json said = Json::parse(
            run_qzcheck(copy.path(), quiet({"--json", "--keep-slots"})).out, nullptr, false);
        EXPECT_EQ(said["exit_status"], change_status);
        EXPECT_EQ(said["votefix"]["records_rewritten"], records_changed(BEFORE.users, kept_users));
        const RunResult run = run_votefix(copy.path(), quiet({"--keep-slots"}));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(copy.read("USER.QZ") == kept_users) << "not the tidy of earlier releases";
        EXPECT_TRUE(copy.read("BOOTH.QZ") == kept_booths);
    }

    // --move-votes: the votes the operator meant, every one of which qzcheck
    // listed beforehand.
    ScratchDir moved;
    fresh_copy(moved);
    const Json said =
        Json::parse(run_qzcheck(moved.path(), quiet({"--json", "--users", "--move-votes"})).out,
                    nullptr, false);
    ASSERT_FALSE(said.is_discarded());
    EXPECT_EQ(said["exit_status"], in_the_middle ? 1 : change_status) << said["troubles"].dump(2);
    EXPECT_EQ(said["votefix"]["records_rewritten"], records_changed(BEFORE.users, meant_users));
    if (in_the_middle) {
        EXPECT_EQ(said["votefix"]["users_moved"], changed_votes(BEFORE.users, meant_users));
        EXPECT_EQ(said["votefix"]["moves"],
                  moves_meant(edit.booths, booths, edit.findings, meant_users));
        EXPECT_EQ(report["votefix"]["moves"], said["votefix"]["moves"])
            << "the refusal proposes another move";
    }
    const RunResult run = run_votefix(moved.path(), quiet({"--move-votes"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(moved.read("USER.QZ") == meant_users) << "not the votes the operator meant";
    EXPECT_TRUE(moved.read("BOOTH.QZ") == meant_booths);
    EXPECT_FALSE(moved.exists("USER-MV.TMP"));
    EXPECT_FALSE(moved.exists("BOOTH-QZ.TMP"));
    // The files agree now: nothing is found, nothing changes.
    const RunResult again = run_qzcheck(moved.path(), quiet());
    EXPECT_EQ(again.status, 0) << again.out;
}

INSTANTIATE_TEST_SUITE_P(Edits, BoothEditRuns, ::testing::ValuesIn(edits()),
                         [](const ::testing::TestParamInfo<Edit>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
