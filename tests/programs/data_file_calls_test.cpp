// The calls a whole run makes on its data directory and its data files,
// counted under strace on the example data: the directory opened once, and
// once more for its lock; USER.QZ found, described and opened once for each
// pass; and access probed only where a rule asks it. Each bound is what the
// run makes today (docs/design.md lists every call and the rule that asks
// it), so that a change which looks again shows here.

#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CallBudget {
    const char* name;
    Program program;
    const char* examples; // the example data, under examples/
    const char* input;    // standard input
    int status;
    int directory_opens; // of "."
    int user_file_calls; // that name USER.QZ
    int statx;
    std::set<std::string> probed; // the names write access is asked of
};

struct CallCounts {
    int directory_opens = 0;
    int user_file_calls = 0;
    int statx = 0;
    int faccessat2 = 0;
    std::set<std::string> probed;
};

// The program's own calls on the data: a call on an absolute path is the
// loader's or the runtime's.
CallCounts count_calls(const std::string& trace)
{
    static const std::regex pid(R"(^\d+ +)");
    static const std::regex probe(R"re(^faccessat2\(\d+, "([^"]*)")re");
    CallCounts counts;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        line = std::regex_replace(line, pid, "", std::regex_constants::format_first_only);
        if (line.find("(AT_FDCWD, \"/") != std::string::npos)
            continue;
        if (line.rfind("open", 0) == 0 && line.find("\".\"") != std::string::npos)
            ++counts.directory_opens;
        if (line.find("\"USER.QZ\"") != std::string::npos)
            ++counts.user_file_calls;
        if (line.rfind("statx(", 0) == 0)
            ++counts.statx;
        std::smatch probed;
        if (std::regex_search(line, probed, probe)) {
            ++counts.faccessat2;
            counts.probed.insert(probed[1]);
        }
    }
    return counts;
}

// Copies the file `name` of the example data into `dir`.
void copy_example(const ScratchDir& dir, const std::string& examples, const char* name)
{
    dir.write(name, read_file(std::string(QZ_SOURCE_DIR) + "/examples/" + examples + name));
}

} // namespace

TEST(DataFileCalls, EachRunLooksAtItsFilesOnceAndProbesOnlyWhatItsRulesAsk)
{
    REQUIRE_STRACE();
    // As root and as anyone else: a run that cannot give a new file every
    // attribute of the old opens BOOTH.QZ once more, for the notice.
    const CallBudget budgets[] = {
        {"votefix", Program::votefix, "", "", 0, 2, 4, 20, {".", "USER.QZ"}},
        {"qzcheck", Program::qzcheck, "", "", 1, 2, 4, 13, {".", "USER.QZ"}},
        {"userconv", Program::userconv, "release-1.3/", "y", 0, 2, 5, 14, {"."}},
    };
    for (const CallBudget& budget : budgets) {
        SCOPED_TRACE(budget.name);
        ScratchDir dir, logs;
        copy_example(dir, budget.examples, "BOOTH.QZ");
        copy_example(dir, budget.examples, "USER.QZ");
        RunOptions options;
        options.no_terminal = true;
        options.input = budget.input;
        const RunResult result =
            run_traced(budget.program, dir.path(), logs.file("trace"), {"-f"}, options);
        EXPECT_EQ(result.status, budget.status) << result.err;
        const CallCounts counts = count_calls(read_trace(logs.file("trace")));
        EXPECT_GE(counts.user_file_calls, 1) << "the trace shows not even USER.QZ";
        EXPECT_LE(counts.directory_opens, budget.directory_opens);
        EXPECT_LE(counts.user_file_calls, budget.user_file_calls);
        EXPECT_LE(counts.statx, budget.statx);
        EXPECT_EQ(counts.probed, budget.probed);
        EXPECT_EQ(counts.faccessat2, static_cast<int>(budget.probed.size())) << "each probed once";
    }
}
