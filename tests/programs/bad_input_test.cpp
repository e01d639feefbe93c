// Data files that do not fit their formats, given to the built programs: each
// stops with its message on standard error and exit status 1, and every file
// in the directory is as it was. The trace of strace also shows that the
// files the program must not reach were never touched (strace traces the
// build machine's programs only: a Windows build checks the files alone).

#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "strace_log.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct Traced {
    RunResult result;
    bool traced = false;            // the run was traced: not so in a Windows build
    std::vector<std::string> calls; // the calls on the data files, when traced
};

// Runs the program without a terminal, so that a message meant for the
// console reaches standard error, under strace where the build has it. A
// strace that cannot trace here fails the test: the checks of the trace
// would pass on an empty one.
Traced run_maybe_traced(Program program, const ScratchDir& dir,
                        const std::vector<std::string>& args = {})
{
    RunOptions options;
    options.no_terminal = true;
    options.input = "y";
    options.args = args;
    Traced traced;
#ifndef STRACE_PATH
    traced.result = run_program(program, dir.path(), options);
    return traced;
#else
    EXPECT_TRUE(strace_traces());
    traced.traced = true;
    ScratchDir logs;
    const std::string log = logs.file("trace");
    // -y names the file of every descriptor in the log.
    std::vector<std::string> strace_options = traced_paths(
        dir.path(), {"BOOTH.QZ", "USER.QZ", "BOOTH-QZ.TMP", "USER-QZ.TMP", "USER-QZ.BAK"});
    strace_options.insert(strace_options.begin(), "-y");
    traced.result = run_traced(program, dir.path(), log, strace_options, options);
    for (const TracedCall& call : traced_calls(read_file(log)))
        traced.calls.push_back(call.line);
    return traced;
#endif
}

// What the trace must not show: the files of the steps after the one that
// fails, and any write to a data file. (Once BOOTH.QZ has loaded, votefix
// makes and removes BOOTH-QZ.TMP once, to find out before the passes that
// the booth file can be replaced; it writes nothing into it.)
void expect_untouched(Program program, bool booth_file_fails, const Traced& run)
{
    bool trial_allowed = program == Program::votefix && !booth_file_fails;
    for (const auto& call : run.calls) {
        for (const char* later : {"BOOTH-QZ.TMP", "USER-QZ.TMP", "USER-QZ.BAK"}) {
            if (trial_allowed && std::string(later) == "BOOTH-QZ.TMP")
                continue;
            EXPECT_EQ(call.find(later), std::string::npos) << call;
        }
        if (program == Program::votefix && booth_file_fails) {
            EXPECT_EQ(call.find("USER.QZ"), std::string::npos)
                << "USER.QZ was reached after the booth file failed: " << call;
        }
        EXPECT_FALSE(call.rfind("write", 0) == 0 || call.rfind("pwrite", 0) == 0) << call;
    }
    EXPECT_TRUE(!run.traced || !run.calls.empty()) << "the trace shows not even the booth file";
}

