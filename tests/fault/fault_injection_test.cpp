// The built programs under strace: every file operation on the data files is
// failed in turn (alone, and together with every later one) and the process is
// killed at each of them. After every run the data files must still hold the
// data: the original bytes, the expected final bytes, or for the user file of
// votefix a mix of original and tidied records.
//
// No list of system calls is fixed here: every call that strace attributes to
// a data file, its temporary file or the directory (by name or through a
// descriptor) is counted in a clean run, whether it is a read, a pwrite64, a
// writev or a rename, and strace numbers the calls of each kind separately
// (when=N is the N-th call of that kind on those files).

#include "fault_cases.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "strace_log.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// interrupted: the call fails alone with EINTR, as when a signal arrives.
enum class Fault { fail_alone, fail_from, kill, interrupted };

// One data set and the way a program is run on it.
struct Scenario {
    const char* name;
    Program program;
    bool old_backup_and_temporary =
        false; // userconv: a USER-QZ.BAK and a stale USER-QZ.TMP lie there
    std::vector<std::string> base_injections{}; // applied to every run, the clean one too
    std::vector<std::string> required_calls;    // the clean run must show these
    // The names the data files were copied under (operators copy them in either case).
    std::string booth_name = "BOOTH.QZ";
    std::string user_name = "USER.QZ";
    // BOOTH.QZ a symbolic link to a file in another directory.
    bool booth_link = false;
    bool second_names = true; // false: the base injections take hard links away
    // votefix --move-votes on booths edited in the middle (votefix_move_data).
    bool move_votes = false;
};

const char LINK_DIRECTORY[] = "shared";
const char LINK_TARGET[] = "shared/booth.txt";

// The file that holds the booths, and where its replacement is written.
std::string booth_file_path(const Scenario& scenario)
{
    return scenario.booth_link ? LINK_TARGET : scenario.booth_name;
}

std::string booth_temporary_path(const Scenario& scenario)
{
    return scenario.booth_link ? std::string(LINK_DIRECTORY) + "/BOOTH-QZ.TMP" : "BOOTH-QZ.TMP";
}

// Names that the programs touch; each is traced both as written in the
// system calls (relative) and as the descriptors resolve it (absolute).
std::vector<std::string> traced_names(const Scenario& scenario)
{
    // The upper-case names too: each is looked for first, also where the file
    // lies under another case.
    std::vector<std::string> names = {"BOOTH.QZ",    "BOOTH-QZ.TMP", "USER.QZ", "USER-QZ.TMP",
                                      "USER-QZ.BAK", "USER-MV.TMP",  "."};
    for (const auto& name : {scenario.booth_name, scenario.user_name})
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    if (scenario.booth_link)
        names.insert(names.end(), {LINK_DIRECTORY, LINK_TARGET, booth_temporary_path(scenario)});
    return names;
}

// ---------------------------------------------------------------------------

void prepare(const Scenario& scenario, const ScratchDir& dir)
{
    if (scenario.move_votes) {
        dir.write(scenario.booth_name, votefix_move_data().booth_before);
        dir.write(scenario.user_name, votefix_move_data().user_before);
        return;
    }
    if (scenario.program == Program::votefix) {
        if (scenario.booth_link) {
            ::mkdir(dir.file(LINK_DIRECTORY).c_str(), 0755);
            if (::symlink(LINK_TARGET, dir.file(scenario.booth_name).c_str()) != 0)
                ADD_FAILURE() << "cannot make the link";
        }
        dir.write(booth_file_path(scenario), votefix_data().booth_before);
        dir.write(scenario.user_name, votefix_data().user_before);
        return;
    }
    const UserconvData& d = userconv_data();
    dir.write(scenario.booth_name, d.booth);
    dir.write(scenario.user_name, d.user_before);
    if (scenario.old_backup_and_temporary) {
        dir.write("USER-QZ.BAK", d.old_backup);
        dir.write("USER-QZ.TMP", d.stale_temporary);
    }
}

// Runs the scenario's program, under strace with `log` (none: untraced);
// `plain`: votefix without options.
RunResult run(const Scenario& scenario, const ScratchDir& dir, const std::string& log,
              const std::vector<std::string>& injections, bool plain = false)
{
    RunOptions options;
    options.no_terminal = true; // console messages then reach standard error
    options.input = "y";
    if (scenario.move_votes && !plain)
        options.args = {"--move-votes"};
    if (log.empty())
        return run_program(scenario.program, dir.path(), options);
    std::vector<std::string> strace_options = traced_paths(dir.path(), traced_names(scenario));
    strace_options.insert(strace_options.begin(), "-f");
    for (const auto& injection : scenario.base_injections)
        strace_options.insert(strace_options.end(), {"-e", "inject=" + injection});
    for (const auto& injection : injections)
        strace_options.insert(strace_options.end(), {"-e", "inject=" + injection});
    return run_traced(scenario.program, dir.path(), log, strace_options, options);
}

