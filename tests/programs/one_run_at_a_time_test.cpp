// Two runs in one data directory at once, for each ordered pair of the
// programs, and in two directories that share one booth file. strace holds the first at its first
// read of BOOTH.QZ, when it has the directory to itself; the second, started meanwhile, refuses at
// once without opening a data file, and the first then completes as if it
// had been alone.

#include "entry_state.hpp"
#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "sample_files.hpp"
#include "scratch_dir.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#ifdef STRACE_PATH

const std::string IN_USE = "The data directory is in use: another run of votefix, userconv or "
                           "qzcheck, or another program, holds its lock; no file was changed.\r\n";

// Files that each program has something to change in (sample_files.hpp).
using sample::BOOTHS;
using sample::OLD_USERS;
using sample::USERS;

using Contents = std::map<std::string, std::string>;

// What a complete run of `program` alone leaves in the directory.
Contents after_a_run_alone(Program program)
{
    const std::vector<BoothSpec> booths = parse_booth_file(BOOTHS);
    if (program == Program::votefix) {
        const std::string tidied = tidied_user_file(USERS, booths);
        return {{"BOOTH.QZ", booth_file(counted_booths(booths, tidied))}, {"USER.QZ", tidied}};
    }
    return {{"BOOTH.QZ", BOOTHS},
            {"USER.QZ", converted_user_file(OLD_USERS, booths)},
            {"USER-QZ.BAK", OLD_USERS}};
}

Contents contents(const ScratchDir& dir)
{
    Contents files;
    for (const auto& [name, state] : directory_state(dir.path()))
        files[name] = state.kind == "file" ? state.bytes : "<" + state.kind + ">";
    return files;
}

// strace's options that trace every call on the data files, by name and
// through descriptors, and nothing else.
std::vector<std::string> data_file_paths(const ScratchDir& dir)
{
    return traced_paths(dir.path(),
                        {"BOOTH.QZ", "USER.QZ", "BOOTH-QZ.TMP", "USER-QZ.TMP", "USER-QZ.BAK"});
}

// strace's options that hold a run for 3 seconds at its first read of
// BOOTH.QZ: only the reads of BOOTH.QZ are traced, so the first is the load's.
std::vector<std::string> held_at_the_load(const ScratchDir& dir)
{
    std::vector<std::string> options = {"-e", "trace=pread64", "-e",
                                        "inject=pread64:delay_enter=3000000:when=1"};
    const std::vector<std::string> paths = traced_paths(dir.path(), {"BOOTH.QZ"});
    options.insert(options.end(), paths.begin(), paths.end());
    return options;
}

struct Pair {
    Program first;
    Program second;
};

class OneRunAtATime : public ::testing::TestWithParam<Pair> {};

void PrintTo(const Pair& pair, std::ostream* out)
{
    *out << program_name(pair.first) << " then " << program_name(pair.second);
}

TEST_P(OneRunAtATime, SecondRunRefusesAndTheFirstCompletes)
{
    REQUIRE_STRACE();
    const Pair pair = GetParam();
    ScratchDir dir, logs;
    dir.write("BOOTH.QZ", BOOTHS);
    dir.write("USER.QZ", pair.first == Program::votefix ? USERS : OLD_USERS);
    const auto before = directory_state(dir.path());

    RunOptions options;
    options.no_terminal = true;
    options.input = "y"; // userconv's answer
    const std::vector<std::string> hold = held_at_the_load(dir);
    TracedRun first(pair.first, dir.path(), hold, logs.file("first"), options);
    ASSERT_TRUE(first.wait_for_trace("pread64("))
        << "the first run never read BOOTH.QZ: " << read_file(logs.file("first"));

    TracedRun second(pair.second, dir.path(), data_file_paths(dir), logs.file("second"), options);
    RunResult refused = second.result();
    // Had the first ended meanwhile, the runs would not have overlapped.
    const bool overlapped = !first.finished();
    const auto during = directory_state(dir.path());
    RunResult completed = first.result();
    ASSERT_TRUE(overlapped) << "the first run ended before the second did";

    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, IN_USE);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(read_file(logs.file("second")), "")
        << "the second run reached a data file before it found the directory in use";
    EXPECT_EQ(during, before);

    EXPECT_EQ(completed.status, 0) << completed.err;
    EXPECT_EQ(completed.err, "");
    EXPECT_EQ(contents(dir), after_a_run_alone(pair.first));
}

