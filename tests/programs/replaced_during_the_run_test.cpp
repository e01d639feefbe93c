// A file of votefix's run replaced by another while the run goes on: USER.QZ
// after the tidy pass, before the recount reads it again; BOOTH-QZ.TMP after
// the save has written it, before it is renamed over BOOTH.QZ. strace holds
// votefix at the sync of that file while the test renames another file over
// it. The run finds the file it holds is no longer under the name and stops
// with its message: BOOTH.QZ is neither rewritten nor replaced, and the file
// put in place stays as it was put there. So does a run that moves the votes
// into a new USER.QZ, where either name changes before its rename.

#include "entry_state.hpp"
#include "expected_files.hpp"
#include "fault_cases.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "sample_files.hpp"
#include "scratch_dir.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

using sample::BOOTHS;
using sample::USERS;

struct Replaced {
    const char* name;
    const char* file;        // held at its sync, and replaced meanwhile
    std::string replacement; // the bytes of the file renamed over it
    std::string message;
    std::string out;                // standard output: the lines that the run completed
    std::vector<std::string> names; // every entry of the directory after the run
};

void PrintTo(const Replaced& replaced, std::ostream* out)
{
    *out << replaced.name;
}

const std::vector<BoothSpec>& booths()
{
    static const std::vector<BoothSpec> parsed = parse_booth_file(BOOTHS);
    return parsed;
}

// votefix's standard output up to the line that `caption` begins.
std::string output_before(const std::string& caption)
{
    const std::string whole = complete_votefix_output({3, 2}, announced_users(USERS));
    return whole.substr(0, whole.find(caption));
}

std::vector<Replaced> replacements()
{
    return {
        // Another user file, which the recount would count into BOOTH.QZ.
        {.name = "user_file_between_the_tidy_pass_and_the_recount",
         .file = "USER.QZ",
         .replacement = user_file({{"Mallory", {}, votes({2, 1})}}),
         .message = "USER.QZ changed during the run: it is no longer the file that was tidied; "
                    "BOOTH.QZ was not saved.\r\n",
         .out = output_before("Recalculating votes"),
         .names = {"BOOTH.QZ", "USER.QZ"}},
        // A booth file of no booths, which the rename would put in BOOTH.QZ's place.
        {.name = "new_booth_file_before_its_rename",
         .file = "BOOTH-QZ.TMP",
         .replacement = booth_file({}),
         .message = "BOOTH.QZ could not be rewritten: BOOTH-QZ.TMP changed during the run, it is "
                    "no longer the file this run made; BOOTH.QZ is unchanged.\r\n",
         // The message ends the line that "Finished." left open.
         .out = complete_votefix_output({3, 2}, announced_users(USERS)) + "\r\n",
         .names = {"BOOTH-QZ.TMP", "BOOTH.QZ", "USER.QZ"}},
    };
}

class ReplacedDuringTheRun : public ::testing::TestWithParam<Replaced> {};

TEST_P(ReplacedDuringTheRun, StopsWithoutRenamingAndLeavesTheReplacement)
{
    REQUIRE_STRACE();
    const Replaced& c = GetParam();
    ScratchDir dir, logs;
    dir.write("BOOTH.QZ", BOOTHS);
    dir.write("USER.QZ", USERS);
    const EntryState booth_file_before = entry_state(dir.file("BOOTH.QZ"));
    dir.write("replacement", c.replacement);

    RunOptions options;
    options.no_terminal = true;
    // Only the syncs of the file: the first is the one after its last write.
    std::vector<std::string> hold = {"-e", "trace=fsync", "-e",
                                     "inject=fsync:delay_enter=3000000:when=1"};
    const std::vector<std::string> paths = traced_paths(dir.path(), {c.file});
    hold.insert(hold.end(), paths.begin(), paths.end());
    TracedRun run(Program::votefix, dir.path(), hold, logs.file("trace"), options);
    ASSERT_TRUE(run.wait_for_trace("fsync("))
        << "votefix never synced " << c.file << ": " << read_file(logs.file("trace"));

    ASSERT_EQ(std::rename(dir.file("replacement").c_str(), dir.file(c.file).c_str()), 0);
    const EntryState replacement = entry_state(dir.file(c.file));
    const bool replaced_in_time = !run.finished();
    RunResult result = run.result();
    ASSERT_TRUE(replaced_in_time) << "votefix ended before " << c.file << " was replaced";

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(entry_state(dir.file("BOOTH.QZ")), booth_file_before)
        << "BOOTH.QZ was rewritten or replaced";
    EXPECT_EQ(entry_state(dir.file(c.file)), replacement)
        << "the file put in place of " << c.file << " was changed or removed";
    if (std::string(c.file) != "USER.QZ") {
        EXPECT_EQ(dir.read("USER.QZ"), tidied_user_file(USERS, booths()));
    }
    std::vector<std::string> names;
    for (const auto& [name, state] : directory_state(dir.path()))
        names.push_back(name);
    EXPECT_EQ(names, c.names);
}

