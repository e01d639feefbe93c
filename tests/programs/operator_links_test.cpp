// The link rules hold for a run by any user, not only root. The data
// directory belongs to another account, which could have made any entry
// there, and an operator who shares it through its group runs the program.
// That account's symbolic link to a file in the operator's own 0700
// directory is not followed, and a data file with a second hard link that
// belongs to that account is not used: the run refuses, and every entry
// here and there is as it was. The links the operator makes to files of
// their own, symbolic or hard, work as before.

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

enum class DataFile { booth, user, backup };
enum class Made {
    others_link,      // the other account's symbolic link to the operator's file
    own_link,         // the operator's symbolic link to their own file
    others_hard_link, // a second name of the other account's file
    own_hard_link,    // a second name of the operator's own file
};

// Owns the data directory; an operator in its group runs the programs.
constexpr unsigned OTHER_ACCOUNT = VOTING_ACCOUNT;

using sample::BOOTHS;
using sample::OLD_USERS;
using sample::USERS;

struct OperatorLink {
    const char* name;
    Program program;
    DataFile file;
    Made made;
};

void PrintTo(const OperatorLink& c, std::ostream* out)
{
    *out << c.name;
}

const char* name_of(DataFile file)
{
    return file == DataFile::booth  ? "BOOTH.QZ"
           : file == DataFile::user ? "USER.QZ"
                                    : "USER-QZ.BAK";
}

bool refused(const OperatorLink& c)
{
    return c.made == Made::others_link || c.made == Made::others_hard_link;
}

std::string refusal_of(const OperatorLink& c)
{
    const std::string name = name_of(c.file);
    if (c.made == Made::others_hard_link)
        return name + " has more than one hard link and belongs to another user, so it is not "
                      "used; no file was changed.\r\n";
    return name + " is a symbolic link whose owner is neither root, the user running this "
                  "program, nor the owner of the file it leads to, so it is not followed; no "
                  "file was changed.\r\n";
}

class LinksOfARunByAnOperator : public ::testing::TestWithParam<OperatorLink> {};