const Pair PAIRS[] = {
    {.first = Program::votefix, .second = Program::votefix},
    {.first = Program::votefix, .second = Program::userconv},
    {.first = Program::userconv, .second = Program::votefix},
    {.first = Program::userconv, .second = Program::userconv},
};

INSTANTIATE_TEST_SUITE_P(Pairs, OneRunAtATime, ::testing::ValuesIn(PAIRS),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                             return std::string(program_name(info.param.first)) + "_then_" +
                                    program_name(info.param.second);
                         });

// qzcheck takes the lock shared: held at its first read of BOOTH.QZ, it
// keeps votefix out, lets another check run beside it (which says that
// votefix would be refused meanwhile), and then completes.
TEST(OneRunAtATime, QzcheckKeepsVotefixOutButNotAnotherCheck)
{
    REQUIRE_STRACE();
    ScratchDir dir, logs;
    dir.write("BOOTH.QZ", BOOTHS);
    dir.write("USER.QZ", USERS);
    const auto before = directory_state(dir.path());
    RunOptions options;
    options.no_terminal = true;
    const std::vector<std::string> hold = held_at_the_load(dir);
    TracedRun held(Program::qzcheck, dir.path(), hold, logs.file("held"), options);
    ASSERT_TRUE(held.wait_for_trace("pread64(")) << read_file(logs.file("held"));

    TracedRun votefix(Program::votefix, dir.path(), data_file_paths(dir), logs.file("votefix"),
                      options);
    RunResult refused = votefix.result();
    RunResult beside = run_qzcheck(dir.path(), options);
    const bool overlapped = !held.finished();
    RunResult completed = held.result();
    ASSERT_TRUE(overlapped) << "the held check ended before the others did";

    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, IN_USE);
    EXPECT_EQ(read_file(logs.file("votefix")), "") << "votefix reached a data file";
    EXPECT_EQ(beside.status, 2) << beside.err;
    EXPECT_EQ(beside.err, "qzcheck: " + IN_USE.substr(0, IN_USE.size() - 2) + "\n");
    EXPECT_NE(beside.out.find("votefix refuses"), std::string::npos) << beside.out;
    EXPECT_EQ(completed.status, 1) << completed.err;
    EXPECT_EQ(completed.err, "");
    EXPECT_EQ(directory_state(dir.path()), before);
}

// A check started while votefix runs refuses at once, with status 2 and
// without reaching a data file, and votefix completes as if alone.
TEST(OneRunAtATime, QzcheckRefusesWhileVotefixRuns)
{
    REQUIRE_STRACE();
    ScratchDir dir, logs;
    dir.write("BOOTH.QZ", BOOTHS);
    dir.write("USER.QZ", USERS);
    RunOptions options;
    options.no_terminal = true;
    const std::vector<std::string> hold = held_at_the_load(dir);
    TracedRun first(Program::votefix, dir.path(), hold, logs.file("first"), options);
    ASSERT_TRUE(first.wait_for_trace("pread64(")) << read_file(logs.file("first"));
    TracedRun check(Program::qzcheck, dir.path(), data_file_paths(dir), logs.file("check"),
                    options);
    RunResult refused = check.result();
    const bool overlapped = !first.finished();
    RunResult completed = first.result();
    ASSERT_TRUE(overlapped) << "votefix ended before the check did";

    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "qzcheck: The data directory is in use: another run of votefix, "
                           "userconv or qzcheck, or another program, holds its lock; no file was "
                           "changed.\n");
    EXPECT_EQ(read_file(logs.file("check")), "") << "the check reached a data file";
    EXPECT_EQ(completed.status, 0) << completed.err;
    EXPECT_EQ(contents(dir), after_a_run_alone(Program::votefix));
}