const char* injected_error(const std::string& call)
{
    if (call == "openat" || call == "open" || call == "creat")
        return "EACCES";
    if (call.rfind("write", 0) == 0 || call.rfind("pwrite", 0) == 0)
        return "ENOSPC";
    return "EIO";
}

bool is_base_injected(const Scenario& scenario, const std::string& call)
{
    return std::any_of(scenario.base_injections.begin(), scenario.base_injections.end(),
                       [&](const std::string& injection) {
                           return injection.substr(0, injection.find(':')) == call;
                       });
}

// True when the log shows the removal of `name` failed by an injection: only
// then may a temporary file outlive a run that was not killed.
bool removal_was_failed(const std::string& log, const std::string& name)
{
    const std::vector<TracedCall> calls = traced_calls(log);
    return std::any_of(calls.begin(), calls.end(), [&](const TracedCall& call) {
        return (call.name == "unlink" || call.name == "unlinkat") &&
               call.line.find(name + "\"") != std::string::npos &&
               call.line.find("(INJECTED)") != std::string::npos;
    });
}

FaultFiles files_of(const Scenario& scenario)
{
    FaultFiles files;
    files.booth_name = scenario.booth_name;
    files.user_name = scenario.user_name;
    files.booth_file = booth_file_path(scenario);
    files.booth_temporary = booth_temporary_path(scenario);
    files.booth_link = scenario.booth_link;
    files.old_backup_and_temporary = scenario.old_backup_and_temporary;
    files.second_names = scenario.second_names;
    return files;
}

// A later run without faults must finish the job from whatever was left.
void check_recovery(const Scenario& scenario, const ScratchDir& dir)
{
    if (scenario.move_votes) {
        // Once USER.QZ holds the moved votes, a plain run finds no booth
        // edit and completes; before, the same run moves them.
        const VotefixMoveData& d = votefix_move_data();
        const bool moved = dir.read(scenario.user_name) == d.user_after;
        RunResult again = run(scenario, dir, "", {}, moved);
        EXPECT_EQ(again.status, 0) << "a clean " << (moved ? "plain " : "") << "run after the "
                                   << "fault failed: " << again.err;
        EXPECT_TRUE(dir.read(scenario.user_name) == d.user_after)
            << "a clean run after the fault left USER.QZ without the moved votes";
        EXPECT_TRUE(dir.read(booth_file_path(scenario)) == d.booth_after)
            << "a clean run after the fault left BOOTH.QZ without the final tallies";
        EXPECT_FALSE(dir.exists("USER-MV.TMP"));
        EXPECT_FALSE(dir.exists(booth_temporary_path(scenario)));
        return;
    }
    if (scenario.program == Program::votefix) {
        RunResult again = run(scenario, dir, "", {});
        EXPECT_EQ(again.status, 0) << "a clean run after the fault failed: " << again.err;
        EXPECT_TRUE(dir.read(scenario.user_name) == votefix_data().user_after)
            << "a clean run after the fault left USER.QZ untidy";
        EXPECT_TRUE(dir.read(booth_file_path(scenario)) == votefix_data().booth_after)
            << "a clean run after the fault left BOOTH.QZ without the final tallies";
        EXPECT_FALSE(dir.exists(booth_temporary_path(scenario)));
        return;
    }
    // The conversion can be run again while USER.QZ still holds release 1.3,
    // and must finish a swap cut off between its renames, which leaves none.
    const bool cut_between_renames = !dir.exists(scenario.user_name);
    if (!cut_between_renames && dir.read(scenario.user_name) != userconv_data().user_before)
        return;
    RunResult again = run(scenario, dir, "", {});
    EXPECT_EQ(again.status, 0) << "a clean run after the fault failed: " << again.err;
    EXPECT_TRUE(dir.read(scenario.user_name) == userconv_data().user_after)
        << "a clean run after the fault did not convert USER.QZ";
    EXPECT_TRUE(dir.read("USER-QZ.BAK") == userconv_data().user_before)
        << "a clean run after the fault did not keep the release 1.3 file as USER-QZ.BAK";
    EXPECT_FALSE(dir.exists("USER-QZ.TMP"));
}

// ---------------------------------------------------------------------------

struct Case {
    Scenario scenario;
    Fault fault;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.scenario.name;
}

class EveryFileCall : public ::testing::TestWithParam<Case> {};