TEST_P(LinksOfARunByAnOperator, AreFollowedOnlyWhereTheOperatorCanTrustThem)
{
    const OperatorLink& c = GetParam();
    if (!can_run_as_others())
        GTEST_SKIP() << "a run as another user than root (as root, with setpriv)";
    RunOptions options;
    ASSERT_TRUE(run_as(options, OPERATOR, BBS_GROUP));
    options.no_terminal = true; // console messages then reach standard error
    options.input = "y";        // userconv's answer

    ScratchDir data, own, others;
    make_owned(data.path(), OTHER_ACCOUNT, BBS_GROUP, 0775);
    make_owned(own.path(), OPERATOR, BBS_GROUP, 0700);
    make_owned(others.path(), OTHER_ACCOUNT, BBS_GROUP, 0755);
    const std::string users = c.program == Program::votefix ? USERS : OLD_USERS;
    data.write("BOOTH.QZ", BOOTHS);
    data.write("USER.QZ", users);
    make_owned(data.file("BOOTH.QZ"), OPERATOR, BBS_GROUP, 0664);
    make_owned(data.file("USER.QZ"), OPERATOR, BBS_GROUP, 0664);

    // What the entry leads to: a file that the program would read as the
    // data file and change, were it used.
    const std::string contents = c.file == DataFile::booth  ? BOOTHS
                                 : c.file == DataFile::user ? users
                                                            : "the operator's own notes\n";
    const std::string entry = data.file(name_of(c.file));
    data.remove(name_of(c.file));
    const bool hard = c.made == Made::others_hard_link || c.made == Made::own_hard_link;
    const ScratchDir& holder = c.made == Made::others_hard_link ? others : own;
    holder.write("kept", contents);
    make_owned(holder.file("kept"), c.made == Made::others_hard_link ? OTHER_ACCOUNT : OPERATOR,
               BBS_GROUP, hard ? 0664 : 0600);
    if (hard) {
        ASSERT_EQ(::link(holder.file("kept").c_str(), entry.c_str()), 0);
    } else {
        ASSERT_EQ(::symlink(holder.file("kept").c_str(), entry.c_str()), 0);
        give(entry, c.made == Made::others_link ? OTHER_ACCOUNT : OPERATOR, BBS_GROUP);
    }
    const auto data_before = directory_state(data.path());
    const auto own_before = directory_state(own.path());
    const auto others_before = directory_state(others.path());

    RunResult result = c.program == Program::votefix ? run_votefix(data.path(), options)
                                                     : run_userconv(data.path(), options);

    if (refused(c)) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, refusal_of(c));
        EXPECT_EQ(result.out.find("Processing"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("Tidying"), std::string::npos) << result.out;
        EXPECT_EQ(directory_state(data.path()), data_before);
        EXPECT_EQ(directory_state(own.path()), own_before) << "the operator's file was changed";
        EXPECT_EQ(directory_state(others.path()), others_before);
        return;
    }
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<BoothSpec> booths = parse_booth_file(BOOTHS);
    if (c.program == Program::votefix) {
        // Written where the names lead; the names themselves stay.
        const std::string tidied = tidied_user_file(USERS, booths);
        EXPECT_TRUE(data.read("USER.QZ") == tidied);
        EXPECT_TRUE(data.read("BOOTH.QZ") == booth_file(counted_booths(booths, tidied)));
        EXPECT_EQ(entry_state(entry).kind, data_before.at(name_of(c.file)).kind);
        if (c.file == DataFile::user) {
            EXPECT_EQ(entry_state(entry).inode, data_before.at("USER.QZ").inode)
                << "USER.QZ is tidied in place";
        }
        EXPECT_EQ(entry_state(own.file("kept")).owner, OPERATOR);
    } else {
        // The old entry, link or second name, is the backup.
        EXPECT_TRUE(data.read("USER.QZ") == converted_user_file(OLD_USERS, booths));
        EXPECT_EQ(entry_state(data.file("USER-QZ.BAK")), data_before.at("USER.QZ"));
        EXPECT_TRUE(data.read("BOOTH.QZ") == BOOTHS);
    }
}

const OperatorLink OPERATOR_LINKS[] = {
    {"votefix_booth_file_others_link", Program::votefix, DataFile::booth, Made::others_link},
    {"votefix_user_file_others_link", Program::votefix, DataFile::user, Made::others_link},
    {"userconv_booth_file_others_link", Program::userconv, DataFile::booth, Made::others_link},
    {"userconv_user_file_others_link", Program::userconv, DataFile::user, Made::others_link},
    {"userconv_backup_others_link", Program::userconv, DataFile::backup, Made::others_link},
    {"votefix_booth_file_others_hard_link", Program::votefix, DataFile::booth,
     Made::others_hard_link},
    {"votefix_user_file_others_hard_link", Program::votefix, DataFile::user,
     Made::others_hard_link},
    {"userconv_user_file_others_hard_link", Program::userconv, DataFile::user,
     Made::others_hard_link},
    {"votefix_booth_file_own_link", Program::votefix, DataFile::booth, Made::own_link},
    {"votefix_user_file_own_link", Program::votefix, DataFile::user, Made::own_link},
    {"userconv_user_file_own_link", Program::userconv, DataFile::user, Made::own_link},
    {"votefix_user_file_own_hard_link", Program::votefix, DataFile::user, Made::own_hard_link},
    {"userconv_user_file_own_hard_link", Program::userconv, DataFile::user, Made::own_hard_link},
};

INSTANTIATE_TEST_SUITE_P(Operator, LinksOfARunByAnOperator, ::testing::ValuesIn(OPERATOR_LINKS),
                         [](const ::testing::TestParamInfo<OperatorLink>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
