// Run as root in a data directory that belongs to the voting account, which
// can put any entry there. A data file that is that account's symbolic link
// to a file of root's, or a second name of a file of root's, is refused
// before any file is changed; a link swapped in for BOOTH.QZ right after its
// links were walked is found before it is read, and one swapped in later
// during the run before the save; and links that an operator makes to files
// of their own are followed as before.

#include "accounts.hpp"
#include "entry_state.hpp"
#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "sample_files.hpp"
#include "scratch_dir.hpp"
#include "strace_log.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// VOTING_ACCOUNT owns the data directory and its files, and could have
// made any link there; OPERATOR keeps data files of their own elsewhere and
// links them in.

// Files that each program has something to change in (sample_files.hpp).
using sample::BOOTHS;
using sample::OLD_USERS;
using sample::USERS;

const std::string& users_for(Program program)
{
    return program == Program::votefix ? USERS : OLD_USERS;
}

RunResult run(Program program, const ScratchDir& dir)
{
    RunOptions options;
    options.no_terminal = true; // console messages then reach standard error
    options.input = "y";
    return run_program(program, dir.path(), options);
}

void write_owned(const ScratchDir& dir, const std::string& name, const std::string& bytes,
                 unsigned owner, mode_t mode = 0644)
{
    dir.write(name, bytes);
    make_owned(dir.file(name), owner, owner, mode);
}

void make_link(const std::string& target, const std::string& path, unsigned owner)
{
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    give(path, owner, owner);
}

// ---------------------------------------------------------------------------
// The attacks: the voting account aims a data file at a root-only file.

enum class DataFile { booth, user, backup };
enum class Attack {
    symbolic_link,     // the account's link to the file
    through_root_link, // the account's link to a link of root's that leads to the file
    hard_link,         // a second name of the file in the data directory
};

struct LinkAttack {
    const char* name;
    Program program;
    DataFile file;
    Attack attack;
};

const char* name_of(DataFile file)
{
    return file == DataFile::booth  ? "BOOTH.QZ"
           : file == DataFile::user ? "USER.QZ"
                                    : "USER-QZ.BAK";
}

// What the root-only file holds: something that the program would read as
// the data file it stands for and change, were it followed.
std::string victim_bytes(const LinkAttack& attack)
{
    switch (attack.file) {
    case DataFile::booth: return BOOTHS;
    case DataFile::user: return users_for(attack.program);
    case DataFile::backup: break;
    }
    return "root's own file, readable by root alone\n";
}

std::string expected_refusal(const LinkAttack& attack)
{
    const std::string name = name_of(attack.file);
    if (attack.attack == Attack::hard_link)
        return name + " has more than one hard link, so a run as root does not use it; no file "
                      "was changed.\r\n";
    return name + " is a symbolic link whose owner is neither root nor the owner of the file it "
                  "leads to, so a run as root does not follow it; no file was changed.\r\n";
}

class RootRefusesLinks : public ::testing::TestWithParam<LinkAttack> {};

void PrintTo(const LinkAttack& attack, std::ostream* out)
{
    *out << attack.name;
}

TEST_P(RootRefusesLinks, LeavesTheVictimAndTheDirectoryAsTheyWere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the link rules apply to runs as root only";
    const LinkAttack& attack = GetParam();
    ScratchDir data;
    ScratchDir elsewhere; // root's, on the same file system, so that a hard link can be made
    give(data.path(), VOTING_ACCOUNT, VOTING_ACCOUNT);
    write_owned(data, "BOOTH.QZ", BOOTHS, VOTING_ACCOUNT);
    write_owned(data, "USER.QZ", users_for(attack.program), VOTING_ACCOUNT);
    const std::string victim = elsewhere.file("root-only");
    write_owned(elsewhere, "root-only", victim_bytes(attack), 0, 0600);

    const std::string entry = data.file(name_of(attack.file));
    std::remove(entry.c_str());
    switch (attack.attack) {
    case Attack::symbolic_link: make_link(victim, entry, VOTING_ACCOUNT); break;
    case Attack::through_root_link:
        make_link(victim, elsewhere.file("root-link"), 0);
        make_link(elsewhere.file("root-link"), entry, VOTING_ACCOUNT);
        break;
    case Attack::hard_link: ASSERT_EQ(::link(victim.c_str(), entry.c_str()), 0); break;
    }
    const EntryState victim_before = entry_state(victim);
    const auto data_before = directory_state(data.path());
    const auto elsewhere_before = directory_state(elsewhere.path());

    RunResult result = run(attack.program, data);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, expected_refusal(attack));
    if (attack.program == Program::votefix) {
        EXPECT_EQ(result.out, "");
    } else {
        EXPECT_EQ(result.out.find("Processing"), std::string::npos) << result.out;
    }
    EXPECT_EQ(entry_state(victim), victim_before);
    EXPECT_EQ(directory_state(elsewhere.path()), elsewhere_before);
    EXPECT_EQ(directory_state(data.path()), data_before);
}

