// qzcheck run as a whole on fixtures: what it counts against what votefix
// and userconv then change on a copy, the form of its two reports, its exit
// statuses and arguments. After every run of qzcheck every entry of the
// directory is as it was: bytes, inode, permission bits and owner.

#include "entry_state.hpp"
#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#endif

namespace {

using Json = nlohmann::json;

using user_layout::OLD_RECORD;
using user_layout::RECORD;

RunOptions quiet(std::vector<std::string> args = {})
{
    RunOptions options;
    options.no_terminal = true;
    options.args = std::move(args);
    return options;
}

// Runs qzcheck on `directory`, and fails the test unless every entry there is
// exactly as it was before.
RunResult check(const std::string& directory, std::vector<std::string> args = {},
                const std::string& run_in = "")
{
    const auto before = directory_state(directory);
    RunResult result = run_qzcheck(run_in.empty() ? directory : run_in, quiet(std::move(args)));
    EXPECT_EQ(directory_state(directory), before) << "qzcheck changed the directory";
    return result;
}

Json json_check(const std::string& directory)
{
    RunResult result = check(directory, {"--json"});
    Json document = Json::parse(result.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << "not one JSON document:\n" << result.out;
    if (document.is_discarded())
        return Json::object();
    EXPECT_EQ(document["exit_status"], result.status);
    return document;
}

// The lines of a text, each with its LF.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// The text report: LF line ends, 80 columns at most, the same for two runs.
void expect_plain_report(const std::string& directory, int status)
{
    RunResult first = check(directory);
    RunResult second = check(directory);
    EXPECT_EQ(first.status, status);
    EXPECT_EQ(first.out, second.out) << "two runs on the same files differ";
    EXPECT_EQ(first.out.find('\r'), std::string::npos) << first.out;
    ASSERT_FALSE(first.out.empty());
    EXPECT_EQ(first.out.back(), '\n');
    for (const std::string& line : lines_of(first.out))
        EXPECT_LE(line.size(), 81u) << "wider than 80 columns: " << line;
    // Every trouble is on standard error too, one line each.
    for (const std::string& line : lines_of(first.err)) {
        EXPECT_EQ(line.rfind("qzcheck: ", 0), 0u) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos);
    }
    EXPECT_EQ(first.err.empty(), status != 2) << first.err;
}

std::int16_t vote_at(const std::string& file, std::size_t record_start, std::size_t votes_at,
                     int slot)
{
    return le16_at(file, record_start + votes_at + 2 * static_cast<std::size_t>(slot));
}

// Copies the data files of `from` into `to`.
void copy_data_files(const std::string& from, const ScratchDir& to)
{
    for (const auto& [name, state] : directory_state(from))
        if (state.kind == "file")
            to.write(name, state.bytes);
}

// What votefix changed, counted from the files before and after its run.
void expect_votefix_counts(const Json& report, const std::string& booths_before,
                           const std::string& users_before, const ScratchDir& after)
{
    const std::string users_after = after.read("USER.QZ");
    ASSERT_EQ(users_after.size(), users_before.size());
    const Json& votefix = report["votefix"];
    ASSERT_TRUE(votefix.is_object()) << report.dump(2);
    const int booth_count = static_cast<int>(report["booth_file"]["booths"].size());
    const int users = votefix["users"];
    int rewritten = 0, unoccupied = 0;
    std::vector<int> reset(static_cast<std::size_t>(booth_count), 0);
    for (int u = 0; u < users; ++u) {
        std::size_t start = user_layout::record_at(u);
        if (users_before.compare(start, RECORD, users_after, start, RECORD) != 0)
            ++rewritten;
        for (int s = 0; s < 20; ++s) {
            if (vote_at(users_before, start, user_layout::VOTES, s) ==
                vote_at(users_after, start, user_layout::VOTES, s))
                continue;
            if (s < booth_count)
                ++reset[static_cast<std::size_t>(s)];
            else
                ++unoccupied;
        }
    }
    EXPECT_EQ(votefix["records_rewritten"], rewritten);
    EXPECT_EQ(votefix["unoccupied_slot_votes"], unoccupied);
    for (int s = 0; s < booth_count; ++s)
        EXPECT_EQ(votefix["slots"][s]["votes_reset"], reset[static_cast<std::size_t>(s)])
            << "slot " << s;

    // votefix saves in normal form, so its booth file parses as one.
    const std::vector<BoothSpec> saved = parse_booth_file(after.read("BOOTH.QZ"));
    ASSERT_EQ(static_cast<int>(saved.size()), booth_count);
    std::set<std::pair<int, int>> listed;
    for (const Json& difference : votefix["tally_differences"]) {
        int slot = difference["slot"], choice = difference["choice"];
        listed.insert({slot, choice});
        EXPECT_EQ(difference["counted"], saved[slot].tallies[choice]);
        EXPECT_EQ(difference["file"], report["booth_file"]["booths"][slot]["tallies"][choice]);
    }
    for (int b = 0; b < booth_count; ++b) {
        const Json& before = report["booth_file"]["booths"][b]["tallies"];
        for (std::size_t k = 0; k < saved[b].tallies.size(); ++k)
            EXPECT_EQ(before[k] != saved[b].tallies[k], listed.count({b, static_cast<int>(k)}) == 1)
                << "slot " << b << " choice " << k;
    }

    // The lines that a save changes, where the tallies stay what they were.
    const std::string booths_after = after.read("BOOTH.QZ");
    if (votefix["tally_differences"].empty()) {
        std::vector<std::string> was = lines_of(booths_before), now = lines_of(booths_after);
        std::size_t changed = 0;
        for (std::size_t i = 0; i < std::max(was.size(), now.size()); ++i)
            if (i >= was.size() || i >= now.size() || was[i] != now[i])
                ++changed;
        EXPECT_EQ(report["booth_file"]["changed_lines"], changed);
    }
    const bool changed = booths_after != booths_before || users_after != users_before;
    EXPECT_EQ(votefix["changes"], changed);
    EXPECT_EQ(report["exit_status"], changed ? 1 : 0);
}

// What userconv changed: the old file is the backup, the new one beside it.
void expect_userconv_counts(const Json& report, const std::string& users_before,
                            const ScratchDir& after)
{
    const Json& userconv = report["userconv"];
    ASSERT_TRUE(userconv.is_object()) << report.dump(2);
    ASSERT_EQ(after.read("USER-QZ.BAK"), users_before);
    const std::string converted = after.read("USER.QZ");
    EXPECT_EQ(userconv["converted_size"], converted.size());
    const int booth_count = static_cast<int>(report["booth_file"]["booths"].size());
    const int users = userconv["users"];
    std::vector<int> kept(static_cast<std::size_t>(booth_count)), dropped(kept);
    int unoccupied = 0;
    for (int u = 0; u < users; ++u) {
        std::size_t old_start = user_layout::record_at(u, OLD_RECORD);
        std::size_t new_start = user_layout::record_at(u);
        for (int s = 0; s < 20; ++s) {
            std::int16_t old_vote = vote_at(users_before, old_start, user_layout::OLD_VOTES, s);
            if (old_vote == -1)
                continue;
            bool was_kept = vote_at(converted, new_start, user_layout::VOTES, s) == old_vote;
            if (s >= booth_count)
                ++unoccupied;
            else
                ++(was_kept ? kept : dropped)[static_cast<std::size_t>(s)];
        }
    }
    EXPECT_EQ(userconv["unoccupied_slot_votes"], unoccupied);
    for (int s = 0; s < booth_count; ++s) {
        EXPECT_EQ(userconv["slots"][s]["kept"], kept[static_cast<std::size_t>(s)]) << "slot " << s;
        EXPECT_EQ(userconv["slots"][s]["dropped"], dropped[static_cast<std::size_t>(s)])
            << "slot " << s;
    }
    EXPECT_EQ(report["exit_status"], 1);
}

std::string with_lf_line_ends(std::string text)
{
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

struct Fixture {
    const char* name;
    std::function<void(const ScratchDir&)> make;
    Program runs; // the program that the files call for
};

std::string example(const std::string& name)
{
    return read_file(std::string(QZ_SOURCE_DIR) + "/examples/" + name);
}

// Two booths of 3 and 2 choices, stale tallies, and votes past their booth,
// in slots without a booth and below -1.
const std::vector<BoothSpec> STALE_BOOTHS = [] {
    BoothSpec first = simple_booth(7, 3), second = simple_booth(9, 2);
    first.tallies = {5, 0, 1};
    second.tallies = {4, 4};
    return std::vector<BoothSpec>{first, second};
}();
const std::string MIXED_USERS = [] {
    std::vector<UserSpec> users;
    for (int u = 0; u < 40; ++u) {
        UserSpec user{"User " + std::to_string(u),
                      {1, 2, 3, static_cast<std::uint8_t>(u)},
                      votes({u % 5 - 1, u % 4 - 2, u % 3})};
        if (u % 7 == 0)
            user.votes[19] = 0;
        if (u % 11 == 0)
            user.votes[0] = -5;
        users.push_back(user);
    }
    return user_file(users);
}();

OldUserSpec old_user(const std::string& name, std::array<std::int32_t, 20> ids, Votes v)
{
    return {name, {9, 8, 7, 6}, ids, v};
}

std::vector<Fixture> fixtures()
{
    return {
        {.name = "examples",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", example("BOOTH.QZ"));
                 d.write("USER.QZ", example("USER.QZ"));
             },
         .runs = Program::votefix},
        {.name = "examples_release_1_3",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", example("release-1.3/BOOTH.QZ"));
                 d.write("USER.QZ", example("release-1.3/USER.QZ"));
             },
         .runs = Program::userconv},
        {.name = "stale_tallies_and_votes_out_of_range_with_trailing_bytes",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", booth_file(STALE_BOOTHS));
                 d.write("USER.QZ", MIXED_USERS + "trailing");
             },
         .runs = Program::votefix},
        {.name = "files_that_agree",
         .make =
             [](const ScratchDir& d) {
                 const std::vector<BoothSpec> booths = parse_booth_file(booth_file(STALE_BOOTHS));
                 const std::string tidied = tidied_user_file(MIXED_USERS, booths);
                 d.write("BOOTH.QZ", booth_file(counted_booths(booths, tidied)));
                 d.write("USER.QZ", tidied);
             },
         .runs = Program::votefix},
        {.name = "lf_line_ends_and_lines_after_the_last_booth_with_right_tallies",
         .make =
             [](const ScratchDir& d) {
                 const std::vector<BoothSpec> booths = parse_booth_file(booth_file(STALE_BOOTHS));
                 const std::string tidied = tidied_user_file(MIXED_USERS, booths);
                 d.write("BOOTH.QZ", with_lf_line_ends(booth_file(counted_booths(booths, tidied))) +
                                         "x\ny\n\x1Az");
                 d.write("USER.QZ", tidied);
             },
         .runs = Program::votefix},
        {.name = "no_users_and_old_tallies",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", booth_file(STALE_BOOTHS));
                 d.write("USER.QZ", header_bytes(0));
             },
         .runs = Program::votefix},
        {.name = "empty_user_file_and_a_negative_count",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", booth_file(STALE_BOOTHS));
                 d.write("USER.QZ", header_bytes(-3) + "xyz");
             },
         .runs = Program::votefix},
        {.name = "no_booths",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", booth_file({}));
                 d.write("USER.QZ", MIXED_USERS);
             },
         .runs = Program::votefix},
        // One byte more than release 1.3 records make: votefix takes it
        // for release 1.4 records, and what it would change is what it does.
        {.name = "release_1_3_records_and_one_byte_more",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", example("release-1.3/BOOTH.QZ"));
                 d.write("USER.QZ", example("release-1.3/USER.QZ") + "x");
             },
         .runs = Program::votefix},
        {.name = "release_1_3_with_a_backup_left_and_ids_of_all_32_bits",
         .make =
             [](const ScratchDir& d) {
                 BoothSpec high = simple_booth(-2, 4), far = simple_booth(70000, 3);
                 d.write("BOOTH.QZ", booth_file({high, far, simple_booth(5, 2)}));
                 std::vector<OldUserSpec> users;
                 users.reserve(30);
                 for (int u = 0; u < 30; ++u)
                     users.push_back(old_user("Old " + std::to_string(u),
                                              {u % 2 ? -2 : 3, u % 3 ? 70000 : 4464, 5, 0, 8},
                                              votes({u % 4, u % 3 - 1, u % 5 - 1, 1, 2})));
                 d.write("USER.QZ", old_user_file(users));
                 d.write("USER-QZ.BAK", "an older backup");
             },
         .runs = Program::userconv},
    };
}

