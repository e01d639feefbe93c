// A run that could not give the new file the old one's owner and group
// refuses before anything changes, and names them: a user who may write the
// data directory (its group may) but is neither root nor the file's owner,
// and the owner who is not in the file's group. qzcheck, run by the same
// user, reports the same words. The files a run keeps (USER.QZ for
// votefix, tidied in place; BOOTH.QZ for userconv, only read) need no such
// owner.

#include "accounts.hpp"
#include "entry_state.hpp"
#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "sample_files.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Refusal { none, owner, group };

// VOTING_ACCOUNT owns the data files, OPERATOR shares the data directory
// through BBS_GROUP, and OPERATORS_GROUP is a group of the operator's that
// is not the files'.

using sample::BOOTHS;
using sample::OLD_USERS;
using sample::USERS;

struct Owners {
    unsigned user;
    unsigned group;
};

struct Ownership {
    const char* name;
    Program program;
    Owners directory;
    Owners booth_file;
    Owners user_file;
    Owners run_by; // the one group the run has
    Refusal refusal;
};

void PrintTo(const Ownership& c, std::ostream* out)
{
    *out << c.name;
}

// The refusal without its line end.
std::string refusal_of(const Ownership& c)
{
    const std::string file = replaced_name(c.program);
    const std::string program = program_name(c.program);
    const Owners owners = c.program == Program::votefix ? c.booth_file : c.user_file;
    const std::string user = user_name(c.run_by.user);
    if (c.refusal == Refusal::owner) {
        const std::string owner = user_name(owners.user);
        return file + " belongs to " + owner + "; a run by " + user +
               " cannot give the new file that owner, and the voting program could lose access "
               "to it. Run " +
               program + " as " + owner + " or as root. No file was changed.";
    }
    const std::string group = group_name(owners.group);
    return file + " belongs to the group " + group + "; a run by " + user +
           ", who is not in that group, cannot give the new file that group, and the voting "
           "program could lose access to it. Run " +
           program + " as a member of " + group + " or as root. No file was changed.";
}

class OwnerOfTheNewFile : public ::testing::TestWithParam<Ownership> {};

TEST_P(OwnerOfTheNewFile, IsKeptOrTheRunRefusesNamingIt)
{
    const Ownership& c = GetParam();
    if (!can_run_as_others())
        GTEST_SKIP() << "a run as another user than root (as root, with setpriv)";
    RunOptions options;
    ASSERT_TRUE(run_as(options, c.run_by.user, c.run_by.group));
    options.no_terminal = true; // console messages then reach standard error
    options.input = "y";        // userconv's answer

    // A data directory that the run's group may write, and files it may
    // read and write.
    ScratchDir data;
    make_owned(data.path(), c.directory.user, c.directory.group, 0775);
    const std::string users = c.program == Program::votefix ? USERS : OLD_USERS;
    data.write("BOOTH.QZ", BOOTHS);
    data.write("USER.QZ", users);
    make_owned(data.file("BOOTH.QZ"), c.booth_file.user, c.booth_file.group, 0664);
    make_owned(data.file("USER.QZ"), c.user_file.user, c.user_file.group, 0664);
    const auto before = directory_state(data.path());

    RunResult check = run_qzcheck(data.path(), options);
    EXPECT_EQ(directory_state(data.path()), before) << "qzcheck changed the directory";
    if (c.refusal == Refusal::none) {
        EXPECT_EQ(check.status, 1) << check.err; // the program has something to change
        EXPECT_EQ(check.err.find("belongs to"), std::string::npos) << check.err;
    } else {
        EXPECT_EQ(check.status, 2);
        EXPECT_NE(check.err.find("qzcheck: " + refusal_of(c) + "\n"), std::string::npos)
            << check.err;
    }

    RunResult result = c.program == Program::votefix ? run_votefix(data.path(), options)
                                                     : run_userconv(data.path(), options);

    const std::vector<BoothSpec> booths = parse_booth_file(BOOTHS);
    if (c.refusal != Refusal::none) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, refusal_of(c) + "\r\n");
        EXPECT_EQ(result.out.find("Processing"), std::string::npos) << result.out;
        EXPECT_EQ(directory_state(data.path()), before);
        return;
    }
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const EntryState booth = entry_state(data.file("BOOTH.QZ"));
    const EntryState user = entry_state(data.file("USER.QZ"));
    if (c.program == Program::votefix) {
        const std::string tidied = tidied_user_file(USERS, booths);
        EXPECT_TRUE(user.bytes == tidied);
        EXPECT_EQ(user.inode, before.at("USER.QZ").inode) << "USER.QZ is tidied in place";
        EXPECT_TRUE(booth.bytes == booth_file(counted_booths(booths, tidied)));
    } else {
        EXPECT_EQ(booth, before.at("BOOTH.QZ")) << "BOOTH.QZ is only read";
        EXPECT_TRUE(user.bytes == converted_user_file(OLD_USERS, booths));
        EXPECT_EQ(entry_state(data.file("USER-QZ.BAK")).inode, before.at("USER.QZ").inode);
    }
    for (const char* name : {"BOOTH.QZ", "USER.QZ"}) {
        EXPECT_EQ(entry_state(data.file(name)).owner, before.at(name).owner) << name;
        EXPECT_EQ(entry_state(data.file(name)).group, before.at(name).group) << name;
        EXPECT_EQ(entry_state(data.file(name)).mode, before.at(name).mode) << name;
    }
}

