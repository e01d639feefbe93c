// The passes of both programs and the swap, in-process, with the system calls
// beneath the platform seam failed one by one through the call table's hook:
// each call alone, every call from one on, and (where the system has
// signals) each call interrupted once; where the system can fork, the run is
// also ended at each call, in a child that exits there at once, as a kill
// would end it. On POSIX every write from each one on also takes nothing,
// which stalls it. After every run the data files must hold what the
// whole-program fault runs demand, and a run without faults must then
// finish the job. The swap runs on a file system with hard links, and on
// one without, where the hook fails every link as not supported. The same
// test runs on every system the programs are built for.

#include "fault_cases.hpp"
#include "unit_support.hpp"

#include "qzdata/files/directory_lock.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/platform/system_calls.hpp"
#include "user_file_conversion.hpp"
#include "votefix_run.hpp"

#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using qz::system_calls::Injection;

enum class Fault { fail_alone, fail_from, interrupted, kill, stall };

// The exit status of a child that a kill ended at its call.
constexpr int KILLED = 137;

bool is_link(const char* call)
{
    return std::strcmp(call, "linkat") == 0 || std::strcmp(call, "CreateHardLinkW") == 0;
}

bool is_write(const char* call)
{
    return std::strcmp(call, "pwrite") == 0 || std::strcmp(call, "write") == 0;
}

// Counts the calls as they pass the seam; fails the ones the plan names.
struct CallPlan {
    Fault fault = Fault::fail_alone;
    std::size_t target = 0; // the index of the call to fail
    bool injecting = false; // false: only record
    bool no_links = false;  // a file system without hard links: every link fails so
    std::vector<std::string> calls;
    bool removal_failed = false;
    bool injected = false;

    static Injection hook(const char* call, void* context)
    {
        auto& plan = *static_cast<CallPlan*>(context);
        if (plan.no_links && is_link(call))
            return Injection::unsupported; // the file system's, not a fault of the plan
        std::size_t index = plan.calls.size();
        plan.calls.emplace_back(call);
        if (!plan.injecting)
            return Injection::none;
        if (plan.fault == Fault::stall) {
            if (index < plan.target || !is_write(call))
                return Injection::none;
            plan.injected = true;
            return Injection::take_nothing;
        }
        bool hit = plan.fault == Fault::fail_from ? index >= plan.target : index == plan.target;
        if (!hit)
            return Injection::none;
        plan.injected = true;
#ifndef _WIN32
        if (plan.fault == Fault::kill)
            ::_exit(KILLED); // nothing after the call: no destructor, no flush
#endif
        if (plan.fault == Fault::interrupted)
            return Injection::interrupt;
        if (is_removal(call))
            plan.removal_failed = true;
        return Injection::fail;
    }

    static bool is_removal(const char* call)
    {
        const char* const removals[] = {"unlinkat", "DeleteFileW"};
        return std::any_of(std::begin(removals), std::end(removals),
                           [call](const char* removal) { return std::strcmp(call, removal) == 0; });
    }
};

// The hook is the plan's for the scope of one run.
class Hooked {
public:
    explicit Hooked(CallPlan& plan) { qz::system_calls::set_hook(&CallPlan::hook, &plan); }
    ~Hooked() { qz::system_calls::set_hook(nullptr, nullptr); }
    Hooked(const Hooked&) = delete;
    Hooked& operator=(const Hooked&) = delete;
};

// A run's steps after the start, as the driver calls them: status 0, or 1
// with the words of the finding that stopped it.
template <class Steps> FaultOutcome run_steps_of(Steps&& steps)
{
    FaultOutcome outcome;
    qz::Directory data;
    qz::Finding found;
    if (qz::Error error = qz::open_directory(nullptr, ".", data))
        found = qz::Finding(qz::ProblemCode::data_directory_not_locked)
                    .set(error)
                    .set(qz::Aftermath::nothing_changed);
    else
        found = steps(data);
    if (found) {
        outcome.status = 1;
        outcome.message = words_of(found);
    }
    return outcome;
}

qz::BoothTable booth_table;

FaultOutcome run_votefix_passes(qz::BoothEdits edits = qz::BoothEdits::refuse)
{
    return run_steps_of([edits](const qz::Directory& data) {
        std::memset(&booth_table, 0, sizeof booth_table);
        CapturedOutput out;
        return qz::run_votefix(data, booth_table, out.channel, edits);
    });
}