class QzcheckCounts : public ::testing::TestWithParam<Fixture> {};

void PrintTo(const Fixture& fixture, std::ostream* out)
{
    *out << fixture.name;
}

// The check, then the program on a copy: every count of the report is what
// the program then changes.
TEST_P(QzcheckCounts, AreWhatTheProgramThenChanges)
{
    const Fixture& fixture = GetParam();
    ScratchDir dir;
    fixture.make(dir);
    const Json report = json_check(dir.path());
    expect_plain_report(dir.path(), report["exit_status"]);

    ScratchDir copy;
    copy_data_files(dir.path(), copy);
    if (fixture.runs == Program::votefix) {
        EXPECT_FALSE(report["userconv"].contains("users")) << "userconv was checked";
        RunResult run = run_votefix(copy.path(), quiet());
        ASSERT_EQ(run.status, 0) << run.err;
        expect_votefix_counts(report, dir.read("BOOTH.QZ"), dir.read("USER.QZ"), copy);
    } else {
        EXPECT_FALSE(report["votefix"].contains("users")) << "votefix was checked";
        EXPECT_EQ(report["user_file"]["layout"], "release 1.3");
        RunOptions options = quiet();
        options.input = "y";
        RunResult run = run_userconv(copy.path(), options);
        ASSERT_EQ(run.status, 0) << run.err;
        expect_userconv_counts(report, dir.read("USER.QZ"), copy);
    }
    // Run on the files as the program left them, the check finds nothing
    // more for votefix to do.
    if (fixture.runs == Program::votefix) {
        const Json again = json_check(copy.path());
        EXPECT_EQ(again["exit_status"], 0) << again.dump(2);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QzcheckCounts, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             return std::string(info.param.name);
                         });