TEST_P(EveryFileCall, LosesNoData)
{
    REQUIRE_STRACE();
    const Scenario& scenario = GetParam().scenario;
    const Fault fault = GetParam().fault;
    ScratchDir logs;
    const std::string log = logs.file("trace");

    // The clean run: it reaches the final state, and its trace is the list
    // of calls to fault.
    std::vector<TracedCall> clean;
    {
        ScratchDir dir;
        prepare(scenario, dir);
        RunResult result = run(scenario, dir, log, {});
        ASSERT_EQ(result.status, 0) << result.err;
        if (scenario.move_votes) {
            ASSERT_TRUE(dir.read(scenario.user_name) == votefix_move_data().user_after);
            ASSERT_TRUE(dir.read(booth_file_path(scenario)) == votefix_move_data().booth_after);
        } else if (scenario.program == Program::votefix) {
            ASSERT_TRUE(dir.read(scenario.user_name) == votefix_data().user_after);
            ASSERT_TRUE(dir.read(booth_file_path(scenario)) == votefix_data().booth_after);
        } else {
            ASSERT_TRUE(dir.read(scenario.user_name) == userconv_data().user_after);
            ASSERT_TRUE(dir.read("USER-QZ.BAK") == userconv_data().user_before);
        }
        clean = traced_calls(read_file(log));
        for (const auto& required : scenario.required_calls) {
            bool seen = false;
            for (const auto& call : clean)
                seen = seen || call.name == required;
            EXPECT_TRUE(seen) << "the clean run shows no " << required << " call";
        }
    }

    std::map<std::string, int> seen_before; // per call: how many came earlier
    int cases = 0;
    for (std::size_t k = 0; k < clean.size(); ++k) {
        const std::string& call = clean[k].name;
        int nth = ++seen_before[call];
        if (is_base_injected(scenario, call))
            continue;
        std::vector<std::string> injections;
        switch (fault) {
        case Fault::fail_alone:
            injections.push_back(call + ":error=" + injected_error(call) +
                                 ":when=" + std::to_string(nth));
            break;
        case Fault::kill:
            injections.push_back(call + ":signal=SIGKILL:when=" + std::to_string(nth));
            break;
        case Fault::interrupted:
            injections.push_back(call + ":error=EINTR:when=" + std::to_string(nth));
            break;
        case Fault::fail_from: {
            // Every traced call from the k-th on, whatever its kind.
            std::map<std::string, int> first_failed;
            std::map<std::string, int> counted;
            for (std::size_t j = 0; j < clean.size(); ++j) {
                int index = ++counted[clean[j].name];
                if (j >= k && first_failed.find(clean[j].name) == first_failed.end())
                    first_failed[clean[j].name] = index;
            }
            for (const auto& [name, index] : first_failed)
                if (!is_base_injected(scenario, name))
                    injections.push_back(name + ":error=" + injected_error(name) +
                                         ":when=" + std::to_string(index) + "+");
            break;
        }
        }

        SCOPED_TRACE("call " + std::to_string(k + 1) + " of " + std::to_string(clean.size()) +
                     ": " + clean[k].line + "  injected: " + injections.front() +
                     (injections.size() > 1 ? " ..." : ""));
        ScratchDir dir;
        prepare(scenario, dir);
        RunResult result = run(scenario, dir, log, injections);
        ++cases;
        std::string trace = read_file(log);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.err.find("strace:"), std::string::npos) << result.err;
        bool killed = fault == Fault::kill;
        if (killed) {
            EXPECT_EQ(result.signal, SIGKILL) << "the kill did not happen";
        } else {
            EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << "no call was failed";
        }

        FaultOutcome outcome{result.status, result.err, killed,
                             removal_was_failed(trace, booth_temporary_path(scenario)) ||
                                 removal_was_failed(trace, "USER-MV.TMP")};
        if (scenario.move_votes)
            check_votefix_move_files(files_of(scenario), dir, outcome);
        else if (scenario.program == Program::votefix)
            check_votefix_files(files_of(scenario), dir, outcome);
        else
            check_userconv_files(files_of(scenario), dir, outcome);
        // A transfer or a sync that is interrupted is tried again: the run
        // completes as if nothing had happened.
        if (fault == Fault::interrupted &&
            (call == "openat" || call == "pread64" || call == "pwrite64" || call == "fsync" ||
             call == "ftruncate" || call == "fallocate" || call == "flock")) {
            EXPECT_EQ(result.status, 0)
                << "an interrupted " << call << " was not retried: " << result.err;
        }
        check_recovery(scenario, dir);
        if (HasFailure())
            break; // one violation at a time is enough to read
    }
    RecordProperty("fault_cases", cases);
    std::printf("%d fault cases over %zu traced calls\n", cases, clean.size());
}