std::string random_bytes(std::size_t count)
{
    std::mt19937 generator; // the default seed: the same bytes everywhere
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes += static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Two booths, the second with `count` on its choice-count line.
std::string second_booth_with_choice_count(const std::string& count)
{
    std::string text = booth_file({simple_booth(7, 3), simple_booth(9, 2)});
    const std::string line = "\r\n2\r\nChoice 1\r\nChoice 2\r\n";
    std::size_t at = text.rfind(line);
    return text.replace(at + 2, 1, count);
}

const std::string DIRECTORY = "<directory>";
const std::string MISSING = "<missing>";

// A USER.QZ for each program: release 1.4 records for votefix, release 1.3
// records for userconv.
struct UserFiles {
    std::string votefix;
    std::string userconv;
};

struct BadInput {
    const char* name;
    std::string booth; // BOOTH.QZ, or DIRECTORY
    UserFiles user;    // USER.QZ, or DIRECTORY, or MISSING
    bool booth_file_fails;
    std::string votefix_message;
    std::string userconv_message;
    bool user_file_read_only = false;
    bool votefix_only = false; // a row of votefix's (and qzcheck's) alone
};

std::vector<BadInput> bad_inputs()
{
    const std::string booths = booth_file({simple_booth(7, 3), simple_booth(9, 2)});
    OldUserSpec ann{"Ann", {}, {}, votes({1, 0})};
    ann.booth_ids[0] = 7;
    ann.booth_ids[1] = 9;
    OldUserSpec bob{"Bob", {}, {}, votes({2})};
    bob.booth_ids[0] = 7;
    const UserFiles users = {user_file({{"Ann", {}, votes({1, 0})}, {"Bob", {}, votes({2})}}),
                             old_user_file({ann, bob})};
    // Two records under a count of three.
    const UserFiles short_users = {with_user_count(users.votefix, 3),
                                   with_user_count(users.userconv, 3)};
    const UserFiles one_byte = {std::string(1, '\x02'), std::string(1, '\x02')};
    const UserFiles directory = {DIRECTORY, DIRECTORY};
    const UserFiles missing = {MISSING, MISSING};
    const UserFiles last_record_short = {users.votefix.substr(0, users.votefix.size() - 1),
                                         users.userconv.substr(0, users.userconv.size() - 1)};
    const UserFiles header_for_two = {header_bytes(2), header_bytes(2)};
    std::vector<BoothSpec> too_many;
    too_many.reserve(21);
    for (int b = 0; b < 21; ++b)
        too_many.push_back(simple_booth(b + 1, 2));

    auto booth_count = [](const std::string& value) {
        return "BOOTH.QZ announces " + value +
               " booths (line 1), outside 0 to 20; no file was changed.\r\n";
    };
    auto choice_count = [](const std::string& value, const std::string& booth = "2 of 2",
                           const std::string& line = "22") {
        return "BOOTH.QZ: booth " + booth + " has " + value + " choices (line " + line +
               "), outside 0 to 20; no file was changed.\r\n";
    };
    auto votefix_short = [](int users, int need, int has) {
        return "USER.QZ is shorter than its user count: " + std::to_string(users) + " users need " +
               std::to_string(need) + " bytes, the file has " + std::to_string(has) +
               "; no file was changed.\r\n";
    };
    auto userconv_short = [](int users, int need, int has) {
        return "USER.QZ is shorter than its user count for release 1.3 records (" +
               std::to_string(users) + " users need " + std::to_string(need) +
               " bytes, the file has " + std::to_string(has) +
               "); it may already be in the release 1.4 layout. No file was changed.\r\n";
    };
    // The voting program stopped while writing BOOTH.QZ: loaded, the missing
    // booths would come out empty and their votes be cleared.
    auto cut_short = [](const std::string& where) {
        return "BOOTH.QZ ends " + where + "; no file was changed.\r\n";
    };
    const std::string without_final_value = booths.substr(0, booths.rfind("\r\n0\r\n") + 2);
    const std::string not_a_booth_file =
        "BOOTH.QZ does not start with a booth count, so it is not a booth file; no file was "
        "changed.\r\n";
    // A release 1.3 file that counts one record short, and a release 1.4
    // file of 33 records that counts 17: sizes that the other layout's
    // records fit, records that read as their own.
    const std::string examples = std::string(QZ_SOURCE_DIR) + "/examples/";
    const std::string old_records = read_file(examples + "release-1.3/USER.QZ");
    const UserFiles counted_one_short = {with_user_count(old_records, 11),
                                         with_user_count(old_records, 11)};
    const std::string of_the_old_size =
        with_user_count(repeated_records(read_file(examples + "USER.QZ"), 33), 17);
    const std::string read_as_release_1_3 =
        "USER.QZ's size fits release 1.4 but its records read as release 1.3 (the user count may "
        "be wrong: 11 records counted, 12 present); no file was changed.\r\n";
    const std::string read_as_release_1_4 =
        "USER.QZ's size fits release 1.3 but its records read as release 1.4 (the user count may "
        "be wrong: 17 records counted, 33 present); no file was changed.\r\n";
    // votefix and userconv read the same booth file, so its messages are shared.
    return {
        {.name = "booth_count_negative",
         .booth = "-1\r\n" + booths.substr(3),
         .user = users,
         .booth_file_fails = true,
         .votefix_message = booth_count("-1"),
         .userconv_message = booth_count("-1")},
        {.name = "booth_count_21",
         .booth = booth_file(too_many),
         .user = users,
         .booth_file_fails = true,
         .votefix_message = booth_count("21"),
         .userconv_message = booth_count("21")},
        // Number lines keep their low 16 bits: 65535 is -1.
        {.name = "booth_count_65535",
         .booth = "65535\r\n" + booths.substr(3),
         .user = users,
         .booth_file_fails = true,
         .votefix_message = booth_count("-1"),
         .userconv_message = booth_count("-1")},
        // The count alone, or over fewer booths than it announces.
        {.name = "booth_count_negative_alone",
         .booth = "-1\r\n",
         .user = users,
         .booth_file_fails = true,
         .votefix_message = booth_count("-1"),
         .userconv_message = booth_count("-1")},
        {.name = "booth_count_21_over_one_booth",
         .booth = "21\r\n" + booth_file({simple_booth(1, 2)}).substr(3),
         .user = users,
         .booth_file_fails = true,
         .votefix_message = booth_count("21"),
         .userconv_message = booth_count("21")},
        {.name = "booth_count_65557_alone",
         .booth = "65557\r\n",
         .user = users,
         .booth_file_fails = true,
         .votefix_message = booth_count("21"),
         .userconv_message = booth_count("21")},
        {.name = "choice_count_negative",
         .booth = second_booth_with_choice_count("-1"),
         .user = users,
         .booth_file_fails = true,
         .votefix_message = choice_count("-1"),
         .userconv_message = choice_count("-1")},
        {.name = "choice_count_21",
         .booth = second_booth_with_choice_count("21"),
         .user = users,
         .booth_file_fails = true,
         .votefix_message = choice_count("21"),
         .userconv_message = choice_count("21")},
        {.name = "choice_count_65535",
         .booth = second_booth_with_choice_count("65535"),
         .user = users,
         .booth_file_fails = true,
         .votefix_message = choice_count("-1"),
         .userconv_message = choice_count("-1")},
        {.name = "choice_count_21_in_the_only_booth",
         .booth = booth_file({simple_booth(1, 21)}),
         .user = users,
         .booth_file_fails = true,
         .votefix_message = choice_count("21", "1 of 1", "8"),
         .userconv_message = choice_count("21", "1 of 1", "8")},
        {.name = "choice_count_negative_in_the_only_booth",
         .booth = "1\r\n7\r\nShort\r\nLong\r\n\r\n\r\n\r\n-1\r\n0\r\n",
         .user = users,
         .booth_file_fails = true,
         .votefix_message = choice_count("-1", "1 of 1", "8"),
         .userconv_message = choice_count("-1", "1 of 1", "8")},
        {.name = "choice_count_25_in_the_second_booth",
         .booth = booth_file({simple_booth(1, 2), simple_booth(2, 25)}),
         .user = users,
         .booth_file_fails = true,
         .votefix_message = choice_count("25", "2 of 2", "20"),
         .userconv_message = choice_count("25", "2 of 2", "20")},
        {.name = "booth_file_of_random_bytes",
         .booth = random_bytes(4096),
         .user = users,
         .booth_file_fails = true,
         .votefix_message = not_a_booth_file,
         .userconv_message = not_a_booth_file},
        {.name = "booth_file_a_directory",
         .booth = DIRECTORY,
         .user = users,
         .booth_file_fails = true,
         .votefix_message = "Unable to open booth data file.\n\r",
         .userconv_message = "Unable to open data file.\n\r"},
        {.name = "booth_file_empty",
         .booth = "",
         .user = users,
         .booth_file_fails = true,
         .votefix_message = cut_short("before its booth count"),
         .userconv_message = cut_short("before its booth count")},
        {.name = "booth_file_cut_to_40_bytes",
         .booth = booths.substr(0, 40),
         .user = users,
         .booth_file_fails = true,
         .votefix_message = cut_short("after line 6, in booth 1 of 2, before its text lines"),
         .userconv_message = cut_short("after line 6, in booth 1 of 2, before its text lines")},
        {.name = "booth_file_ends_inside_the_tallies",
         .booth = booths.substr(0, booths.rfind("\r\n0\r\n0\r\n") + 2),
         .user = users,
         .booth_file_fails = true,
         .votefix_message = cut_short("after line 25, in booth 2 of 2, before its tallies"),
         .userconv_message = cut_short("after line 25, in booth 2 of 2, before its tallies")},
        {.name = "booth_file_without_its_final_value",
         .booth = without_final_value,
         .user = users,
         .booth_file_fails = true,
         .votefix_message = cut_short("after line 26, in booth 2 of 2, before its final value"),
         .userconv_message = cut_short("after line 26, in booth 2 of 2, before its final value")},
        {.name = "booth_file_ctrl_z_before_its_final_value",
         .booth = without_final_value + "\x1A"
                                        "0\r\n",
         .user = users,
         .booth_file_fails = true,
         .votefix_message = cut_short("after line 26, in booth 2 of 2, before its final value"),
         .userconv_message = cut_short("after line 26, in booth 2 of 2, before its final value")},
        {.name = "user_file_of_one_byte",
         .booth = booths,
         .user = one_byte,
         .booth_file_fails = false,
         .votefix_message = "USER.QZ is shorter than its user count: 0 users need 2 bytes, the "
                            "file has 1; no file "
                            "was changed.\r\n",
         .userconv_message = "USER.QZ is shorter than its user count for release 1.3 records (0 "
                             "users need 2 bytes, "
                             "the file has 1); it may already be in the release 1.4 layout. No "
                             "file was changed.\r\n"},
        {.name = "header_announces_more_records",
         .booth = booths,
         .user = short_users,
         .booth_file_fails = false,
         .votefix_message =
             "USER.QZ is shorter than its user count: 3 users need 257 bytes, the file has 172; no "
             "file was changed.\r\n",
         .userconv_message =
             "USER.QZ is shorter than its user count for release 1.3 records (3 users need 497 "
             "bytes, the file has 332); it may already be in the release 1.4 layout. No file was "
             "changed.\r\n"},
        {.name = "last_record_short_by_one_byte",
         .booth = booths,
         .user = last_record_short,
         .booth_file_fails = false,
         .votefix_message = votefix_short(2, 172, 171),
         .userconv_message = userconv_short(2, 332, 331)},
        {.name = "header_only_for_two_users",
         .booth = booths,
         .user = header_for_two,
         .booth_file_fails = false,
         .votefix_message = votefix_short(2, 172, 2),
         .userconv_message = userconv_short(2, 332, 2)},
        {.name = "user_file_missing",
         .booth = booths,
         .user = missing,
         .booth_file_fails = false,
         .votefix_message = "Error opening USER.QZ file.\r\n",
         .userconv_message = "Unable to open user file.\r\n",
         .votefix_only = true},
        {.name = "user_file_read_only",
         .booth = booths,
         .user = users,
         .booth_file_fails = false,
         .votefix_message = "Error opening USER.QZ file.\r\n",
         .userconv_message = "", // run as root, userconv replaces it
         .user_file_read_only = true,
         .votefix_only = true},
        {.name = "user_file_a_directory",
         .booth = booths,
         .user = directory,
         .booth_file_fails = false,
         .votefix_message = "Error opening USER.QZ file.\r\n",
         .userconv_message = "Unable to open user file.\r\n"},
        {.name = "release_1_3_records_counted_one_short",
         .booth = read_file(examples + "release-1.3/BOOTH.QZ"),
         .user = counted_one_short,
         .booth_file_fails = false,
         .votefix_message = read_as_release_1_3,
         .userconv_message = read_as_release_1_3},
        {.name = "release_1_4_records_of_the_size_of_release_1_3_records",
         .booth = read_file(examples + "BOOTH.QZ"),
         .user = {of_the_old_size, of_the_old_size},
         .booth_file_fails = false,
         .votefix_message = read_as_release_1_4,
         .userconv_message = read_as_release_1_4},
    };
}

// Puts the input's BOOTH.QZ and `user` as USER.QZ in `dir`.
void lay_out(const ScratchDir& dir, const BadInput& input, const std::string& user)
{
    if (input.booth == DIRECTORY)
        fs::create_directory(dir.file("BOOTH.QZ"));
    else
        dir.write("BOOTH.QZ", input.booth);
    if (user == DIRECTORY)
        fs::create_directory(dir.file("USER.QZ"));
    else if (user != MISSING)
        dir.write("USER.QZ", user);
    if (input.user_file_read_only)
        dir.make_read_only("USER.QZ");
}

struct Case {
    BadInput input;
    Program program;
};

class BadInputs : public ::testing::TestWithParam<Case> {};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.input.name;
}

