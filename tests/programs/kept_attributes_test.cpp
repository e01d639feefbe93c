// The file that a run puts in place of another, BOOTH.QZ for votefix and
// USER.QZ for userconv, is made like the old one: owner, group, permission
// bits, access control list, and the extended attributes that the run can
// read and set (user.* for anyone; security.* and trusted.* for root too).
// Run as root and as the files' owner; a file with none of them gets none;
// a copy that the system fails stops the run before anything is replaced,
// and a file system that keeps neither is no error. The acl and attr tools
// set and read what the files carry, not the libraries the programs copy
// with; strace fails the copy's calls.

#include "accounts.hpp"
#include "entry_state.hpp"
#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "sample_files.hpp"
#include "scratch_dir.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

#if defined(SETFACL_PATH) && defined(GETFACL_PATH) && defined(SETFATTR_PATH) &&                    \
    defined(GETFATTR_PATH)

enum class RunBy { root, owner };

// VOTING_ACCOUNT owns the data directory and its files, and runs the
// programs when root does not.

using sample::BOOTHS;
using sample::OLD_USERS;
using sample::USERS;

// What the program writes there.
std::string written_bytes(Program program)
{
    const std::vector<BoothSpec> booths = parse_booth_file(BOOTHS);
    if (program == Program::votefix)
        return booth_file(counted_booths(booths, tidied_user_file(USERS, booths)));
    return converted_user_file(OLD_USERS, booths);
}

std::string tool(const char* path, const std::vector<std::string>& args)
{
    RunOptions options;
    options.no_terminal = true;
    options.args = args;
    RunResult result = run_program(path, "/", options);
    EXPECT_EQ(result.status, 0) << path << ": " << result.err;
    return result.out;
}

// The access control list, the owning user's, group's and others' entries
// included, with numeric ids.
std::string acl_of(const std::string& path)
{
    return tool(GETFACL_PATH, {"--omit-header", "--numeric", "--absolute-names", path});
}

// Every extended attribute that root can read, the access control list's
// included, one `name=0xhex` line each.
std::string attributes_of(const std::string& path)
{
    std::istringstream dump(
        tool(GETFATTR_PATH, {"--absolute-names", "--dump", "--match=-", "--encoding=hex", path}));
    std::string kept;
    for (std::string line; std::getline(dump, line);)
        if (!line.empty() && line.rfind("# file: ", 0) != 0)
            kept += line + "\n";
    return kept;
}

struct Marks {
    std::string acl; // setfacl --modify entries; empty: only the permission bits
    std::vector<std::pair<std::string, std::string>> attributes;
};

void mark(const std::string& path, const Marks& marks)
{
    if (!marks.acl.empty())
        tool(SETFACL_PATH, {"--modify=" + marks.acl, path});
    for (const auto& [name, value] : marks.attributes)
        tool(SETFATTR_PATH, {"--name=" + name, "--value=" + value, path});
}

// The data directory and both files, the voting account's; the file the
// program replaces carries `marks` and has the permission bits `mode`.
void make_data(const ScratchDir& data, Program program, const Marks& marks, mode_t mode = 0640)
{
    give(data.path(), VOTING_ACCOUNT, VOTING_GROUP);
    data.write("BOOTH.QZ", BOOTHS);
    data.write("USER.QZ", program == Program::votefix ? USERS : OLD_USERS);
    for (const char* name : {"BOOTH.QZ", "USER.QZ"}) {
        ASSERT_EQ(::chmod(data.file(name).c_str(), 0640), 0);
        give(data.file(name), VOTING_ACCOUNT, VOTING_GROUP);
    }
    mark(data.file(replaced_name(program)), marks);
    ASSERT_EQ(::chmod(data.file(replaced_name(program)).c_str(), mode), 0);
}

RunResult run(Program program, const ScratchDir& data, RunOptions options)
{
    options.no_terminal = true; // console messages then reach standard error
    options.input = "y";        // userconv's answer
    return program == Program::votefix ? run_votefix(data.path(), options)
                                       : run_userconv(data.path(), options);
}

// ---------------------------------------------------------------------------
// The new file carries what the old one did.

struct Kept {
    const char* name;
    Program program;
    RunBy run_by;
    Marks marks;
    mode_t mode = 0640;
};

void PrintTo(const Kept& kept, std::ostream* out)
{
    *out << kept.name;
}

class ReplacedFile : public ::testing::TestWithParam<Kept> {};