// The example data, as the manual page and README show them: the verdict
// first.
TEST(Qzcheck, ReportsTheExampleData)
{
    ScratchDir dir;
    dir.write("BOOTH.QZ", example("BOOTH.QZ"));
    dir.write("USER.QZ", example("USER.QZ"));
    RunResult result = check(dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Summary: votefix would rewrite 5 of 12 records of USER.QZ and 12 "
                        "tallies of\n");
    EXPECT_EQ(lines[1], "BOOTH.QZ (exit status 1).\n");
    EXPECT_EQ(lines[2], "BOOTH.QZ: 4 booths, 694 bytes in 61 lines\n");
    EXPECT_EQ(lines[4], "     0         1001        4  \"Club colours\"\n");
    EXPECT_NE(result.out.find("USER.QZ: 12 users, 1022 bytes: the size of release 1.4 records\n"
                              "votefix takes the files.\nWhat votefix would change:\n"),
              std::string::npos)
        << result.out;
    // A healthy release 1.4 file shows nothing of userconv.
    EXPECT_EQ(result.out.find("userconv"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  votes reset in slots that no booth occupies: 2\n"
                              "    slot  6: 1\n    slot 19: 1\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(lines.back(), "  records rewritten: 5 of 12\n");
}

// Texts with bytes outside ASCII and a long short text are shown escaped
// and cut to the width; JSON carries the same escaped text.
TEST(Qzcheck, ShowsTextsOfAnyBytesInPrintableAscii)
{
    ScratchDir dir;
    BoothSpec odd = simple_booth(1, 2);
    odd.short_text =
        std::string("Caf\xE9\t\\ \x01\x7F\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF7\xF6\xF5", 20);
    dir.write("BOOTH.QZ", booth_file({odd}));
    dir.write("USER.QZ", user_file({{"Ann", {}, votes({1})}}));
    RunResult result = check(dir.path());
    EXPECT_NE(result.out.find("  \"Caf\\xE9\\t\\\\ \\x01\\x7F\\xFF\\xFE\\xFD\\xFC\\xFB\\xFA"
                              "\"...\n"),
              std::string::npos)
        << result.out;
    const Json report = json_check(dir.path());
    EXPECT_EQ(report["booth_file"]["booths"][0]["short_text"],
              "Caf\\xE9\\t\\\\ \\x01\\x7F\\xFF\\xFE\\xFD\\xFC\\xFB\\xFA\\xF9\\xF8\\xF7\\xF6\\xF5");
}

#ifndef _WIN32
// The other run's lock, taken here as the POSIX implementation takes it:
// held exclusive, qzcheck refuses at once; held shared (another check), it
// goes ahead.
TEST(Qzcheck, RefusesADirectoryThatAnotherRunHolds)
{
    ScratchDir dir;
    dir.write("BOOTH.QZ", example("BOOTH.QZ"));
    dir.write("USER.QZ", example("USER.QZ"));
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    RunResult refused = check(dir.path());
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "qzcheck: The data directory is in use: another run of votefix, "
                           "userconv or qzcheck, or another program, holds its lock; no file was "
                           "changed.\n");

    ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(check(dir.path()).status, 1);
    ::close(fd);
}
#endif

// --help and --version as in the other programs; options and operands of
// its own, and anything else a usage error.
TEST(Qzcheck, TakesJsonAndOneDirectory)
{
    ScratchDir dir, elsewhere;
    dir.write("BOOTH.QZ", example("BOOTH.QZ"));
    dir.write("USER.QZ", example("USER.QZ"));
    struct {
        std::vector<std::string> args;
        int status;
        std::string out_starts;
        std::string err_starts{};
    } const cases[] = {
        {.args = {"--help"},
         .status = 0,
         .out_starts = "Usage: qzcheck [--json] [--users] [DIRECTORY]\n"},
        {.args = {"-h"},
         .status = 0,
         .out_starts = "Usage: qzcheck [--json] [--users] [DIRECTORY]\n"},
        {.args = {"--version"}, .status = 0, .out_starts = "qzcheck (qzutils) 1.4.0\n"},
        {.args = {dir.path()}, .status = 1, .out_starts = "Summary: votefix would rewrite"},
        {.args = {"--json", dir.path()}, .status = 1, .out_starts = "{\n"},
        {.args = {dir.path(), "--json"}, .status = 1, .out_starts = "{\n"},
        {.args = {"--", dir.path()}, .status = 1, .out_starts = "Summary: votefix would rewrite"},
        {.args = {"--users", dir.path()},
         .status = 1,
         .out_starts = "Summary: votefix would rewrite"},
        {.args = {"--help", dir.path()},
         .status = 2,
         .out_starts = "",
         .err_starts =
             "qzcheck: '--help' stands alone, without other arguments\nTry 'qzcheck --help' for "
             "more information.\n"},
        {.args = {"--bogus"},
         .status = 2,
         .out_starts = "",
         .err_starts = "qzcheck: unrecognized argument '--bogus'\nTry 'qzcheck --help' for more "
                       "information.\n"},
        {.args = {"-j"},
         .status = 2,
         .out_starts = "",
         .err_starts =
             "qzcheck: unrecognized argument '-j'\nTry 'qzcheck --help' for more information.\n"},
        {.args = {dir.path(), elsewhere.path()},
         .status = 2,
         .out_starts = "",
         .err_starts = "qzcheck: one directory only: '" + elsewhere.path() +
                       "' follows the directory '" + dir.path() +
                       "'\nTry 'qzcheck --help' for more information.\n"},
        {.args = {dir.file("nothing")},
         .status = 2,
         .out_starts = "",
         .err_starts = "qzcheck: " + dir.file("nothing") + " could not be entered"},
        {.args = {dir.file("BOOTH.QZ")},
         .status = 2,
         .out_starts = "",
         .err_starts = "qzcheck: " + dir.file("BOOTH.QZ") + " could not be entered"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& arg : c.args)
            shown += arg + " ";
        SCOPED_TRACE(shown);
        RunResult result = check(dir.path(), c.args, elsewhere.path());
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out.rfind(c.out_starts, 0), 0u) << result.out;
        EXPECT_EQ(result.err.rfind(c.err_starts, 0), 0u) << result.err;
        if (c.out_starts.empty()) {
            EXPECT_EQ(result.out, "");
        }
        if (c.err_starts.empty()) {
            EXPECT_EQ(result.err, "");
        }
        EXPECT_EQ(elsewhere.exists("BOOTH.QZ") || elsewhere.exists("USER.QZ"), false);
    }
    // Without DIRECTORY, the current directory.
    EXPECT_EQ(check(dir.path()).status, 1);
}