TEST_P(BadInputs, StopWithTheirMessageAndChangeNoFile)
{
    const BadInput& input = GetParam().input;
    const Program program = GetParam().program;
    ScratchDir dir;
    lay_out(dir, input, program == Program::votefix ? input.user.votefix : input.user.userconv);
    const auto before = snapshot(dir);
    const unsigned long long booth_file_before = file_number(dir.file("BOOTH.QZ"));
    const unsigned long long user_file_before = file_number(dir.file("USER.QZ"));

    Traced run = run_maybe_traced(program, dir);

    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err,
              program == Program::votefix ? input.votefix_message : input.userconv_message);
    if (program == Program::votefix) {
        EXPECT_EQ(run.result.out, "") << "nothing of a pass may stand on standard output";
    } else {
        EXPECT_EQ(run.result.out, USERCONV_WARNING + "\r\n") << "a conversion began";
    }
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_EQ(file_number(dir.file("BOOTH.QZ")), booth_file_before) << "BOOTH.QZ was rewritten";
    EXPECT_EQ(file_number(dir.file("USER.QZ")), user_file_before) << "USER.QZ was rewritten";
    expect_untouched(program, input.booth_file_fails, run);
}

#ifndef _WIN32
// Beside a terminal, each refusal goes where it went without one: a message
// for the console to the terminal (after userconv's echo of the answer), the
// others to standard error. (On Windows the tests give a program no console.)
TEST(BadInputs, BesideATerminalEachRefusalTakesItsOwnChannel)
{
    for (const BadInput& input : bad_inputs())
        for (Program program : {Program::votefix, Program::userconv}) {
            if (program == Program::userconv && input.votefix_only)
                continue;
            SCOPED_TRACE(std::string(program_name(program)) + " " + input.name);
            const bool votefix = program == Program::votefix;
            ScratchDir dir;
            lay_out(dir, input, votefix ? input.user.votefix : input.user.userconv);
            const auto before = snapshot(dir);
            RunOptions options;
            options.input = votefix ? "" : "y";

            const RunResult run = run_program(program, dir.path(), options);

            EXPECT_EQ(run.status, 1);
            const std::string& message = votefix ? input.votefix_message : input.userconv_message;
            const bool for_the_console = message.ends_with("\n\r");
            EXPECT_EQ(run.terminal, (votefix ? "" : "y") + (for_the_console ? message : ""));
            EXPECT_EQ(run.err, for_the_console ? "" : message);
            EXPECT_EQ(run.out, votefix ? "" : USERCONV_WARNING + "\r\n");
            EXPECT_EQ(snapshot(dir), before);
        }
}
#endif