// A run that fails after it made BOOTH-QZ.TMP removes the file before it
// gives the lock back: held at that removal, it still keeps a second run
// out, which would otherwise take the file for a stale one of its own.
TEST(OneRunAtATime, AFailedRunRemovesItsTemporaryFileBeforeItGivesTheLockBack)
{
    REQUIRE_STRACE();
    ScratchDir dir, logs;
    dir.write("BOOTH.QZ", BOOTHS);
    dir.write("USER.QZ", USERS);
    RunOptions options;
    options.no_terminal = true;
    // The tidy pass's first write fails; the removal of BOOTH-QZ.TMP waits 3 seconds.
    std::vector<std::string> hold = {"-e", "trace=pwrite64,unlinkat",
                                     "-e", "inject=pwrite64:error=ENOSPC:when=1",
                                     "-e", "inject=unlinkat:delay_enter=3000000:when=1"};
    const std::vector<std::string> paths = traced_paths(dir.path(), {"USER.QZ", "BOOTH-QZ.TMP"});
    hold.insert(hold.end(), paths.begin(), paths.end());
    TracedRun first(Program::votefix, dir.path(), hold, logs.file("first"), options);
    ASSERT_TRUE(first.wait_for_trace("unlinkat("))
        << "the failed run never removed BOOTH-QZ.TMP: " << read_file(logs.file("first"));

    TracedRun second(Program::votefix, dir.path(), data_file_paths(dir), logs.file("second"),
                     options);
    RunResult refused = second.result();
    const bool overlapped = !first.finished();
    RunResult failed = first.result();
    ASSERT_TRUE(overlapped) << "the failed run ended before the second did";

    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, IN_USE);
    EXPECT_EQ(read_file(logs.file("second")), "")
        << "the second run reached a data file while the first still removed its own";
    EXPECT_EQ(failed.status, 1);
    // The first user's votes are tidy already: the first write starts at
    // the second record.
    EXPECT_EQ(failed.err, "USER.QZ could not be written at byte 87 (No space left on device); the "
                          "bytes before it are tidied, those from it on are as they were, "
                          "BOOTH.QZ was not saved.\r\n");
    EXPECT_EQ(contents(dir), (Contents{{"BOOTH.QZ", BOOTHS}, {"USER.QZ", USERS}}));
}

// Two data directories sharing one booth list: A's BOOTH.QZ is a link to
// B's. A votefix in A makes and renames BOOTH-QZ.TMP in B, so it locks B as
// well as A. strace holds one run at a step (loading the booths, tidying
// the user file, renaming the new booth file into place) while a votefix
// runs in the other directory: that one refuses with nothing changed, the
// held one completes, and BOOTH.QZ always holds a complete booth list.
enum class Directories { a_then_b, b_then_a };
enum class HeldAt { load, tidy, save };

struct SharedBooths {
    const char* name;
    Directories order;
    HeldAt held_at;
};

void PrintTo(const SharedBooths& shared, std::ostream* out)
{
    *out << shared.name;
}

class TwoDirectoriesSharingTheBoothFile : public ::testing::TestWithParam<SharedBooths> {};

