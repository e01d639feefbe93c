// Two runs in one data directory at once, for each ordered pair of the
// programs. strace holds the first at its first read of BOOTH.QZ, when it
// has the directory to itself; the second, started meanwhile, refuses at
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
    if (!strace_can_trace())
        GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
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
// keeps votefix out, lets another check run beside it, and then completes.
TEST(OneRunAtATime, QzcheckKeepsVotefixOutButNotAnotherCheck)
{
    if (!strace_can_trace())
        GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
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
    EXPECT_EQ(beside.status, 1) << beside.err;
    EXPECT_EQ(completed.status, 1) << completed.err;
    EXPECT_EQ(completed.out, beside.out);
    EXPECT_EQ(directory_state(dir.path()), before);
}

// A check started while votefix runs refuses at once, with status 2 and
// without reaching a data file, and votefix completes as if alone.
TEST(OneRunAtATime, QzcheckRefusesWhileVotefixRuns)
{
    if (!strace_can_trace())
        GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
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

#else

TEST(OneRunAtATime, NeedsStrace)
{
    GTEST_SKIP() << "strace is needed to hold the first run";
}

#endif

} // namespace