std::vector<Case> all_cases()
{
    std::vector<Case> cases;
    for (const auto& input : bad_inputs())
        for (Program program : {Program::votefix, Program::userconv})
            if (program == Program::votefix || !input.votefix_only)
                cases.push_back({input, program});
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(program_name(info.param.program)) + "_" + info.param.input.name;
}

INSTANTIATE_TEST_SUITE_P(Programs, BadInputs, ::testing::ValuesIn(all_cases()), case_name);

// The same inputs given to qzcheck, with the release 1.4 user file: it
// reports votefix's refusal in votefix's own words and exits with status 2,
// never opening a file for writing. The temporary files and the backup it
// only looks at.
class QzcheckBadInputs : public ::testing::TestWithParam<BadInput> {};

void PrintTo(const BadInput& input, std::ostream* out)
{
    *out << input.name;
}

TEST_P(QzcheckBadInputs, AreReportedWithStatus2AndChangeNoFile)
{
    const BadInput& input = GetParam();
    ScratchDir dir;
    lay_out(dir, input, input.user.votefix);
    const auto before = snapshot(dir);

    Traced run = run_maybe_traced(Program::qzcheck, dir);
    EXPECT_EQ(run.result.status, 2);
    EXPECT_EQ(run.result.err.rfind("qzcheck: " + without_line_end(input.votefix_message) + "\n", 0),
              0u)
        << run.result.err;
    EXPECT_NE(run.result.out.find("Summary: "), std::string::npos) << run.result.out;
    EXPECT_EQ(run.result.out.find('\r'), std::string::npos);
    EXPECT_EQ(snapshot(dir), before);
    for (const auto& call : run.calls) {
        EXPECT_FALSE(call.rfind("write", 0) == 0 || call.rfind("pwrite", 0) == 0) << call;
        for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"})
            EXPECT_EQ(call.find(flag), std::string::npos) << call;
        const bool looks = call.rfind("statx(", 0) == 0 || call.rfind("faccessat2(", 0) == 0;
        for (const char* other : {"BOOTH-QZ.TMP", "USER-QZ.TMP", "USER-QZ.BAK"})
            EXPECT_TRUE(looks || call.find(other) == std::string::npos) << call;
    }
    EXPECT_TRUE(!run.traced || !run.calls.empty()) << "the trace shows not even the booth file";
}

