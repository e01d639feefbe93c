// The states that userconv's swap leaves when it is cut off, made by hand
// here, and what the next runs make of them. Where the file system gives a
// file a second name, the swap links USER.QZ as USER-QZ.BAK and renames
// USER-QZ.TMP over USER.QZ; where it cannot rename without replacing, a
// rename goes by a hard link and an unlink. A run killed between the two
// leaves USER.QZ with a second name: USER-QZ.BAK (the release 1.3 file
// under both names), or USER-QZ.TMP when a rename by link and unlink was
// cut off in the second rename (the converted file under both). The next
// run counts the second name as gone in its checks and removes it once they
// pass, so that even a run as root, which refuses a file with two hard
// links, takes it: userconv in both states, votefix in the second; a
// refusal leaves both names. Where the file system gives no second name,
// the swap is two renames, and a run killed between them leaves no USER.QZ
// at all, its data as USER-QZ.BAK and USER-QZ.TMP: userconv finishes that
// swap, votefix refuses. qzcheck reports each state and predicts, in their
// words, what each program then does on a copy.
//
// Then the swap's own checks: strace holds a conversion right before its
// swap while the test replaces USER.QZ or USER-QZ.TMP, and the run renames
// nothing.

#include "entry_state.hpp"
#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "sample_files.hpp"
#include "scratch_dir.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <unistd.h>

namespace {

using sample::BOOTHS;

const std::vector<BoothSpec>& booths()
{
    static const std::vector<BoothSpec> parsed = parse_booth_file(BOOTHS);
    return parsed;
}

// Release 1.3 records whose booths are still in their slots, one with a vote
// past its booth's choices: the conversion keeps it, and votefix resets it.
const std::string OLD_USERS = [] {
    OldUserSpec ann{"Ann", {1, 2, 3, 4}, {}, votes({1, 0})};
    OldUserSpec bob{"Bob", {5, 6, 7, 8}, {}, votes({5, 1})};
    for (OldUserSpec* user : {&ann, &bob}) {
        user->booth_ids[0] = 7;
        user->booth_ids[1] = 9;
    }
    return old_user_file({ann, bob});
}();

const std::string& converted()
{
    static const std::string bytes = converted_user_file(OLD_USERS, booths());
    return bytes;
}

// What a name holds after a run.
struct Entry {
    std::string bytes;
    unsigned long long links = 1;
    // The name that held the same file before the run; empty: any file.
    std::string same_file_as;
};
using Entries = std::map<std::string, Entry>;

struct Outcome {
    int status;
    std::string err;      // the whole of standard error
    Entries after;        // every entry of the directory
    std::string notice{}; // a line that standard output holds; empty: any
};

struct CutOffSwap {
    const char* name;
    std::function<void(const ScratchDir&)> make;
    std::string reported; // what qzcheck's report says of the state
    int check_status;     // qzcheck's exit status
    Outcome votefix;
    Outcome userconv;
};

void PrintTo(const CutOffSwap& swap, std::ostream* out)
{
    *out << swap.name;
}

void second_name(const ScratchDir& dir, const char* name)
{
    ASSERT_EQ(::link(dir.file("USER.QZ").c_str(), dir.file(name).c_str()), 0);
}

// The conversion cut off in its first rename: USER.QZ is also USER-QZ.BAK.
void first_rename_cut_off(const ScratchDir& dir)
{
    dir.write("BOOTH.QZ", BOOTHS);
    dir.write("USER.QZ", OLD_USERS);
    second_name(dir, "USER-QZ.BAK");
}

// All text between words as one space, so that a wrapped report reads as one line.
std::string one_line(const std::string& text)
{
    std::string line;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\r';
        if (!space)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    return line;
}

// What qzcheck says that `program` does, in the program's words.
std::string prediction(const std::string& program, const Outcome& outcome)
{
    if (outcome.status == 0)
        return program + " takes the files.";
    return program + " refuses them: " + one_line(outcome.err);
}

class CutOffSwapTest : public ::testing::TestWithParam<CutOffSwap> {};

TEST_P(CutOffSwapTest, QzcheckReportsTheState)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the predictions are those of runs as root";
    const CutOffSwap& c = GetParam();
    ScratchDir dir;
    c.make(dir);
    const auto before = directory_state(dir.path());

    RunResult result = run_qzcheck(dir.path(), quiet({}, "y"));

