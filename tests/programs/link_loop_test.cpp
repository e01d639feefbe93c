// A data file that is a loop of symbolic links (BOOTH.QZ -> BOOTH.QZ) leads
// to no file at all. Whoever runs the program, it says that it cannot open
// the file, with the message it gives for a missing one, and changes
// nothing. A run as root says so too: a loop is no link that the link rules
// could follow, so their refusal is not the answer.

#include "accounts.hpp"
#include "entry_state.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class RunBy { root, voting_account };

struct LinkLoop {
    const char* name;
    Program program;
    const char* looped_file;
    RunBy run_by;
    std::string message; // the whole of standard error
};

void PrintTo(const LinkLoop& loop, std::ostream* out)
{
    *out << loop.name;
}

class DataFileIsALoopOfLinks : public ::testing::TestWithParam<LinkLoop> {};

TEST_P(DataFileIsALoopOfLinks, CannotBeOpenedAndNothingChanges)
{
    const LinkLoop& c = GetParam();
    const bool root = ::geteuid() == 0;
    if (c.run_by == RunBy::root && !root)
        GTEST_SKIP() << "a run as root";
    RunOptions options;
    if (c.run_by == RunBy::voting_account && root) {
        if (!can_run_as_others())
            GTEST_SKIP() << "setpriv is needed to run as another user than root";
        if (!run_as(options, VOTING_ACCOUNT, VOTING_GROUP))
            return;
    }
    ScratchDir dir;
    dir.write("BOOTH.QZ", booth_file({simple_booth(7, 3), simple_booth(9, 2)}));
    if (c.program == Program::votefix)
        dir.write("USER.QZ", user_file({{"Ann", {1, 2, 3, 4}, votes({1, 7})}}));
    else
        dir.write("USER.QZ", old_user_file({{"Ann", {1, 2, 3, 4}, {7, 9}, votes({1, 7})}}));
    ASSERT_EQ(::unlink(dir.file(c.looped_file).c_str()), 0);
    ASSERT_EQ(::symlink(c.looped_file, dir.file(c.looped_file).c_str()), 0);
    if (root) {
        // The voting account's directory, files and loop.
        for (const std::string& path : {dir.path(), dir.file("BOOTH.QZ"), dir.file("USER.QZ")})
            give(path, VOTING_ACCOUNT, VOTING_GROUP);
    }
    const auto before = directory_state(dir.path());

    options.no_terminal = true; // console messages then reach standard error
    options.input = "y";        // userconv's answer
    RunResult result = run_program(c.program, dir.path(), options);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
    if (c.program == Program::votefix) {
        EXPECT_EQ(result.out, "");
    } else {
        EXPECT_EQ(result.out.find("Processing"), std::string::npos) << result.out;
    }
    EXPECT_EQ(directory_state(dir.path()), before);
}

const std::string BOOTH_FILE_VOTEFIX = "Unable to open booth data file.\n\r";
const std::string USER_FILE_VOTEFIX = "Error opening USER.QZ file.\r\n";
const std::string BOOTH_FILE_USERCONV = "Unable to open data file.\n\r";
const std::string USER_FILE_USERCONV = "Unable to open user file.\r\n";

const LinkLoop LOOPS[] = {
    {.name = "votefix_booth_file",
     .program = Program::votefix,
     .looped_file = "BOOTH.QZ",
     .run_by = RunBy::voting_account,
     .message = BOOTH_FILE_VOTEFIX},
    {.name = "votefix_user_file",
     .program = Program::votefix,
     .looped_file = "USER.QZ",
     .run_by = RunBy::voting_account,
     .message = USER_FILE_VOTEFIX},
    {.name = "userconv_booth_file",
     .program = Program::userconv,
     .looped_file = "BOOTH.QZ",
     .run_by = RunBy::voting_account,
     .message = BOOTH_FILE_USERCONV},
    {.name = "userconv_user_file",
     .program = Program::userconv,
     .looped_file = "USER.QZ",
     .run_by = RunBy::voting_account,
     .message = USER_FILE_USERCONV},
    {.name = "votefix_booth_file_as_root",
     .program = Program::votefix,
     .looped_file = "BOOTH.QZ",
     .run_by = RunBy::root,
     .message = BOOTH_FILE_VOTEFIX},
    {.name = "votefix_user_file_as_root",
     .program = Program::votefix,
     .looped_file = "USER.QZ",
     .run_by = RunBy::root,
     .message = USER_FILE_VOTEFIX},
    {.name = "userconv_booth_file_as_root",
     .program = Program::userconv,
     .looped_file = "BOOTH.QZ",
     .run_by = RunBy::root,
     .message = BOOTH_FILE_USERCONV},
    {.name = "userconv_user_file_as_root",
     .program = Program::userconv,
     .looped_file = "USER.QZ",
     .run_by = RunBy::root,
     .message = USER_FILE_USERCONV},
};

INSTANTIATE_TEST_SUITE_P(Loops, DataFileIsALoopOfLinks, ::testing::ValuesIn(LOOPS),
                         [](const ::testing::TestParamInfo<LinkLoop>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