INSTANTIATE_TEST_SUITE_P(Qzcheck, QzcheckBadInputs, ::testing::ValuesIn(bad_inputs()),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                             return std::string(info.param.name);
                         });

// The real second run: a converted USER.QZ beside the backup of the first
// run. It stops before it makes USER-QZ.TMP and leaves every file as it was.
TEST(BadInputs, UserconvRunASecondTimeStopsBeforeMakingTheTemporaryFile)
{
    ScratchDir dir;
    OldUserSpec ann{"Ann", {}, {}, votes({1, 0})};
    ann.booth_ids[0] = 7;
    ann.booth_ids[1] = 9;
    OldUserSpec bob{"Bob", {}, {}, votes({2, 1})};
    bob.booth_ids[0] = 7;
    bob.booth_ids[1] = 9;
    dir.write("BOOTH.QZ", booth_file({simple_booth(7, 3), simple_booth(9, 2)}));
    dir.write("USER.QZ", old_user_file({ann, bob}));
    RunOptions options;
    options.no_terminal = true;
    options.input = "y";
    ASSERT_EQ(run_userconv(dir.path(), options).status, 0);
    ASSERT_EQ(dir.read("USER.QZ").size(), 2u + 2 * 85);
    const auto before = snapshot(dir);

    Traced second = run_maybe_traced(Program::userconv, dir);
    EXPECT_EQ(second.result.status, 1);
    EXPECT_EQ(second.result.err,
              "USER.QZ is shorter than its user count for release 1.3 records (2 users need 332 "
              "bytes, the file has 172); it may already be in the release 1.4 layout. No file "
              "was changed.\r\n");
    EXPECT_EQ(snapshot(dir), before);
    expect_untouched(Program::userconv, false, second);
}