FaultOutcome run_userconv_conversion()
{
    return run_steps_of([](const qz::Directory& data) {
        std::memset(&booth_table, 0, sizeof booth_table);
        CapturedOutput out;
        qz::DirectoryLocks locks;
        if (qz::Finding refusal = locks.lock(data, nullptr, qz::LockMode::exclusive))
            return refusal.set(qz::Aftermath::nothing_changed);
        return qz::convert_user_file(data, booth_table, out.channel);
    });
}

struct Scenario {
    const char* name;
    bool votefix;
    bool old_backup_and_temporary;
    bool no_links = false;   // the swap on a file system without hard links
    bool move_votes = false; // votefix --move-votes on booths edited in the middle
};

void prepare(const Scenario& scenario, const ScratchDir& dir)
{
    if (scenario.move_votes) {
        dir.write("BOOTH.QZ", votefix_move_data().booth_before);
        dir.write("USER.QZ", votefix_move_data().user_before);
        return;
    }
    if (scenario.votefix) {
        dir.write("BOOTH.QZ", votefix_data().booth_before);
        dir.write("USER.QZ", votefix_data().user_before);
        return;
    }
    dir.write("BOOTH.QZ", userconv_data().booth);
    dir.write("USER.QZ", userconv_data().user_before);
    if (scenario.old_backup_and_temporary) {
        dir.write("USER-QZ.BAK", userconv_data().old_backup);
        dir.write("USER-QZ.TMP", userconv_data().stale_temporary);
    }
}

FaultOutcome run(const Scenario& scenario)
{
    if (scenario.move_votes)
        return run_votefix_passes(qz::BoothEdits::move_votes);
    return scenario.votefix ? run_votefix_passes() : run_userconv_conversion();
}

// The run under `plan`; for a kill, in a child process that the plan ends at
// its call, which leaves the files as the kill did.
FaultOutcome run_planned(const Scenario& scenario, CallPlan& plan)
{
#ifndef _WIN32
    if (plan.fault == Fault::kill) {
        const pid_t child = ::fork();
        if (child == 0) {
            Hooked hooked(plan);
            ::_exit(run(scenario).status);
        }
        int status = 0;
        FaultOutcome outcome;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
            ADD_FAILURE() << "the child run could not be made or did not exit";
            return outcome;
        }
        outcome.killed = WEXITSTATUS(status) == KILLED;
        plan.injected = outcome.killed;
        outcome.status = outcome.killed ? 1 : WEXITSTATUS(status);
        return outcome;
    }
#endif
    Hooked hooked(plan);
    return run(scenario);
}

bool in_final_state(const Scenario& scenario, const ScratchDir& dir)
{
    if (scenario.move_votes)
        return dir.read("USER.QZ") == votefix_move_data().user_after &&
               dir.read("BOOTH.QZ") == votefix_move_data().booth_after;
    if (scenario.votefix)
        return dir.read("USER.QZ") == votefix_data().user_after &&
               dir.read("BOOTH.QZ") == votefix_data().booth_after;
    return dir.read("USER.QZ") == userconv_data().user_after &&
           dir.read("USER-QZ.BAK") == userconv_data().user_before;
}

struct Case {
    Scenario scenario;
    Fault fault;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.scenario.name;
}

class EverySeamCall : public InScratchDir, public ::testing::WithParamInterface<Case> {};