TEST_P(TwoDirectoriesSharingTheBoothFile, OneRunCompletesTheOtherRefusesWithNothingChanged)
{
    REQUIRE_STRACE();
    const SharedBooths& c = GetParam();
    ScratchDir scratch, logs;
    const std::string a = scratch.file("A"), b = scratch.file("B");
    ASSERT_EQ(::mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(b.c_str(), 0755), 0);
    write_file(b + "/BOOTH.QZ", BOOTHS);
    write_file(b + "/USER.QZ", USERS);
    write_file(a + "/USER.QZ", USERS);
    ASSERT_EQ(::symlink("../B/BOOTH.QZ", (a + "/BOOTH.QZ").c_str()), 0);

    const std::string& held_dir = c.order == Directories::a_then_b ? a : b;
    const std::string& other_dir = c.order == Directories::a_then_b ? b : a;
    // The held call, on the files of the held run only.
    std::vector<std::string> hold;
    switch (c.held_at) {
    case HeldAt::load:
        hold = {"-e", "trace=pread64", "-e", "inject=pread64:delay_enter=3000000:when=1",
                "-P", b + "/BOOTH.QZ"};
        break;
    case HeldAt::tidy:
        hold = {"-e", "trace=pwrite64",     "-e", "inject=pwrite64:delay_enter=3000000:when=1",
                "-P", held_dir + "/USER.QZ"};
        break;
    case HeldAt::save:
        // The one rename made in B's directory: BOOTH-QZ.TMP over BOOTH.QZ.
        hold = {"-e", "trace=renameat", "-e", "inject=renameat:delay_enter=3000000:when=1", "-P",
                b};
        break;
    }
    RunOptions options;
    options.no_terminal = true;
    const auto other_before = directory_state(other_dir);
    TracedRun held(Program::votefix, held_dir, hold, logs.file("held"), options);
    ASSERT_TRUE(held.wait_for_trace("(")) << "the run never got to the held call";

    RunResult refused = run_votefix(other_dir, options);
    const bool overlapped = !held.finished();
    // Meanwhile the shared file is the complete old one, or the new one.
    const std::string during = read_file(b + "/BOOTH.QZ");
    RunResult completed = held.result();
    ASSERT_TRUE(overlapped) << "the held run ended before the other did";

    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find(" is in use: another run of votefix, userconv or qzcheck, or "
                               "another program, holds its lock; no file was changed.\r\n"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(directory_state(other_dir).at("USER.QZ"), other_before.at("USER.QZ"))
        << "the refused run changed its user file";
    EXPECT_EQ(during, BOOTHS) << "the shared booth file changed while the held run was held";
    EXPECT_EQ(completed.status, 0) << completed.err;

    // The held run's own files are as after a run alone, and so is the
    // shared booth list: complete, and counted from the held run's votes.
    const Contents alone = after_a_run_alone(Program::votefix);
    EXPECT_EQ(read_file(held_dir + "/USER.QZ"), alone.at("USER.QZ"));
    EXPECT_EQ(read_file(b + "/BOOTH.QZ"), alone.at("BOOTH.QZ"));
    for (const std::string& dir : {a, b})
        EXPECT_FALSE(directory_state(dir).count("BOOTH-QZ.TMP")) << dir;
}

const SharedBooths SHARED_BOOTHS[] = {
    {"held_in_a_at_the_load", Directories::a_then_b, HeldAt::load},
    {"held_in_a_at_the_tidy", Directories::a_then_b, HeldAt::tidy},
    {"held_in_a_at_the_save", Directories::a_then_b, HeldAt::save},
    {"held_in_b_at_the_load", Directories::b_then_a, HeldAt::load},
    {"held_in_b_at_the_tidy", Directories::b_then_a, HeldAt::tidy},
    {"held_in_b_at_the_save", Directories::b_then_a, HeldAt::save},
};

INSTANTIATE_TEST_SUITE_P(Orders, TwoDirectoriesSharingTheBoothFile,
                         ::testing::ValuesIn(SHARED_BOOTHS),
                         [](const ::testing::TestParamInfo<SharedBooths>& info) {
                             return std::string(info.param.name);
                         });

#else

TEST(OneRunAtATime, NeedsStrace)
{
    GTEST_SKIP() << "strace is needed to hold the first run";
}

#endif

} // namespace