INSTANTIATE_TEST_SUITE_P(Files, ReplacedDuringTheRun, ::testing::ValuesIn(replacements()),
                         [](const ::testing::TestParamInfo<Replaced>& info) {
                             return std::string(info.param.name);
                         });

// The same for votefix --move-votes: strace holds it at the sync of
// USER-MV.TMP, the new user file, while the test renames another file over
// that name or over USER.QZ. Right before its rename the run finds the name
// changed: neither USER.QZ nor BOOTH.QZ is replaced, the file put in place
// stays, and of the run's own files none is left.
struct ReplacedInTheMove {
    const char* name;
    const char* file; // replaced while the run is held
    std::string message;
    std::vector<std::string> names; // every entry of the directory after the run
};

void PrintTo(const ReplacedInTheMove& replaced, std::ostream* out)
{
    *out << replaced.name;
}

class ReplacedDuringTheMove : public ::testing::TestWithParam<ReplacedInTheMove> {};

TEST_P(ReplacedDuringTheMove, StopsWithoutRenamingAndLeavesTheReplacement)
{
    REQUIRE_STRACE();
    const ReplacedInTheMove& c = GetParam();
    const VotefixMoveData& data = votefix_move_data();
    ScratchDir dir, logs;
    dir.write("BOOTH.QZ", data.booth_before);
    dir.write("USER.QZ", data.user_before);
    const EntryState booth_file_before = entry_state(dir.file("BOOTH.QZ"));
    const EntryState user_file_before = entry_state(dir.file("USER.QZ"));
    dir.write("replacement", user_file({{"Mallory", {}, votes({1, 0})}}));

    RunOptions options;
    options.no_terminal = true;
    options.args = {"--move-votes"};
    std::vector<std::string> hold = {"-e", "trace=fsync", "-e",
                                     "inject=fsync:delay_enter=3000000:when=1"};
    const std::vector<std::string> paths = traced_paths(dir.path(), {"USER-MV.TMP"});
    hold.insert(hold.end(), paths.begin(), paths.end());
    TracedRun run(Program::votefix, dir.path(), hold, logs.file("trace"), options);
    ASSERT_TRUE(run.wait_for_trace("fsync("))
        << "votefix never synced USER-MV.TMP: " << read_file(logs.file("trace"));

    ASSERT_EQ(std::rename(dir.file("replacement").c_str(), dir.file(c.file).c_str()), 0);
    const EntryState replacement = entry_state(dir.file(c.file));
    const bool replaced_in_time = !run.finished();
    RunResult result = run.result();
    ASSERT_TRUE(replaced_in_time) << "votefix ended before " << c.file << " was replaced";

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out.find("Recalculating votes"), std::string::npos)
        << "the run went on after the move: " << result.out;
    EXPECT_EQ(entry_state(dir.file("BOOTH.QZ")), booth_file_before)
        << "BOOTH.QZ was rewritten or replaced";
    EXPECT_EQ(entry_state(dir.file(c.file)), replacement)
        << "the file put in place of " << c.file << " was changed or removed";
    if (std::string(c.file) != "USER.QZ") {
        EXPECT_EQ(entry_state(dir.file("USER.QZ")), user_file_before)
            << "USER.QZ was rewritten or replaced";
    }
    std::vector<std::string> names;
    for (const auto& [name, state] : directory_state(dir.path()))
        names.push_back(name);
    EXPECT_EQ(names, c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReplacedDuringTheMove,
    ::testing::Values(
        // Another user file in place of the one whose votes were moved.
        ReplacedInTheMove{"user_file_before_the_rename",
                          "USER.QZ",
                          "USER.QZ changed during the run: it is no longer the file whose votes "
                          "were moved; it was not replaced, and BOOTH.QZ is unchanged.\r\n",
                          {"BOOTH.QZ", "USER.QZ"}},
        // Another file in place of the new one, which the rename would put
        // in USER.QZ's place.
        ReplacedInTheMove{"new_user_file_before_its_rename",
                          "USER-MV.TMP",
                          "USER.QZ could not be rewritten: USER-MV.TMP changed during the run, it "
                          "is no longer the file this run made; USER.QZ and BOOTH.QZ are "
                          "unchanged.\r\n",
                          {"BOOTH.QZ", "USER-MV.TMP", "USER.QZ"}}),
    [](const ::testing::TestParamInfo<ReplacedInTheMove>& info) {
        return std::string(info.param.name);
    });

} // namespace