    EXPECT_EQ(directory_state(dir.path()), before) << "qzcheck changed the directory";
    EXPECT_EQ(result.status, c.check_status) << result.err;
    const std::string report = one_line(result.out);
    EXPECT_NE(report.find(c.reported), std::string::npos) << result.out;
    EXPECT_NE(report.find(prediction("votefix", c.votefix)), std::string::npos) << result.out;
    EXPECT_NE(report.find(prediction("userconv", c.userconv)), std::string::npos) << result.out;
}

void expect_outcome(const char* program, const Outcome& expected, const CutOffSwap& c)
{
    SCOPED_TRACE(program);
    if (::geteuid() != 0)
        GTEST_SKIP() << "a run as root, which uses no file with a second hard link";
    ScratchDir dir;
    c.make(dir);
    const auto before = directory_state(dir.path());

    RunResult result = std::string(program) == "votefix" ? run_votefix(dir.path(), quiet({}, "y"))
                                                         : run_userconv(dir.path(), quiet({}, "y"));

    EXPECT_EQ(result.status, expected.status) << result.err;
    EXPECT_EQ(result.err, expected.err);
    EXPECT_NE(result.out.find(expected.notice), std::string::npos) << result.out;
    const auto after = directory_state(dir.path());
    std::map<std::string, std::string> names, expected_names;
    for (const auto& [name, state] : after)
        names[name] = state.kind;
    for (const auto& [name, entry] : expected.after)
        expected_names[name] = "file";
    EXPECT_EQ(names, expected_names);
    for (const auto& [name, entry] : expected.after) {
        if (!after.contains(name))
            continue;
        const EntryState& state = after.at(name);
        EXPECT_TRUE(state.bytes == entry.bytes) << name << ": " << state;
        EXPECT_EQ(state.links, entry.links) << name;
        if (!entry.same_file_as.empty()) {
            EXPECT_EQ(state.inode, before.at(entry.same_file_as).inode)
                << name << " is not the file that " << entry.same_file_as << " was";
        }
    }
}

TEST_P(CutOffSwapTest, VotefixRunAsRoot)
{
    ASSERT_FALSE(tidied_user_file(converted(), booths()) == converted())
        << "the converted file leaves the tidy pass nothing to do";
    expect_outcome("votefix", GetParam().votefix, GetParam());
}

TEST_P(CutOffSwapTest, UserconvRunAsRoot)
{
    expect_outcome("userconv", GetParam().userconv, GetParam());
}

// What qzcheck says of a second name that a cut-off swap left.
std::string second_name_left(const std::string& name, const std::string& removed_by)
{
    return name + " is a second name of it, left by a conversion cut off in a rename; " +
           removed_by + ".";
}

const std::string TWO_HARD_LINKS = "USER.QZ has more than one hard link, so a run as root does "
                                   "not use it; no file was changed.\r\n";

// userconv's refusal of a file already converted, by its size.
std::string already_converted()
{
    const int users = announced_users(converted());
    return "USER.QZ is shorter than its user count for release 1.3 records (" +
           std::to_string(users) + " users need " + std::to_string(2 + 165 * users) +
           " bytes, the file has " + std::to_string(converted().size()) +
           "); it may already be in the release 1.4 layout. No file was changed.\r\n";
}

const std::string CANNOT_OPEN_USER_FILE = "Error opening USER.QZ file.\r\n";

// The swap without second names cut off between its renames: no USER.QZ.
void between_the_renames(const ScratchDir& dir)
{
    dir.write("BOOTH.QZ", BOOTHS);
    dir.write("USER-QZ.BAK", OLD_USERS);
    dir.write("USER-QZ.TMP", converted());
}