const Ownership OWNERSHIPS[] = {
    // The operator is not the owner.
    {.name = "votefix_booth_file_of_another_owner",
     .program = Program::votefix,
     .directory = {VOTING_ACCOUNT, BBS_GROUP},
     .booth_file = {VOTING_ACCOUNT, BBS_GROUP},
     .user_file = {VOTING_ACCOUNT, BBS_GROUP},
     .run_by = {OPERATOR, BBS_GROUP},
     .refusal = Refusal::owner},
    {.name = "userconv_user_file_of_another_owner",
     .program = Program::userconv,
     .directory = {VOTING_ACCOUNT, BBS_GROUP},
     .booth_file = {VOTING_ACCOUNT, BBS_GROUP},
     .user_file = {VOTING_ACCOUNT, BBS_GROUP},
     .run_by = {OPERATOR, BBS_GROUP},
     .refusal = Refusal::owner},
    // The owner is not in the file's group.
    {.name = "votefix_booth_file_of_a_group_not_the_owners",
     .program = Program::votefix,
     .directory = {OPERATOR, BBS_GROUP},
     .booth_file = {OPERATOR, BBS_GROUP},
     .user_file = {OPERATOR, BBS_GROUP},
     .run_by = {OPERATOR, OPERATORS_GROUP},
     .refusal = Refusal::group},
    {.name = "userconv_user_file_of_a_group_not_the_owners",
     .program = Program::userconv,
     .directory = {OPERATOR, BBS_GROUP},
     .booth_file = {OPERATOR, BBS_GROUP},
     .user_file = {OPERATOR, BBS_GROUP},
     .run_by = {OPERATOR, OPERATORS_GROUP},
     .refusal = Refusal::group},
    // Only the file a program replaces needs its owner kept.
    {.name = "votefix_user_file_of_another_owner_is_tidied_in_place",
     .program = Program::votefix,
     .directory = {VOTING_ACCOUNT, BBS_GROUP},
     .booth_file = {OPERATOR, BBS_GROUP},
     .user_file = {VOTING_ACCOUNT, BBS_GROUP},
     .run_by = {OPERATOR, BBS_GROUP},
     .refusal = Refusal::none},
    {.name = "userconv_booth_file_of_another_owner_is_only_read",
     .program = Program::userconv,
     .directory = {VOTING_ACCOUNT, BBS_GROUP},
     .booth_file = {VOTING_ACCOUNT, BBS_GROUP},
     .user_file = {OPERATOR, BBS_GROUP},
     .run_by = {OPERATOR, BBS_GROUP},
     .refusal = Refusal::none},
};

INSTANTIATE_TEST_SUITE_P(Owners, OwnerOfTheNewFile, ::testing::ValuesIn(OWNERSHIPS),
                         [](const ::testing::TestParamInfo<Ownership>& info) {
                             return std::string(info.param.name);
                         });

// qzcheck started without a directory in one that its user may enter but
// not read: the current directory is named as such.
TEST(QzcheckRunByAnotherUser, NamesTheCurrentDirectoryItCannotEnter)
{
    if (!can_run_as_others())
        GTEST_SKIP() << "a run as another user than root (as root, with setpriv)";
    RunOptions options;
    ASSERT_TRUE(run_as(options, OPERATOR, OPERATORS_GROUP));
    options.no_terminal = true;
    ScratchDir data;
    data.write("BOOTH.QZ", BOOTHS);
    data.write("USER.QZ", USERS);
    make_owned(data.path(), VOTING_ACCOUNT, VOTING_GROUP, 0711);
    const auto before = directory_state(data.path());

    RunResult result = run_qzcheck(data.path(), options);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "qzcheck: the current directory could not be entered (Permission "
                          "denied); nothing was checked.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(directory_state(data.path()), before);
}

} // namespace