const LinkAttack ATTACKS[] = {
    {.name = "votefix_booth_file_link",
     .program = Program::votefix,
     .file = DataFile::booth,
     .attack = Attack::symbolic_link},
    {.name = "votefix_booth_file_link_through_a_link_of_roots",
     .program = Program::votefix,
     .file = DataFile::booth,
     .attack = Attack::through_root_link},
    {.name = "votefix_user_file_link",
     .program = Program::votefix,
     .file = DataFile::user,
     .attack = Attack::symbolic_link},
    {.name = "userconv_booth_file_link",
     .program = Program::userconv,
     .file = DataFile::booth,
     .attack = Attack::symbolic_link},
    {.name = "userconv_user_file_link",
     .program = Program::userconv,
     .file = DataFile::user,
     .attack = Attack::symbolic_link},
    {.name = "userconv_user_file_link_through_a_link_of_roots",
     .program = Program::userconv,
     .file = DataFile::user,
     .attack = Attack::through_root_link},
    {.name = "userconv_backup_link",
     .program = Program::userconv,
     .file = DataFile::backup,
     .attack = Attack::symbolic_link},
    {.name = "votefix_booth_file_hard_link",
     .program = Program::votefix,
     .file = DataFile::booth,
     .attack = Attack::hard_link},
    {.name = "votefix_user_file_hard_link",
     .program = Program::votefix,
     .file = DataFile::user,
     .attack = Attack::hard_link},
    {.name = "userconv_booth_file_hard_link",
     .program = Program::userconv,
     .file = DataFile::booth,
     .attack = Attack::hard_link},
    {.name = "userconv_user_file_hard_link",
     .program = Program::userconv,
     .file = DataFile::user,
     .attack = Attack::hard_link},
    {.name = "userconv_backup_hard_link",
     .program = Program::userconv,
     .file = DataFile::backup,
     .attack = Attack::hard_link},
};