TEST_P(ReplacedFile, CarriesTheOldFilesAclAndAttributes)
{
    const Kept& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "the files are given to the voting account, which only root can do";
    RunOptions options;
    if (c.run_by == RunBy::owner) {
        if (!can_run_as_others())
            GTEST_SKIP() << "setpriv is needed to run as the files' owner";
        ASSERT_TRUE(run_as(options, VOTING_ACCOUNT, VOTING_GROUP));
    }
    ScratchDir data;
    make_data(data, c.program, c.marks, c.mode);
    const std::string path = data.file(replaced_name(c.program));
    const EntryState before = entry_state(path);
    const std::string acl_before = acl_of(path);
    const std::string attributes_before = attributes_of(path);
    // The case is what it says: the marks are on the file, or none is.
    for (const auto& [name, value] : c.marks.attributes)
        ASSERT_NE(attributes_before.find(name + "="), std::string::npos) << attributes_before;
    ASSERT_EQ(attributes_before.find("system.posix_acl_access=") != std::string::npos,
              !c.marks.acl.empty())
        << attributes_before;

    RunResult result = run(c.program, data, options);

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const EntryState after = entry_state(path);
    EXPECT_NE(after.inode, before.inode) << "the file was rewritten in place, not replaced";
    EXPECT_TRUE(after.bytes == written_bytes(c.program)) << "the new file holds other bytes";
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(after.group, before.group);
    EXPECT_EQ(acl_of(path), acl_before);
    EXPECT_EQ(attributes_of(path), attributes_before);
    if (c.program == Program::userconv) {
        // The old file itself is the backup.
        const std::string backup = data.file("USER-QZ.BAK");
        EXPECT_EQ(entry_state(backup).inode, before.inode);
        EXPECT_TRUE(entry_state(backup).bytes == OLD_USERS);
        EXPECT_EQ(acl_of(backup), acl_before);
        EXPECT_EQ(attributes_of(backup), attributes_before);
    }
}

// Named in the access control lists: a clerk who may read and write the
// files, and a group that may read them.
const std::string CLERK_ENTRIES = "u:2201:rw,g:2202:r";

const Kept KEPT[] = {
    {.name = "votefix_as_root",
     .program = Program::votefix,
     .run_by = RunBy::root,
     .marks = {.acl = CLERK_ENTRIES,
               .attributes = {{"user.origin", "club office"},
                              {"trusted.qz.checked", "2024"},
                              {"security.qz.label", "booths"}}}},
    {.name = "votefix_as_the_owner",
     .program = Program::votefix,
     .run_by = RunBy::owner,
     .marks = {.acl = CLERK_ENTRIES,
               .attributes = {{"user.origin", "club office"}, {"user.backup.policy", "daily"}}}},
    {.name = "userconv_as_root",
     .program = Program::userconv,
     .run_by = RunBy::root,
     .marks = {.acl = CLERK_ENTRIES,
               .attributes = {{"user.origin", "club office"},
                              {"trusted.qz.checked", "2024"},
                              {"security.qz.label", "users"}}}},
    {.name = "userconv_as_the_owner",
     .program = Program::userconv,
     .run_by = RunBy::owner,
     .marks = {.acl = CLERK_ENTRIES,
               .attributes = {{"user.origin", "club office"}, {"user.backup.policy", "daily"}}}},
    // Bits that do not let the owner write the file, which its attribute
    // is set on before it takes them.
    {.name = "votefix_as_the_owner_file_the_group_may_write",
     .program = Program::votefix,
     .run_by = RunBy::owner,
     .marks = {.acl = "", .attributes = {{"user.x", "1"}}},
     .mode = 0464},
    {.name = "userconv_as_the_owner_read_only_file",
     .program = Program::userconv,
     .run_by = RunBy::owner,
     .marks = {.acl = CLERK_ENTRIES, .attributes = {{"user.DOSATTRIB", "0x01"}}},
     .mode = 0444},
    // A file without any stays without.
    {.name = "votefix_as_root_file_without_any",
     .program = Program::votefix,
     .run_by = RunBy::root,
     .marks = {}},
    {.name = "votefix_as_the_owner_file_without_any",
     .program = Program::votefix,
     .run_by = RunBy::owner,
     .marks = {}},
    {.name = "userconv_as_root_file_without_any",
     .program = Program::userconv,
     .run_by = RunBy::root,
     .marks = {}},
    {.name = "userconv_as_the_owner_file_without_any",
     .program = Program::userconv,
     .run_by = RunBy::owner,
     .marks = {}},
};