// A release 1.3 USER.QZ before the conversion: votefix would cut its 165-byte
// records into 85-byte ones and overwrite names. It stops before the tidy
// pass begins, and says what to do.
TEST(BadInputs, VotefixRefusesAUserFileInTheRelease13Layout)
{
    const std::string examples = std::string(QZ_SOURCE_DIR) + "/examples/release-1.3/";
    ScratchDir dir;
    dir.write("BOOTH.QZ", read_file(examples + "BOOTH.QZ"));
    dir.write("USER.QZ", read_file(examples + "USER.QZ"));
    const auto before = snapshot(dir);

    Traced run = run_maybe_traced(Program::votefix, dir);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err,
              "USER.QZ looks like the release 1.3 layout: 12 users of 165 bytes make its 1982 "
              "bytes exactly; run userconv to convert it first. No file was changed.\r\n");
    EXPECT_EQ(run.result.out, "") << "the tidy pass began";
    EXPECT_EQ(snapshot(dir), before);
    for (const auto& call : run.calls)
        EXPECT_FALSE(call.rfind("pwrite", 0) == 0 || call.rfind("write", 0) == 0) << call;

    // With a byte behind its records the size fits release 1.4 too, but the
    // records still read as release 1.3, and votefix still stops first.
    dir.write("USER.QZ", read_file(examples + "USER.QZ") + "x");
    const auto with_a_byte_more = snapshot(dir);
    run = run_maybe_traced(Program::votefix, dir);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err,
              "USER.QZ's size fits release 1.4 but its records read as release 1.3 (12 records "
              "counted, 12 present, with bytes behind them); no file was changed.\r\n");
    EXPECT_EQ(run.result.out, "") << "the tidy pass began";
    EXPECT_EQ(snapshot(dir), with_a_byte_more);
}

// The example files of both releases under counts one to three off either
// way. Too many: shorter than the records counted, but for votefix a release
// 1.3 file of more than 2 + 85 n bytes, whose records read as release 1.3.
// Too few: votefix takes a release 1.4 file as before (the records behind
// the count are left as they are) and userconv finds it too short; a release
// 1.3 file both refuse, for its records read as release 1.3 and more of them
// lie behind the count.
TEST(BadInputs, CountsOffByOneToThreeInEitherRelease)
{
    const std::string examples = std::string(QZ_SOURCE_DIR) + "/examples/";
    const std::string records = read_file(examples + "USER.QZ");
    const std::string old_records = read_file(examples + "release-1.3/USER.QZ");
    auto shorter = [](int count, std::size_t record_size, std::size_t size) {
        const std::string need = std::to_string(2 + record_size * static_cast<std::size_t>(count));
        if (record_size == 85)
            return "USER.QZ is shorter than its user count: " + std::to_string(count) +
                   " users need " + need + " bytes, the file has " + std::to_string(size) +
                   "; no file was changed.\r\n";
        return "USER.QZ is shorter than its user count for release 1.3 records (" +
               std::to_string(count) + " users need " + need + " bytes, the file has " +
               std::to_string(size) +
               "); it may already be in the release 1.4 layout. No file was changed.\r\n";
    };
    auto read_as_release_1_3 = [](int count) {
        return "USER.QZ's size fits release 1.4 but its records read as release 1.3 (the user "
               "count may be wrong: " +
               std::to_string(count) + " records counted, 12 present); no file was changed.\r\n";
    };
    for (int off : {-3, -2, -1, 1, 2, 3}) {
        const int count = 12 + off;
        struct {
            const char* release;
            std::string users;
            std::string votefix; // empty: it takes the file
            std::string userconv;
            int qzcheck;
        } const cases[] = {
            {"1.4", with_user_count(records, static_cast<std::int16_t>(count)),
             off > 0 ? shorter(count, 85, 1022) : "", shorter(count, 165, 1022), off > 0 ? 2 : 1},
            {"1.3", with_user_count(old_records, static_cast<std::int16_t>(count)),
             read_as_release_1_3(count),
             off > 0 ? shorter(count, 165, 1982) : read_as_release_1_3(count), 2},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE("release " + std::string(c.release) + ", count " + std::to_string(count));
            ScratchDir dir;
            dir.write("BOOTH.QZ", read_file(examples + (c.release == std::string("1.4")
                                                            ? "BOOTH.QZ"
                                                            : "release-1.3/BOOTH.QZ")));
            dir.write("USER.QZ", c.users);
            const auto before = snapshot(dir);
            EXPECT_EQ(run_maybe_traced(Program::qzcheck, dir).result.status, c.qzcheck);
            const Traced conversion = run_maybe_traced(Program::userconv, dir);
            EXPECT_EQ(conversion.result.status, 1);
            EXPECT_EQ(conversion.result.err, c.userconv);
            EXPECT_EQ(snapshot(dir), before);
            const Traced run = run_maybe_traced(Program::votefix, dir);
            if (c.votefix.empty()) {
                // The counted records tidied, those behind them as they were.
                EXPECT_EQ(run.result.status, 0) << run.result.err;
                EXPECT_TRUE(dir.read("USER.QZ") ==
                            tidied_user_file(c.users, parse_booth_file(before.at("BOOTH.QZ"))));
                continue;
            }
            EXPECT_EQ(run.result.status, 1);
            EXPECT_EQ(run.result.err, c.votefix);
            EXPECT_EQ(snapshot(dir), before);
            expect_untouched(Program::votefix, false, run);
        }
    }
}