const Scenario SCENARIOS[] = {
    {.name = "votefix",
     .program = Program::votefix,
     .required_calls = {"openat", "pread64", "pwrite64", "fsync", "renameat", "close", "fchmod",
                        "fchown", "flock", "fallocate", "ftruncate", "statx", "faccessat2",
                        "fsetxattr"}},
    // The swap by a second name: USER.QZ linked as USER-QZ.BAK, USER-QZ.TMP
    // renamed over USER.QZ.
    {.name = "userconv",
     .program = Program::userconv,
     .required_calls = {"openat", "pread64", "pwrite64", "fsync", "linkat", "renameat", "close",
                        "fchmod", "fchown", "getdents64", "flock", "statx", "faccessat2",
                        "fstatfs"}},
    {.name = "userconv_old_backup",
     .program = Program::userconv,
     .old_backup_and_temporary = true,
     .required_calls = {"unlinkat", "linkat", "renameat"}},
    // A file system without hard links (as vfat says it): two renames that
    // never replace.
    {.name = "userconv_no_links",
     .program = Program::userconv,
     .base_injections = {"linkat:error=EPERM"},
     .required_calls = {"renameat2"},
     .second_names = false},
    // Neither hard links nor renameat2: check, then rename.
    {.name = "userconv_rename",
     .program = Program::userconv,
     .base_injections = {"renameat2:error=EINVAL", "linkat:error=EPERM"},
     .required_calls = {"renameat"},
     .second_names = false},
    // Names in lower case: found by reading the directory, and kept.
    {.name = "votefix_lower_case",
     .program = Program::votefix,
     .required_calls = {"getdents64", "renameat"},
     .booth_name = "booth.qz",
     .user_name = "user.qz"},
    {.name = "userconv_lower_case",
     .program = Program::userconv,
     .required_calls = {"getdents64", "linkat", "renameat"},
     .booth_name = "booth.qz",
     .user_name = "user.qz"},
    // Booths edited in the middle: the votes moved into USER-MV.TMP, renamed
    // over USER.QZ.
    {.name = "votefix_move_votes",
     .program = Program::votefix,
     .required_calls = {"openat", "pread64", "pwrite64", "fsync", "renameat", "fallocate", "fchown",
                        "fsetxattr"},
     .move_votes = true},
    // BOOTH.QZ a link into another directory: the target is replaced there.
    {.name = "votefix_booth_link",
     .program = Program::votefix,
     .required_calls = {"renameat"},
     .booth_name = "BOOTH.QZ",
     .user_name = "USER.QZ",
     .booth_link = true},
};

std::vector<Case> all_cases()
{
    std::vector<Case> cases;
    for (const auto& scenario : SCENARIOS)
        for (Fault fault : {Fault::fail_alone, Fault::fail_from, Fault::kill, Fault::interrupted})
            cases.push_back({scenario, fault});
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    const char* fault = info.param.fault == Fault::fail_alone    ? "fail_alone"
                        : info.param.fault == Fault::fail_from   ? "fail_from"
                        : info.param.fault == Fault::interrupted ? "interrupted"
                                                                 : "kill";
    return std::string(info.param.scenario.name) + "_" + fault;
}

INSTANTIATE_TEST_SUITE_P(Programs, EveryFileCall, ::testing::ValuesIn(all_cases()), case_name);

// userconv --move-votes places the votes otherwise and does nothing else:
// on the same files it makes the very calls of a plain conversion, with the
// same results, so the runs above stand for it too. Should it ever differ,
// it needs runs of its own.
TEST(MoveVotes, MakesTheFileCallsOfAPlainConversion)
{
    REQUIRE_STRACE();
    const Scenario& scenario = SCENARIOS[1];
    ASSERT_EQ(scenario.program, Program::userconv);
    ScratchDir logs;
    std::vector<std::string> seen[2];
    for (int moving = 0; moving < 2; ++moving) {
        ScratchDir dir;
        prepare(scenario, dir);
        RunOptions options;
        options.no_terminal = true;
        options.input = "y";
        if (moving == 1)
            options.args = {"--move-votes"};
        std::vector<std::string> strace_options = traced_paths(dir.path(), traced_names(scenario));
        strace_options.insert(strace_options.begin(), "-f");
        const RunResult result =
            run_traced(Program::userconv, dir.path(), logs.file("trace"), strace_options, options);
        ASSERT_EQ(result.status, 0) << result.err;
        for (const TracedCall& call : traced_calls(read_file(logs.file("trace"))))
            seen[moving].push_back(call.name + " = " +
                                   call.line.substr(call.line.rfind(" = ") + 3));
    }
    EXPECT_FALSE(seen[0].empty());
    EXPECT_EQ(seen[1], seen[0]);
}

} // namespace