INSTANTIATE_TEST_SUITE_P(Attacks, RootRefusesLinks, ::testing::ValuesIn(ATTACKS),
                         [](const ::testing::TestParamInfo<LinkAttack>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The swap: BOOTH.QZ is a plain file when votefix loads it, and the voting
// account puts a link to a root-only file in its place while votefix opens
// USER.QZ for the recount, after the tidy pass (strace holds the open). The
// save finds that BOOTH.QZ is no longer the file it loaded and replaces
// nothing.

#ifdef STRACE_PATH
TEST(RootLinks, BoothFileSwappedForALinkDuringTheRunIsNotReplaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the link rules apply to runs as root only";
    REQUIRE_STRACE();
    ScratchDir data, elsewhere, logs;
    give(data.path(), VOTING_ACCOUNT, VOTING_ACCOUNT);
    write_owned(data, "BOOTH.QZ", BOOTHS, VOTING_ACCOUNT);
    write_owned(data, "USER.QZ", USERS, VOTING_ACCOUNT);
    const std::string victim = elsewhere.file("root-only");
    write_owned(elsewhere, "root-only", "root's own file, readable by root alone\n", 0, 0600);
    const auto elsewhere_before = directory_state(elsewhere.path());

    RunOptions options;
    options.no_terminal = true;
    // Only the opens of USER.QZ are traced: the first is the tidy pass's, the
    // second the recount's.
    TracedRun run(Program::votefix, data.path(),
                  {"-e", "trace=openat", "-e", "inject=openat:delay_enter=3000000:when=2", "-P",
                   "USER.QZ", "-P", data.file("USER.QZ")},
                  logs.file("trace"), options);
    ASSERT_TRUE(run.wait_for_trace("\"USER.QZ\", O_RDONLY"))
        << "votefix never opened USER.QZ for the recount: " << read_file(logs.file("trace"));

    make_link(victim, data.file("swap"), VOTING_ACCOUNT);
    ASSERT_EQ(::rename(data.file("swap").c_str(), data.file("BOOTH.QZ").c_str()), 0);
    const EntryState swapped = entry_state(data.file("BOOTH.QZ"));
    const bool swapped_in_time = !run.finished();
    RunResult result = run.result();
    ASSERT_TRUE(swapped_in_time) << "votefix ended before the link was swapped in";

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "BOOTH.QZ changed during the run: it is no longer the file that was "
                          "loaded; it was not rewritten.\r\n");
    EXPECT_EQ(directory_state(elsewhere.path()), elsewhere_before)
        << "the root-only file was replaced, or a temporary file was left beside it";
    EXPECT_EQ(entry_state(data.file("BOOTH.QZ")), swapped);
    // The tidy pass ran before the save found the swap.
    EXPECT_EQ(data.read("USER.QZ"), tidied_user_file(USERS, parse_booth_file(BOOTHS)));
    std::vector<std::string> names;
    for (const auto& [name, state] : directory_state(data.path()))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"BOOTH.QZ", "USER.QZ"}))
        << "BOOTH-QZ.TMP or another file was left behind";
}

// The load: BOOTH.QZ is a plain file of the voting account when votefix
// walks its links, and the account swaps in a link to a root-only file right
// after the walk, while strace holds votefix at one of the calls between the
// walk and the open. The file opened is not the one the walk ended at, so
// the run refuses before it reads or changes anything.

enum class Swap { symbolic_link, hard_link };
enum class HeldAt {
    lookup, // the look at the name once the lock is held, which resolves it
    open,   // the open of the name in the directory it was resolved to
};

struct SwapAfterWalk {
    const char* name;
    Swap swap;
    HeldAt held_at;
    // The held call's line in the trace: what it found under the name.
    const char* held_call_saw;
};

class BoothFileSwappedAfterTheWalk : public ::testing::TestWithParam<SwapAfterWalk> {};

void PrintTo(const SwapAfterWalk& swap, std::ostream* out)
{
    *out << swap.name;
}