// What else stops votefix or userconv, though the files fit their formats.
TEST(Qzcheck, FindsWhatElseStopsAProgram)
{
    struct {
        const char* name;
        std::function<void(const ScratchDir&)> make;
        std::string message;
    } const cases[] = {
        {.name = "booth file read-only",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", example("BOOTH.QZ"));
                 d.write("USER.QZ", example("USER.QZ"));
                 d.make_read_only("BOOTH.QZ");
             },
         .message = "BOOTH.QZ is read-only, so it cannot be rewritten; no file was changed."},
        {.name = "user file read-only",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", example("BOOTH.QZ"));
                 d.write("USER.QZ", example("USER.QZ"));
                 d.make_read_only("USER.QZ");
             },
         .message = "Error opening USER.QZ file."},
        {.name = "stale temporary file read-only",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", example("release-1.3/BOOTH.QZ"));
                 d.write("USER.QZ", example("release-1.3/USER.QZ"));
                 d.write("USER-QZ.TMP", "left");
                 d.make_read_only("USER-QZ.TMP");
             },
         .message = "Unable to open temporary user file."},
        {.name = "backup a directory",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", example("release-1.3/BOOTH.QZ"));
                 d.write("USER.QZ", example("release-1.3/USER.QZ"));
                 ::mkdir(d.file("USER-QZ.BAK").c_str(), 0755);
             },
         .message =
             "USER-QZ.BAK is a directory, so it cannot make way for the backup of USER.QZ; no file "
             "was changed."},
        {.name = "lower-case names, found as the programs find them",
         .make =
             [](const ScratchDir& d) {
                 d.write("booth.qz", example("BOOTH.QZ"));
                 d.write("User.Qz", example("USER.QZ"));
                 d.make_read_only("User.Qz");
             },
         .message = "Error opening USER.QZ file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        c.make(dir);
        RunResult result = check(dir.path());
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "qzcheck: " + c.message + "\n");
        // Shown in the report too, cut into lines of 80 columns.
        std::string joined = result.out;
        for (std::size_t at; (at = joined.find("\n    ")) != std::string::npos;)
            joined.replace(at, 5, " ");
        for (std::size_t at; (at = joined.find("\n  ")) != std::string::npos;)
            joined.replace(at, 3, " ");
        EXPECT_NE(joined.find(c.message), std::string::npos) << result.out;
        expect_plain_report(dir.path(), 2);
    }
}

} // namespace