std::vector<CutOffSwap> cut_off_swaps()
{
    const std::string recounted =
        booth_file(counted_booths(booths(), tidied_user_file(converted(), booths())));
    const Entries unchanged_first_rename = {
        {"BOOTH.QZ", {BOOTHS, 1, "BOOTH.QZ"}},
        {"USER.QZ", {OLD_USERS, 2, "USER.QZ"}},
        {"USER-QZ.BAK", {OLD_USERS, 2, "USER.QZ"}},
    };
    Entries unchanged_with_temporary = unchanged_first_rename;
    unchanged_with_temporary["USER-QZ.TMP"] = {converted(), 1, "USER-QZ.TMP"};
    const Entries cut_between_renames = {
        {"BOOTH.QZ", {BOOTHS, 1, "BOOTH.QZ"}},
        {"USER-QZ.BAK", {OLD_USERS, 1, "USER-QZ.BAK"}},
        {"USER-QZ.TMP", {converted(), 1, "USER-QZ.TMP"}},
    };
    Entries cut_short = cut_between_renames;
    cut_short["USER-QZ.TMP"].bytes = converted().substr(0, converted().size() - 1);
    // The old name goes, the file is converted anew, and the release 1.3
    // file is the backup.
    const Entries converted_again = {
        {"BOOTH.QZ", {BOOTHS, 1, "BOOTH.QZ"}},
        {"USER.QZ", {converted(), 1, ""}},
        {"USER-QZ.BAK", {OLD_USERS, 1, "USER.QZ"}},
    };
    return {
        {.name = "second_rename",
         .make =
             [](const ScratchDir& dir) {
                 dir.write("BOOTH.QZ", BOOTHS);
                 dir.write("USER.QZ", converted());
                 second_name(dir, "USER-QZ.TMP");
                 dir.write("USER-QZ.BAK", OLD_USERS);
             },
         .reported = second_name_left(
             "USER-QZ.TMP", "votefix and userconv remove that name once their checks pass"),
         .check_status = 1,
         // USER-QZ.TMP goes; USER.QZ is tidied in place.
         .votefix = {.status = 0,
                     .err = "",
                     .after = {{"BOOTH.QZ", {recounted, 1, ""}},
                               {"USER.QZ", {tidied_user_file(converted(), booths()), 1, "USER.QZ"}},
                               {"USER-QZ.BAK", {OLD_USERS, 1, "USER-QZ.BAK"}}}},
         // The converted file is refused by its size, and the refusal
         // leaves both names.
         .userconv = {.status = 1,
                      .err = already_converted(),
                      .after = {{"BOOTH.QZ", {BOOTHS, 1, "BOOTH.QZ"}},
                                {"USER.QZ", {converted(), 2, "USER.QZ"}},
                                {"USER-QZ.TMP", {converted(), 2, "USER.QZ"}},
                                {"USER-QZ.BAK", {OLD_USERS, 1, "USER-QZ.BAK"}}}}},
        // votefix mends only the second rename's state, and refuses the
        // file with two names as a run as root refuses any.
        {.name = "first_rename",
         .make = first_rename_cut_off,
         .reported = second_name_left(
             "USER-QZ.BAK", "userconv removes that name once its checks pass, votefix leaves it"),
         .check_status = 1,
         .votefix = {.status = 1, .err = TWO_HARD_LINKS, .after = unchanged_first_rename},
         .userconv = {.status = 0, .err = "", .after = converted_again}},
        {.name = "first_rename_after_a_complete_temporary_file",
         .make =
             [](const ScratchDir& dir) {
                 first_rename_cut_off(dir);
                 dir.write("USER-QZ.TMP", converted());
             },
         .reported = second_name_left(
             "USER-QZ.BAK", "userconv removes that name once its checks pass, votefix leaves it"),
         .check_status = 1,
         .votefix = {.status = 1, .err = TWO_HARD_LINKS, .after = unchanged_with_temporary},
         .userconv = {.status = 0, .err = "", .after = converted_again}},
        // Without second names, cut off between the two renames: userconv
        // renames USER-QZ.TMP to USER.QZ, and nothing else.
        {.name = "between_the_renames",
         .make = between_the_renames,
         .reported = "USER.QZ: not found It is missing: a conversion was cut off between its "
                     "renames, leaving the release 1.3 file as USER-QZ.BAK and the converted "
                     "file of 2 users as USER-QZ.TMP. userconv finishes the swap once its checks "
                     "pass, renaming USER-QZ.TMP to USER.QZ; votefix refuses until then.",
         .check_status = 1,
         .votefix = {.status = 1, .err = CANNOT_OPEN_USER_FILE, .after = cut_between_renames},
         .userconv = {.status = 0,
                      .err = "",
                      .after = {{"BOOTH.QZ", {BOOTHS, 1, "BOOTH.QZ"}},
                                {"USER.QZ", {converted(), 1, "USER-QZ.TMP"}},
                                {"USER-QZ.BAK", {OLD_USERS, 1, "USER-QZ.BAK"}}},
                      .notice = "\r\nFinishing the swap that an earlier run cut off: USER-QZ.TMP "
                                "becomes USER.QZ\r\n"}},
        // A converted file cut short is no finished conversion: both refuse,
        // and nothing changes.
        {.name = "between_the_renames_with_a_temporary_file_cut_short",
         .make =
             [](const ScratchDir& dir) {
                 between_the_renames(dir);
                 dir.write("USER-QZ.TMP", converted().substr(0, converted().size() - 1));
             },
         .reported = "USER.QZ: not found votefix refuses them: Error opening USER.QZ file.",
         .check_status = 2,
         .votefix = {.status = 1, .err = CANNOT_OPEN_USER_FILE, .after = cut_short},
         .userconv = {.status = 1, .err = "Unable to open user file.\r\n", .after = cut_short}},
    };
}