INSTANTIATE_TEST_SUITE_P(Marks, ReplacedFile, ::testing::ValuesIn(KEPT),
                         [](const ::testing::TestParamInfo<Kept>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Attributes that only root can set, on the file of a run by its owner: the
// new file is made without them, the program names them in one line on
// standard error and completes, and qzcheck, run by the same user, gives
// the same words as the program's notice. A trusted.* attribute is one that
// the owner cannot even see, so it goes unnamed.

class OnlyRootSets : public ::testing::TestWithParam<Program> {};

TEST_P(OnlyRootSets, TheAttributesAreNamedAndTheRunGoesOn)
{
    const Program program = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "the files are given to the voting account, which only root can do";
    if (!can_run_as_others())
        GTEST_SKIP() << "setpriv is needed to run as the files' owner";
    RunOptions options;
    ASSERT_TRUE(run_as(options, VOTING_ACCOUNT, VOTING_GROUP));
    ScratchDir data;
    make_data(data, program,
              {.acl = "",
               .attributes = {{"user.origin", "club office"},
                              {"security.qz.label", "votes"},
                              {"trusted.qz.checked", "2024"}}});
    const std::string path = data.file(replaced_name(program));
    const std::string notice = std::string("The new ") + replaced_name(program) +
                               " lacks extended attributes of the old file that only root can "
                               "set (security.qz.label); run " +
                               program_name(program) + " as root to keep them.";

    RunOptions look = options;
    look.no_terminal = true;
    look.args = {"--json"};
    RunResult check = run_qzcheck(data.path(), look);
    const nlohmann::json report = nlohmann::json::parse(check.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << check.out;
    EXPECT_EQ(check.status, 1) << check.err;
    EXPECT_EQ(report[program_name(program)]["notices"], nlohmann::json::array({notice}));

    RunResult result = run(program, data, options);

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, notice + "\r\n");
    EXPECT_TRUE(entry_state(path).bytes == written_bytes(program));
    EXPECT_EQ(attributes_of(path), "user.origin=0x636c7562206f6666696365\n");
}

// On files that agree votefix makes no new BOOTH.QZ: the file keeps every
// attribute, and neither votefix nor qzcheck, run by the owner, speaks of
// attributes that a new file would lack.
TEST(OnlyRootSets, NoNoticeWhereVotefixLeavesTheBoothFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the files are given to the voting account, which only root can do";
    if (!can_run_as_others())
        GTEST_SKIP() << "setpriv is needed to run as the files' owner";
    RunOptions options;
    ASSERT_TRUE(run_as(options, VOTING_ACCOUNT, VOTING_GROUP));
    ScratchDir data;
    make_data(data, Program::votefix,
              {.acl = "",
               .attributes = {{"user.origin", "club office"}, {"security.qz.label", "votes"}}});
    // Rewritten in place, as a run leaves them: owner and attributes stay.
    write_file(data.file("USER.QZ"), tidied_user_file(USERS, parse_booth_file(BOOTHS)));
    write_file(data.file("BOOTH.QZ"), written_bytes(Program::votefix));
    const std::string attributes = attributes_of(data.file("BOOTH.QZ"));
    ASSERT_NE(attributes.find("security.qz.label"), std::string::npos) << attributes;

    RunOptions look = options;
    look.no_terminal = true;
    look.args = {"--json"};
    RunResult check = run_qzcheck(data.path(), look);
    const nlohmann::json report = nlohmann::json::parse(check.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << check.out;
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(report["votefix"]["notices"], nlohmann::json::array());

    RunResult result = run(Program::votefix, data, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(entry_state(data.file("BOOTH.QZ")).bytes == written_bytes(Program::votefix));
    EXPECT_EQ(attributes_of(data.file("BOOTH.QZ")), attributes);
}

INSTANTIATE_TEST_SUITE_P(Programs, OnlyRootSets,
                         ::testing::Values(Program::votefix, Program::userconv),
                         [](const auto& info) { return std::string(program_name(info.param)); });

// ---------------------------------------------------------------------------
// The copy fails: strace fails every fsetxattr, by which the libraries set
// the access control list and the attributes on the new file. The run stops
// before the rename, and every entry of the directory is as it was.

#ifdef STRACE_PATH

RunOptions traced(const std::string& log, const std::string& injection)
{
    return under_strace({}, log,
                        {"-qq", "-e", "trace=fgetxattr,flistxattr,fsetxattr", "-e", injection});
}

struct FailedCopy {
    const char* name;
    Program program;
    Marks marks;
    const char* error; // what each fsetxattr returns
    // The failed call in the trace: the mark that could not be set.
    const char* failed_call;
    std::string message;
};

void PrintTo(const FailedCopy& copy, std::ostream* out)
{
    *out << copy.name;
}

class CopyThatFails : public ::testing::TestWithParam<FailedCopy> {};

TEST_P(CopyThatFails, StopsTheRunWithNothingReplaced)
{
    const FailedCopy& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "the files are given to the voting account, which only root can do";
    REQUIRE_STRACE();
    ScratchDir data, logs;
    make_data(data, c.program, c.marks);
    const auto before = directory_state(data.path());
    const std::string attributes_before = attributes_of(data.file(replaced_name(c.program)));

    RunResult result =
        run(c.program, data,
            traced(logs.file("trace"), std::string("inject=fsetxattr:error=") + c.error));

    const std::string trace = read_file(logs.file("trace"));
    EXPECT_TRUE(std::regex_search(trace, std::regex(c.failed_call))) << trace;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(directory_state(data.path()), before)
        << "a file was replaced, or the new one was left behind";
    EXPECT_EQ(attributes_of(data.file(replaced_name(c.program))), attributes_before);
}

std::string votefix_cannot_create(const std::string& reason)
{
    return "BOOTH.QZ could not be rewritten: creating BOOTH-QZ.TMP failed (" + reason +
           "); no file was changed.\r\n";
}

const std::string USERCONV_CANNOT_CREATE = "Unable to open temporary user file.\r\n";

const FailedCopy FAILED_COPIES[] = {
    {.name = "votefix_acl",
     .program = Program::votefix,
     .marks = {.acl = CLERK_ENTRIES, .attributes = {}},
     .error = "EIO",
     .failed_call = R"(fsetxattr\(\d+, "system\.posix_acl_access", .*\(INJECTED\))",
     .message = votefix_cannot_create("Input/output error")},
    // Not supported where the old file has one: a failure too. (Where the old
    // file has no access control list beyond its bits, the one set on the new
    // file may be refused as not supported.)
    {.name = "votefix_user_attribute_not_supported",
     .program = Program::votefix,
     .marks = {.acl = "", .attributes = {{"user.origin", "club office"}}},
     .error = "EOPNOTSUPP",
     .failed_call = R"(fsetxattr\(\d+, "user\.origin", .*\(INJECTED\))",
     .message = votefix_cannot_create("Operation not supported")},
    {.name = "votefix_trusted_attribute_not_supported",
     .program = Program::votefix,
     .marks = {.acl = "", .attributes = {{"trusted.qz.checked", "2024"}}},
     .error = "EOPNOTSUPP",
     .failed_call = R"(fsetxattr\(\d+, "trusted\.qz\.checked", .*\(INJECTED\))",
     .message = votefix_cannot_create("Operation not supported")},
    {.name = "userconv_acl",
     .program = Program::userconv,
     .marks = {.acl = CLERK_ENTRIES, .attributes = {}},
     .error = "EIO",
     .failed_call = R"(fsetxattr\(\d+, "system\.posix_acl_access", .*\(INJECTED\))",
     .message = USERCONV_CANNOT_CREATE},
    {.name = "userconv_user_attribute_not_supported",
     .program = Program::userconv,
     .marks = {.acl = "", .attributes = {{"user.origin", "club office"}}},
     .error = "EOPNOTSUPP",
     .failed_call = R"(fsetxattr\(\d+, "user\.origin", .*\(INJECTED\))",
     .message = USERCONV_CANNOT_CREATE},
};

INSTANTIATE_TEST_SUITE_P(Copies, CopyThatFails, ::testing::ValuesIn(FAILED_COPIES),
                         [](const ::testing::TestParamInfo<FailedCopy>& info) {
                             return std::string(info.param.name);
                         });

// A file system that keeps no access control list and no attribute: every
// call on them is not supported. The old file has none, and the run
// completes as on any other file system.
TEST(KeptAttributes, FileSystemWithoutAclsOrAttributesIsNoError)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the files are given to the voting account, which only root can do";
    REQUIRE_STRACE();
    for (Program program : {Program::votefix, Program::userconv}) {
        SCOPED_TRACE(replaced_name(program));
        ScratchDir data, logs;
        make_data(data, program, {});
        const std::string path = data.file(replaced_name(program));
        const EntryState before = entry_state(path);

        RunResult result = run(
            program, data,
            traced(logs.file("trace"), "inject=fgetxattr,flistxattr,fsetxattr:error=EOPNOTSUPP"));

        const std::string trace = read_file(logs.file("trace"));
        EXPECT_NE(trace.find("flistxattr("), std::string::npos)
            << "the attributes were never asked for: " << trace;
        EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const EntryState after = entry_state(path);
        EXPECT_NE(after.inode, before.inode);
        EXPECT_TRUE(after.bytes == written_bytes(program));
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.owner, before.owner);
        EXPECT_EQ(after.group, before.group);
        EXPECT_EQ(attributes_of(path), "");
    }
}

#endif // STRACE_PATH

#endif // the acl and attr tools

} // namespace