TEST_P(BoothFileSwappedAfterTheWalk, IsRefusedAndNothingChanges)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the link rules apply to runs as root only";
    REQUIRE_STRACE();
    const SwapAfterWalk& c = GetParam();
    ScratchDir data, elsewhere, logs;
    give(data.path(), VOTING_ACCOUNT, VOTING_ACCOUNT);
    write_owned(data, "BOOTH.QZ", BOOTHS, VOTING_ACCOUNT, 0644);
    write_owned(data, "USER.QZ", USERS, VOTING_ACCOUNT);
    // Read as a booth file of no booths, were it loaded: the save would
    // replace it and the tidy pass clear every vote.
    const std::string victim = elsewhere.file("root-only");
    write_owned(elsewhere, "root-only", "0 root-only settings\nsecond line\n", 0, 0600);
    const EntryState users_before = entry_state(data.file("USER.QZ"));

    RunOptions options;
    options.no_terminal = true;
    // The calls on BOOTH.QZ, by its name or by a descriptor of it: the
    // first statx, once the lock is held, is the one look at the name that
    // the resolution walks from; the first open is the load's.
    const bool at_lookup = c.held_at == HeldAt::lookup;
    const std::string hold = at_lookup ? "inject=statx:delay_enter=3000000:when=1"
                                       : "inject=openat:delay_enter=3000000:when=1";
    TracedRun run(
        Program::votefix, data.path(),
        {"-e", "trace=statx,openat", "-e", hold, "-P", "BOOTH.QZ", "-P", data.file("BOOTH.QZ")},
        logs.file("trace"), options);
    const bool held =
        at_lookup ? run.wait_for_trace("statx(", 1) : run.wait_for_trace("openat(", 1);
    ASSERT_TRUE(held) << "votefix never got to the call: " << read_file(logs.file("trace"));

    if (c.swap == Swap::symbolic_link)
        make_link(victim, data.file("swap"), VOTING_ACCOUNT);
    else
        ASSERT_EQ(::link(victim.c_str(), data.file("swap").c_str()), 0);
    ASSERT_EQ(::rename(data.file("swap").c_str(), data.file("BOOTH.QZ").c_str()), 0);
    const auto data_swapped = directory_state(data.path());
    const auto elsewhere_swapped = directory_state(elsewhere.path());
    const bool swapped_in_time = !run.finished();
    RunResult result = run.result();
    ASSERT_TRUE(swapped_in_time) << "votefix ended before the link was swapped in";

    // The walk saw the account's plain file, the held call what was swapped in.
    std::vector<std::string> trace;
    for (const TracedCall& call : traced_calls(read_file(logs.file("trace"))))
        trace.push_back(call.line);
    std::size_t held_line = 0;
    while (held_line < trace.size() && trace[held_line].find("(DELAYED)") == std::string::npos)
        ++held_line;
    ASSERT_LT(held_line, trace.size()) << "no call was held: " << read_file(logs.file("trace"));
    EXPECT_TRUE(std::regex_search(trace[held_line], std::regex(c.held_call_saw)))
        << trace[held_line];
    ASSERT_EQ(held_line, at_lookup ? 0u : 1u) << read_file(logs.file("trace"));
    for (std::size_t i = 0; i < held_line; ++i)
        EXPECT_NE(trace[i].find("stx_mode=S_IFREG|0644, stx_size=" + std::to_string(BOOTHS.size())),
                  std::string::npos)
            << trace[i];

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, expected_refusal({c.name, Program::votefix, DataFile::booth,
                                            c.swap == Swap::symbolic_link ? Attack::symbolic_link
                                                                          : Attack::hard_link}));
    EXPECT_EQ(entry_state(data.file("USER.QZ")), users_before);
    EXPECT_EQ(directory_state(data.path()), data_swapped)
        << "USER.QZ or BOOTH.QZ was changed, or a temporary file was left behind";
    EXPECT_EQ(directory_state(elsewhere.path()), elsewhere_swapped)
        << "the root-only file was replaced, or a temporary file was left beside it";
}

const SwapAfterWalk SWAPS_AFTER_WALK[] = {
    {.name = "symbolic_link_before_the_lookup",
     .swap = Swap::symbolic_link,
     .held_at = HeldAt::lookup,
     .held_call_saw = R"(^statx\(\d+, "BOOTH\.QZ", .*stx_mode=S_IFLNK)"},
    {.name = "symbolic_link_before_the_open",
     .swap = Swap::symbolic_link,
     .held_at = HeldAt::open,
     .held_call_saw = R"(^openat\(\d+, "BOOTH\.QZ", .*O_NOFOLLOW.* = -1 ELOOP )"},
    {.name = "hard_link_before_the_lookup",
     .swap = Swap::hard_link,
     .held_at = HeldAt::lookup,
     .held_call_saw = R"(^statx\(\d+, "BOOTH\.QZ", .*stx_mode=S_IFREG\|0600,)"},
    {.name = "hard_link_before_the_open",
     .swap = Swap::hard_link,
     .held_at = HeldAt::open,
     .held_call_saw = R"(^openat\(\d+, "BOOTH\.QZ", .* = \d+ \(DELAYED\)$)"},
};

INSTANTIATE_TEST_SUITE_P(Swaps, BoothFileSwappedAfterTheWalk, ::testing::ValuesIn(SWAPS_AFTER_WALK),
                         [](const ::testing::TestParamInfo<SwapAfterWalk>& info) {
                             return std::string(info.param.name);
                         });
#endif