INSTANTIATE_TEST_SUITE_P(States, CutOffSwapTest, ::testing::ValuesIn(cut_off_swaps()),
                         [](const ::testing::TestParamInfo<CutOffSwap>& info) {
                             return std::string(info.param.name);
                         });

// The JSON document names the state's files and its user count, and the
// refusal of votefix is no trouble: userconv finishes the swap.
TEST(CutBetweenTheRenames, QzcheckGivesTheStateInItsJson)
{
    ScratchDir dir;
    between_the_renames(dir);

    RunResult result = run_qzcheck(dir.path(), [] {
        RunOptions options = quiet({}, "y");
        options.args = {"--json"};
        return options;
    }());

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, "");
    const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << result.out;
    EXPECT_EQ(report["user_file"]["opened"], false);
    EXPECT_EQ(report["user_file"]["cut_swap"],
              nlohmann::json::parse(R"({"backup": "USER-QZ.BAK", "temporary": "USER-QZ.TMP",
                                        "user_count": 2, "finished_by": "userconv"})"));
    EXPECT_EQ(report["troubles"], nlohmann::json::array());
    EXPECT_EQ(report["exit_status"], 1);
}

#ifdef STRACE_PATH

// One of the swap's names replaced by another file while strace holds the
// conversion at the fsync of USER-QZ.TMP, its last call before the swap.
struct ReplacedBeforeTheSwap {
    const char* name;
    const char* replaced;
    std::string message;
};

void PrintTo(const ReplacedBeforeTheSwap& c, std::ostream* out)
{
    *out << c.name;
}

class SwapChecksItsNames : public ::testing::TestWithParam<ReplacedBeforeTheSwap> {};

TEST_P(SwapChecksItsNames, AndRenamesNothingWhereOneWasReplaced)
{
    REQUIRE_STRACE();
    const ReplacedBeforeTheSwap& c = GetParam();
    ScratchDir dir, logs;
    dir.write("BOOTH.QZ", BOOTHS);
    dir.write("USER.QZ", OLD_USERS);
    // userconv syncs nothing before the new file.
    TracedRun run(Program::userconv, dir.path(),
                  {"-e", "trace=fsync", "-e", "inject=fsync:delay_enter=3000000:when=1"},
                  logs.file("trace"), quiet({}, "y"));
    ASSERT_TRUE(run.wait_for_trace("fsync(")) << read_file(logs.file("trace"));

    dir.write("replacement", "put there while the run was held");
    ASSERT_EQ(std::rename(dir.file("replacement").c_str(), dir.file(c.replaced).c_str()), 0);
    const auto replaced = directory_state(dir.path());
    const bool in_time = !run.finished();
    RunResult result = run.result();
    ASSERT_TRUE(in_time) << "userconv ended before the name was replaced";

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(directory_state(dir.path()), replaced) << "a name was renamed, linked or removed";
    EXPECT_FALSE(dir.exists("USER-QZ.BAK"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, SwapChecksItsNames,
    ::testing::Values(
        ReplacedBeforeTheSwap{"user_file", "USER.QZ",
                              "USER.QZ changed during the run: it is no longer the file that was "
                              "converted; nothing was renamed, and the converted data is in "
                              "USER-QZ.TMP.\r\n"},
        ReplacedBeforeTheSwap{"temporary_file", "USER-QZ.TMP",
                              "USER-QZ.TMP changed during the run: it is no longer the file this "
                              "run made; nothing was renamed, and the release 1.3 data is still "
                              "in USER.QZ.\r\n"}),
    [](const ::testing::TestParamInfo<ReplacedBeforeTheSwap>& info) {
        return std::string(info.param.name);
    });

#endif

} // namespace