// A program's usage error, saying what is wrong.
std::string usage_error(const std::string& name, const std::string& problem)
{
    return name + ": " + problem + "\nTry '" + name + " --help' for more information.\n";
}

std::string unrecognized_argument(const std::string& name, const std::string& argument)
{
    return usage_error(name, "unrecognized argument '" + argument + "'");
}

// The first line of a program's usage: votefix and userconv name their options.
std::string usage_line(Program program)
{
    if (program == Program::votefix)
        return "Usage: votefix [--keep-slots | --move-votes] [DIRECTORY]\n";
    if (program == Program::userconv)
        return "Usage: userconv [--move-votes] [DIRECTORY]\n";
    return "Usage: " + std::string(program_name(program)) + " [--help | --version]\n";
}

// --help and --version answer on standard output; votefix's --keep-slots or
// --move-votes, alone, runs; any other option is a usage error that names
// it (a word that is no option is the directory: directory_argument_test).
// In none of these cases is a data file opened, and userconv asks nothing.
TEST(BadInputs, ArgumentsAreAnsweredWithoutTouchingADataFile)
{
    struct {
        std::vector<std::string> args;
        int status;
        std::string version{};          // the line on standard output for --version
        std::string unrecognized{};     // the argument a usage error names
        std::string votefix_problem{};  // votefix's own words for it, where they differ
        std::string userconv_problem{}; // and userconv's
    } const cases[] = {
        {.args = {"--help"}, .status = 0},
        {.args = {"-h"}, .status = 0},
        {.args = {"--version"}, .status = 0, .version = " (qzutils) 1.4.0\n"},
        {.args = {"--bogus"}, .status = 2, .unrecognized = "--bogus"},
        {.args = {"--hepl"}, .status = 2, .unrecognized = "--hepl"},
        {.args = {"-v"}, .status = 2, .unrecognized = "-v"},
#ifdef _WIN32
        {.args = {"/?"}, .status = 0},
        // The system's own switch for help stands alone as --help does.
        {.args = {"/?", "extra"},
         .status = 2,
         .votefix_problem = "'/?' stands alone, without other arguments",
         .userconv_problem = "'/?' stands alone, without other arguments"},
#endif
        {.args = {"--help", "extra"},
         .status = 2,
         .votefix_problem = "'--help' stands alone, without other arguments",
         .userconv_problem = "'--help' stands alone, without other arguments"},
        {.args = {"--help", "-x"},
         .status = 2,
         .unrecognized = "-x",
         .votefix_problem = "'--help' stands alone, without other arguments"},
        {.args = {"--", "one", "two"},
         .status = 2,
         .votefix_problem = "one directory only: 'two' follows the directory 'one'",
         .userconv_problem = "one directory only: 'two' follows the directory 'one'"},
        {.args = {"--keep-slots", "--move-votes"},
         .status = 2,
         .unrecognized = "--keep-slots",
         .votefix_problem = "--keep-slots and --move-votes exclude each other"},
        {.args = {"--move-votes", "--version"},
         .status = 2,
         .unrecognized = "--move-votes",
         .votefix_problem = "'--version' stands alone, without other arguments",
         .userconv_problem = "'--version' stands alone, without other arguments"},
    };
    const std::string booths = booth_file({simple_booth(7, 3)});
    for (Program program : {Program::votefix, Program::userconv}) {
        const std::string name = program_name(program);
        const std::string users = program == Program::votefix
                                      ? user_file({{"Ann", {}, votes({5})}})
                                      : old_user_file({{"Ann", {}, {}, votes({1})}});
        for (const auto& c : cases) {
            std::string command = name;
            for (const std::string& arg : c.args)
                command.append(" ").append(arg);
            SCOPED_TRACE(command);
            ScratchDir dir;
            dir.write("BOOTH.QZ", booths);
            dir.write("USER.QZ", users);
            const auto before = snapshot(dir);

            Traced run = run_maybe_traced(program, dir, c.args);
            EXPECT_EQ(run.result.status, c.status);
            if (c.status == 2) {
                const std::string& own =
                    program == Program::votefix ? c.votefix_problem : c.userconv_problem;
                EXPECT_EQ(run.result.err,
                          usage_error(name, !own.empty() ? own
                                                         : "unrecognized argument '" +
                                                               c.unrecognized + "'"));
                EXPECT_EQ(run.result.out, "");
            } else if (c.version.empty()) {
                const std::string& usage = run.result.out;
                EXPECT_EQ(usage.rfind(usage_line(program), 0), 0u) << usage;
                EXPECT_EQ(usage.find('\r'), std::string::npos) << "plain LF line ends";
                EXPECT_EQ(run.result.err, "");
                if (program == Program::votefix) {
                    EXPECT_NE(usage.find("--move-votes (every vote goes with its booth"),
                              std::string::npos)
                        << usage;
                    EXPECT_NE(usage.find("--keep-slots (every vote stays in its slot)"),
                              std::string::npos)
                        << usage;
                }
            } else {
                EXPECT_EQ(run.result.out, name + c.version);
                EXPECT_EQ(run.result.err, "");
            }
            EXPECT_EQ(run.result.out.find("WARNING"), std::string::npos);
            EXPECT_EQ(snapshot(dir), before);
            EXPECT_TRUE(run.calls.empty()) << "a data file was reached: " << run.calls.front();
        }
    }
}