// ---------------------------------------------------------------------------
// Links that an operator makes are followed: root's own link to a data file
// of anyone's, and the link of a file's owner to that file.

struct OperatorLinks {
    const char* name;
    Program program;
    unsigned link_owner;
    bool booth_link; // BOOTH.QZ is a link too, not only USER.QZ
};

class RootFollowsLinks : public ::testing::TestWithParam<OperatorLinks> {};

void PrintTo(const OperatorLinks& links, std::ostream* out)
{
    *out << links.name;
}

TEST_P(RootFollowsLinks, RunCompletesThroughTheLinks)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the link rules apply to runs as root only";
    const OperatorLinks& links = GetParam();
    ScratchDir data, shared;
    give(data.path(), OPERATOR, OPERATOR);
    give(shared.path(), OPERATOR, OPERATOR);
    const std::string users = users_for(links.program);
    write_owned(shared, "users", users, OPERATOR);
    make_link(shared.file("users"), data.file("USER.QZ"), links.link_owner);
    if (links.booth_link) {
        write_owned(shared, "booths", BOOTHS, OPERATOR);
        make_link(shared.file("booths"), data.file("BOOTH.QZ"), links.link_owner);
    } else {
        write_owned(data, "BOOTH.QZ", BOOTHS, OPERATOR);
    }
    const EntryState booth_entry = entry_state(data.file("BOOTH.QZ"));
    const EntryState user_entry = entry_state(data.file("USER.QZ"));
    const EntryState user_target = entry_state(shared.file("users"));
    const std::vector<BoothSpec> booths = parse_booth_file(BOOTHS);

    RunResult result = run(links.program, data);

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string booth_file_path =
        links.booth_link ? shared.file("booths") : data.file("BOOTH.QZ");
    if (links.program == Program::votefix) {
        const std::string tidied = tidied_user_file(users, booths);
        // Both files written where the links lead; the links stay.
        EXPECT_EQ(entry_state(data.file("USER.QZ")), user_entry);
        EXPECT_EQ(read_file(shared.file("users")), tidied);
        EXPECT_EQ(entry_state(shared.file("users")).inode, user_target.inode)
            << "USER.QZ is tidied in place";
        if (links.booth_link) {
            EXPECT_EQ(entry_state(data.file("BOOTH.QZ")), booth_entry);
        }
        EXPECT_EQ(read_file(booth_file_path), booth_file(counted_booths(booths, tidied)));
        EXPECT_EQ(entry_state(booth_file_path).owner, OPERATOR);
        EXPECT_FALSE(shared.exists("BOOTH-QZ.TMP"));
        EXPECT_FALSE(data.exists("BOOTH-QZ.TMP"));
    } else {
        // The conversion read through both links; the link is kept as the backup.
        EXPECT_EQ(entry_state(data.file("USER-QZ.BAK")), user_entry);
        EXPECT_EQ(entry_state(data.file("USER.QZ")).kind, "file");
        EXPECT_EQ(data.read("USER.QZ"), converted_user_file(users, booths));
        EXPECT_EQ(entry_state(shared.file("users")), user_target);
        EXPECT_EQ(read_file(booth_file_path), BOOTHS);
        EXPECT_FALSE(data.exists("USER-QZ.TMP"));
    }
}

const OperatorLinks OPERATOR_LINKS[] = {
    {.name = "votefix_user_file_link_of_roots",
     .program = Program::votefix,
     .link_owner = 0,
     .booth_link = false},
    {.name = "votefix_links_of_the_files_owner",
     .program = Program::votefix,
     .link_owner = OPERATOR,
     .booth_link = true},
    {.name = "userconv_user_file_link_of_roots",
     .program = Program::userconv,
     .link_owner = 0,
     .booth_link = false},
    {.name = "userconv_links_of_the_files_owner",
     .program = Program::userconv,
     .link_owner = OPERATOR,
     .booth_link = true},
};

INSTANTIATE_TEST_SUITE_P(Operators, RootFollowsLinks, ::testing::ValuesIn(OPERATOR_LINKS),
                         [](const ::testing::TestParamInfo<OperatorLinks>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
