// Both programs started with standard input, output or error closed, as a
// cron job or a careless script may start them. A file opened then would get
// the closed descriptor's number and with it the program's messages and
// spinner: the data files must end exactly as after a run with all three
// open, with the same exit status.

#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>

namespace {

// Booths of ids 7 and 9 with stale tallies.
std::vector<BoothSpec> booths()
{
    BoothSpec first = simple_booth(7, 3), second = simple_booth(9, 2);
    first.tallies = {5, 5, 5};
    second.tallies = {4, 4};
    return {first, second};
}

// Enough users that the spinner writes many blocks: written into USER.QZ,
// they reach well past its header. Some votes lie past their booth's
// choices or in a slot without a booth.
constexpr int USERS = 400;

std::string users()
{
    std::vector<UserSpec> records;
    for (int u = 0; u < USERS; ++u) {
        UserSpec user{"User " + std::to_string(u),
                      {1, 2, 3, static_cast<std::uint8_t>(u)},
                      votes({u % 4, u % 3})};
        user.votes[19] = 1;
        records.push_back(user);
    }
    return user_file(records);
}

// The same users in the release 1.3 layout; a third of them voted in booths
// that no longer stand at their slots.
std::string old_users()
{
    std::vector<OldUserSpec> records;
    for (int u = 0; u < USERS; ++u) {
        OldUserSpec user{"User " + std::to_string(u),
                         {1, 2, 3, static_cast<std::uint8_t>(u)},
                         {},
                         votes({u % 3, u % 2})};
        user.booth_ids[0] = u % 3 == 0 ? 9 : 7;
        user.booth_ids[1] = 9;
        records.push_back(user);
    }
    return old_user_file(records);
}

void write_data(const ScratchDir& dir, Program program)
{
    dir.write("BOOTH.QZ", booth_file(booths()));
    dir.write("USER.QZ", program == Program::votefix ? users() : old_users());
}

// The directory after a run that did its work, worked out from the formats.
std::map<std::string, std::string> after_complete_run(Program program)
{
    if (program == Program::votefix) {
        const std::string tidied = tidied_user_file(users(), booths());
        return {{"BOOTH.QZ", booth_file(counted_booths(booths(), tidied))}, {"USER.QZ", tidied}};
    }
    return {{"BOOTH.QZ", booth_file(booths())},
            {"USER.QZ", converted_user_file(old_users(), booths())},
            {"USER-QZ.BAK", old_users()}};
}

std::map<std::string, std::string> untouched(Program program)
{
    return {{"BOOTH.QZ", booth_file(booths())},
            {"USER.QZ", program == Program::votefix ? users() : old_users()}};
}

struct Closing {
    const char* name;
    Program program;
    std::vector<int> closed; // among 0, 1 and 2
    std::string input{};     // for both runs; a closed standard input reads none
    int status;
    bool completes; // the run does its work; otherwise it changes nothing
    bool closes(int fd) const
    {
        return std::find(closed.begin(), closed.end(), fd) != closed.end();
    }
};

void PrintTo(const Closing& closing, std::ostream* os)
{
    *os << closing.name;
}

class ClosedStandardDescriptors : public ::testing::TestWithParam<Closing> {};

TEST_P(ClosedStandardDescriptors, DataFilesEndAsWithAllOpen)
{
    const Closing& c = GetParam();
    ScratchDir open_dir, closed_dir;
    write_data(open_dir, c.program);
    write_data(closed_dir, c.program);

    RunOptions all_open;
    all_open.input = c.input;
    RunResult reference = run_program(c.program, open_dir.path(), all_open);
    ASSERT_EQ(reference.status, c.status) << reference.err;
    ASSERT_EQ(snapshot(open_dir),
              c.completes ? after_complete_run(c.program) : untouched(c.program));

    // The shell closes them after the harness has put its pipes there.
    std::string script = "exec \"$0\" \"$@\"";
    for (int fd : c.closed)
        script += " " + std::to_string(fd) + ">&-";
    RunOptions closing = all_open;
    closing.prefix = {"/bin/sh", "-c", script};
    RunResult run_closed = run_program(c.program, closed_dir.path(), closing);
    EXPECT_EQ(run_closed.status, c.status) << run_closed.err;
    EXPECT_EQ(snapshot(closed_dir), snapshot(open_dir));
    // What went to a descriptor that stayed open, and to the terminal, is as before.
    if (!c.closes(1)) {
        EXPECT_EQ(run_closed.out, reference.out);
    }
    if (!c.closes(2)) {
        EXPECT_EQ(run_closed.err, reference.err);
    }
    EXPECT_EQ(run_closed.terminal, reference.terminal);
}

const Closing CLOSINGS[] = {
    {.name = "VotefixOutput",
     .program = Program::votefix,
     .closed = {1},
     .status = 0,
     .completes = true},
    {.name = "VotefixError",
     .program = Program::votefix,
     .closed = {2},
     .status = 0,
     .completes = true},
    {.name = "VotefixInput",
     .program = Program::votefix,
     .closed = {0},
     .status = 0,
     .completes = true},
    {.name = "VotefixOutputAndError",
     .program = Program::votefix,
     .closed = {1, 2},
     .status = 0,
     .completes = true},
    {.name = "VotefixAllThree",
     .program = Program::votefix,
     .closed = {0, 1, 2},
     .status = 0,
     .completes = true},
    {.name = "UserconvOutput",
     .program = Program::userconv,
     .closed = {1},
     .input = "y",
     .status = 0,
     .completes = true},
    {.name = "UserconvError",
     .program = Program::userconv,
     .closed = {2},
     .input = "y",
     .status = 0,
     .completes = true},
    {.name = "UserconvOutputAndError",
     .program = Program::userconv,
     .closed = {1, 2},
     .input = "y",
     .status = 0,
     .completes = true},
    // A closed standard input is the end of the input: the answer is no.
    {.name = "UserconvInput",
     .program = Program::userconv,
     .closed = {0},
     .status = 1,
     .completes = false},
    {.name = "UserconvAllThree",
     .program = Program::userconv,
     .closed = {0, 1, 2},
     .status = 1,
     .completes = false},
};

INSTANTIATE_TEST_SUITE_P(Runs, ClosedStandardDescriptors, ::testing::ValuesIn(CLOSINGS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