// The help of the two programs that change files sends the operator to
// qzcheck first, and every help ends at the program's manual as the system
// has it: the manual page, or on Windows the page as text in the package.
TEST(BadInputs, HelpEndsWithTheManualAndTheWayToLookFirst)
{
#ifdef _WIN32
    const std::string manual = ".txt.\n";
#else
    const std::string manual = "(1).\n";
#endif
    const std::string look_first = "Run qzcheck first: it shows what this run would change.\n";
    ScratchDir dir;
    RunOptions options;
    options.args = {"--help"};
    for (Program program : {Program::votefix, Program::userconv, Program::qzcheck}) {
        const std::string name = program_name(program);
        SCOPED_TRACE(name);
        const RunResult help = run_program(program, dir.path(), options);
        ASSERT_EQ(help.status, 0) << help.err;
        std::string ending = program == Program::qzcheck ? "" : look_first;
        ending.append("See ").append(name).append(manual);
        ASSERT_GE(help.out.size(), ending.size()) << help.out;
        EXPECT_EQ(help.out.substr(help.out.size() - ending.size()), ending) << help.out;
        if (program == Program::qzcheck) {
            EXPECT_EQ(help.out.find("Run qzcheck first"), std::string::npos) << help.out;
        }
    }
}

// userconv's one option: taken wherever it stands, as often as it is given;
// beside it, any other option is a usage error that names it as before,
// and --help and --version stand alone. No data file is reached.
TEST(BadInputs, UserconvTakesMoveVotesAndNothingElse)
{
    const std::string stands_alone = "userconv: '--help' stands alone, without other arguments\n"
                                     "Try 'userconv --help' for more information.\n";
    struct {
        std::vector<std::string> args;
        std::string err; // empty: the run converts
    } const cases[] = {
        {{"--move-votes"}, ""},
        {{"--move-votes", "--move-votes"}, ""},
        {{"--move-votes", "-x"}, unrecognized_argument("userconv", "-x")},
        {{"-x", "--move-votes"}, unrecognized_argument("userconv", "-x")},
        {{"--move-votes", "--help", "-x"}, unrecognized_argument("userconv", "-x")},
        {{"--move-votes", "--movevotes"}, unrecognized_argument("userconv", "--movevotes")},
        {{"--move-votes", "--help"}, stands_alone},
        {{"--help", "--move-votes"}, stands_alone},
        {{"--move-votes", "--version"},
         "userconv: '--version' stands alone, without other arguments\n"
         "Try 'userconv --help' for more information.\n"},
    };
    const std::string booths = booth_file({simple_booth(7, 3), simple_booth(9, 2)});
    const std::string users = old_user_file({{"Ann", {}, {9, 7}, votes({1, 2})}});
    for (const auto& c : cases) {
        std::string command = "userconv";
        for (const std::string& arg : c.args)
            command.append(" ").append(arg);
        SCOPED_TRACE(command);
        ScratchDir dir;
        dir.write("BOOTH.QZ", booths);
        dir.write("USER.QZ", users);
        const auto before = snapshot(dir);

        Traced run = run_maybe_traced(Program::userconv, dir, c.args);
        if (c.err.empty()) {
            EXPECT_EQ(run.result.status, 0) << run.result.err;
            EXPECT_EQ(dir.read("USER.QZ"),
                      user_file({{"Ann", {}, votes({2, 1})}})); // each vote with its booth
            continue;
        }
        EXPECT_EQ(run.result.status, 2);
        EXPECT_EQ(run.result.err, c.err);
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(snapshot(dir), before);
        EXPECT_TRUE(run.calls.empty()) << "a data file was reached: " << run.calls.front();
    }
}

} // namespace