TEST_P(EverySeamCall, LosesNoData)
{
    const Scenario& scenario = GetParam().scenario;
    FaultFiles files;
    files.old_backup_and_temporary = scenario.old_backup_and_temporary;
    files.second_names = !scenario.no_links;

    // The clean run: it reaches the final state, and its calls are the list to fault.
    CallPlan clean;
    clean.no_links = scenario.no_links;
    {
        ScratchDir run_dir;
        InDirectory in(run_dir.path());
        prepare(scenario, run_dir);
        Hooked hooked(clean);
        FaultOutcome outcome = run(scenario);
        ASSERT_EQ(outcome.status, 0) << outcome.message;
        ASSERT_TRUE(in_final_state(scenario, run_dir));
    }
    ASSERT_GT(clean.calls.size(), 20u) << "the calls do not pass the seam";

    std::size_t cases = 0;
    for (std::size_t k = 0; k < clean.calls.size(); ++k) {
        if (GetParam().fault == Fault::stall && !is_write(clean.calls[k].c_str()))
            continue;
        SCOPED_TRACE("call " + std::to_string(k + 1) + " of " + std::to_string(clean.calls.size()) +
                     ": " + clean.calls[k]);
        ScratchDir run_dir;
        InDirectory in(run_dir.path());
        prepare(scenario, run_dir);
        CallPlan plan;
        plan.fault = GetParam().fault;
        plan.target = k;
        plan.injecting = true;
        plan.no_links = scenario.no_links;
        FaultOutcome outcome = run_planned(scenario, plan);
        ++cases;
        outcome.removal_failed = plan.removal_failed;
        EXPECT_TRUE(plan.injected) << "the run made fewer calls than the clean one";
        if (scenario.move_votes)
            check_votefix_move_files(files, run_dir, outcome);
        else if (scenario.votefix)
            check_votefix_files(files, run_dir, outcome);
        else
            check_userconv_files(files, run_dir, outcome);

        // A transfer that is interrupted is tried again: the run completes.
        if (plan.fault == Fault::interrupted) {
            const std::string& call = clean.calls[k];
            if (call == "openat" || call == "pread" || call == "pwrite" || call == "fsync" ||
                call == "ftruncate" || call == "posix_fallocate" || call == "flock" ||
                call == "ReadFile" || call == "WriteFile") {
                EXPECT_EQ(outcome.status, 0)
                    << "an interrupted " << call << " was not retried: " << outcome.message;
            }
        }

        // A later run without faults finishes the job from what was left:
        // the conversion while USER.QZ still holds release 1.3, or the swap
        // cut off between its renames, which leaves none. Once USER.QZ holds
        // the moved votes, a plain run finds no booth edit.
        if (scenario.move_votes && run_dir.read("USER.QZ") == votefix_move_data().user_after) {
            FaultOutcome again = run_votefix_passes();
            EXPECT_EQ(again.status, 0) << "a plain run after the fault failed: " << again.message;
            EXPECT_TRUE(in_final_state(scenario, run_dir)) << "a plain run did not finish the job";
            EXPECT_FALSE(run_dir.exists("USER-MV.TMP"));
        } else if (scenario.votefix || !run_dir.exists("USER.QZ") ||
                   run_dir.read("USER.QZ") == userconv_data().user_before) {
            CallPlan file_system;
            file_system.no_links = scenario.no_links;
            FaultOutcome again = run_planned(scenario, file_system);
            EXPECT_EQ(again.status, 0) << "a clean run after the fault failed: " << again.message;
            EXPECT_TRUE(in_final_state(scenario, run_dir)) << "a clean run did not finish the job";
            EXPECT_FALSE(run_dir.exists(scenario.votefix ? "BOOTH-QZ.TMP" : "USER-QZ.TMP"));
        }
        if (HasFailure())
            break; // one violation at a time is enough to read
    }
    RecordProperty("fault_cases", static_cast<int>(cases));
}

std::vector<Case> all_cases()
{
    const Scenario scenarios[] = {
        {"votefix", true, false},
        {"votefix_move_votes", true, false, false, true},
        {"userconv", false, false},
        {"userconv_old_backup", false, true},
        {"userconv_no_links", false, false, true},
        {"userconv_old_backup_no_links", false, true, true},
    };
    std::vector<Case> cases;
    for (const auto& scenario : scenarios) {
        for (Fault fault : {Fault::fail_alone, Fault::fail_from, Fault::interrupted})
            cases.push_back({scenario, fault});
#ifndef _WIN32
        cases.push_back({scenario, Fault::kill});
        cases.push_back({scenario, Fault::stall});
#endif
    }
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    const char* fault = info.param.fault == Fault::fail_alone    ? "fail_alone"
                        : info.param.fault == Fault::fail_from   ? "fail_from"
                        : info.param.fault == Fault::interrupted ? "interrupted"
                        : info.param.fault == Fault::stall       ? "stall"
                                                                 : "kill";
    return std::string(info.param.scenario.name) + "_" + fault;
}

INSTANTIATE_TEST_SUITE_P(Passes, EverySeamCall, ::testing::ValuesIn(all_cases()), case_name);

} // namespace
