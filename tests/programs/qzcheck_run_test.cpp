// qzcheck run as a whole on fixtures: what it counts against what votefix
// and userconv then change on a copy, the form of its two reports, its exit
// statuses and arguments. After every run of qzcheck every entry of the
// directory is as it was: bytes, inode, permission bits and owner.

#include "code_page_text.hpp"
#include "counted_changes.hpp"
#include "entry_state.hpp"
#include "expected_files.hpp"
#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "strace_log.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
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
using namespace std::string_literals;

using user_layout::OLD_RECORD;
using user_layout::RECORD;

// Without a terminal, and with the texts of the files in ASCII, as where
// the terminal takes no UTF-8 (the tests of the characters say otherwise).
RunOptions in_ascii(std::vector<std::string> args = {})
{
    RunOptions options = quiet(std::move(args));
    options.env = {"LC_ALL=C"};
    return options;
}

// Runs qzcheck with `options` on `directory`, and fails the test unless every
// entry there is exactly as it was before.
RunResult check_run(const std::string& directory, const RunOptions& options,
                    const std::string& run_in = "")
{
    const auto before = directory_state(directory);
    RunResult result = run_qzcheck(run_in.empty() ? directory : run_in, options);
    EXPECT_EQ(directory_state(directory), before) << "qzcheck changed the directory";
    return result;
}

RunResult check(const std::string& directory, std::vector<std::string> args = {},
                const std::string& run_in = "")
{
    return check_run(directory, in_ascii(std::move(args)), run_in);
}

Json json_check(const std::string& directory, std::vector<std::string> more_args = {})
{
    more_args.insert(more_args.begin(), "--json");
    RunResult result = check(directory, std::move(more_args));
    Json document = Json::parse(result.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << "not one JSON document:\n" << result.out;
    if (document.is_discarded())
        return Json::object();
    EXPECT_EQ(document["exit_status"], result.status);
    // Written as it is walked, in the library's own layout: the document
    // dumped again by the library is the same bytes.
    EXPECT_EQ(nlohmann::ordered_json::parse(result.out).dump(2, ' ', true) + "\n", result.out);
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

// A text report's lines: LF line ends, 80 columns at most, the verdict first.
void expect_plain_lines(const std::string& text)
{
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.rfind("Summary: ", 0), 0u) << text;
    for (const std::string& line : lines_of(text))
        EXPECT_LE(line.size(), 81u) << "wider than 80 columns: " << line;
}

// The text report: plain lines, the same for two runs.
void expect_plain_report(const std::string& directory, int status)
{
    RunResult first = check(directory);
    RunResult second = check(directory);
    EXPECT_EQ(first.status, status);
    EXPECT_EQ(first.out, second.out) << "two runs on the same files differ";
    expect_plain_lines(first.out);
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
    const VotefixChanges counted =
        votefix_changes(users_before, users_after, votefix["users"], booth_count);
    EXPECT_EQ(votefix["records_rewritten"], counted.records_rewritten);
    EXPECT_EQ(votefix["votes_below_minus_one"], counted.below_no_vote)
        << "left below -1 by the run";
    EXPECT_EQ(votefix["unoccupied_slot_votes"], counted.unoccupied);
    Json by_slot = Json::array();
    for (int s = 0; s < 20; ++s)
        if (counted.unoccupied_in[static_cast<std::size_t>(s)] > 0)
            by_slot.push_back(
                {{"slot", s}, {"votes", counted.unoccupied_in[static_cast<std::size_t>(s)]}});
    EXPECT_EQ(votefix["unoccupied_slots"], by_slot);
    for (int s = 0; s < booth_count; ++s)
        EXPECT_EQ(votefix["slots"][s]["votes_reset"], counted.reset[static_cast<std::size_t>(s)])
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
    const UserconvChanges counted =
        userconv_changes(users_before, converted, userconv["users"], booth_count);
    EXPECT_EQ(userconv["unoccupied_slot_votes"], counted.unoccupied);
    EXPECT_EQ(userconv["votes_below_minus_one"], counted.below_no_vote)
        << "kept below -1 by the conversion";
    for (int s = 0; s < booth_count; ++s) {
        const auto slot = static_cast<std::size_t>(s);
        EXPECT_EQ(userconv["slots"][s]["kept"], counted.kept[slot]) << "slot " << s;
        EXPECT_EQ(userconv["slots"][s]["dropped"], counted.dropped[slot]) << "slot " << s;
    }
    EXPECT_EQ(report["exit_status"], 1);
}

// What userconv --move-votes changed on another copy: the votes in each
// booth's slot, those of them whose old record named another booth's id in
// that slot (so they came from another slot), and every other vote dropped.
void expect_move_votes_counts(const Json& report, const std::string& users_before,
                              const ScratchDir& after)
{
    const Json& moving = report["userconv"]["move_votes"];
    ASSERT_TRUE(moving.is_object()) << report.dump(2);
    ASSERT_EQ(after.read("USER-QZ.BAK"), users_before);
    const std::string converted = after.read("USER.QZ");
    const Json& booths = report["booth_file"]["booths"];
    std::vector<std::int32_t> booth_ids;
    for (const Json& booth : booths)
        booth_ids.push_back(booth["id"]);
    const MoveVotesChanges counted =
        move_votes_changes(users_before, converted, report["userconv"]["users"], booth_ids);
    EXPECT_EQ(counted.left_without_a_booth, 0) << "votes left in slots without a booth";
    for (std::size_t t = 0; t < booths.size(); ++t) {
        EXPECT_EQ(moving["slots"][t]["kept"], counted.kept[t]) << "slot " << t;
        EXPECT_EQ(moving["slots"][t]["moved"], counted.moved[t]) << "slot " << t;
    }
    EXPECT_EQ(moving["kept"], counted.kept_total());
    EXPECT_EQ(moving["moved"], counted.moved_total());
    EXPECT_EQ(moving["dropped"], counted.dropped());
}

// File bytes as the text report shows them in ASCII: printable ASCII as it
// is, a backslash doubled, a double quote as \", CR, LF and TAB as \r, \n
// and \t, any other byte as \xHH.
std::string escaped(const std::string& bytes)
{
    std::string shown;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\')
            shown += "\\\\";
        else if (byte == '"')
            shown += "\\\"";
        else if (byte == '\r')
            shown += "\\r";
        else if (byte == '\n')
            shown += "\\n";
        else if (byte == '\t')
            shown += "\\t";
        else if (byte >= 0x20 && byte <= 0x7E)
            shown += c;
        else {
            const char* digits = "0123456789ABCDEF";
            shown += std::string("\\x") + digits[byte >> 4] + digits[byte & 0xF];
        }
    }
    return shown;
}

// Every vote that a run changed, in record and slot order, as qzcheck lists
// them with --users: the record from 0, its name up to its first zero byte
// (all 41 bytes where it has none) as its characters, the slot and the vote
// before the run.
// The records of `before` are `record_before` bytes long with their votes
// at `votes_before`; those of `after` are release 1.4 records.
Json changed_votes(const std::string& before, std::size_t record_before, std::size_t votes_before,
                   const std::string& after)
{
    Json changed = Json::array();
    for (int u = 0; u < announced_users(before); ++u) {
        const std::size_t start = 2 + static_cast<std::size_t>(u) * record_before;
        const std::size_t new_start = 2 + static_cast<std::size_t>(u) * RECORD;
        std::string name = before.substr(start, 41);
        name = name.substr(0, name.find('\0'));
        for (int s = 0; s < 20; ++s) {
            const std::int16_t was = vote_at(before, start, votes_before, s);
            if (was != vote_at(after, new_start, 45, s))
                changed.push_back(
                    {{"record", u}, {"name", code_page_to_utf8(name)}, {"slot", s}, {"vote", was}});
        }
    }
    return changed;
}

// The list that ends a text report run with --users, under `heading`: the
// same votes as the JSON document lists, each name quoted and cut, with
// "..." behind the closing quote, where it does not fit.
void expect_text_listing(const std::string& text, const std::string& heading, const Json& listed)
{
    const std::size_t at = text.find("\n" + heading + "\n");
    ASSERT_NE(at, std::string::npos) << text;
    const std::vector<std::string> rows = lines_of(text.substr(at + heading.size() + 2));
    ASSERT_EQ(rows.size(), listed.size() + 1) << "the list ends the report";
    EXPECT_EQ(rows[0], "  record  name" + std::string(41, ' ') + "  slot    vote\n");
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(rows[i + 1]);
        const Json& vote = listed[i];
        std::istringstream row(rows[i + 1]);
        int record = -1;
        row >> record;
        std::string rest;
        std::getline(row, rest);
        const std::size_t numbers = rest.find_last_not_of(" -0123456789\n");
        ASSERT_NE(numbers, std::string::npos);
        std::istringstream tail(rest.substr(numbers + 1));
        int slot = -1, value = 0;
        tail >> slot >> value;
        EXPECT_EQ(record, vote["record"]);
        EXPECT_EQ(slot, vote["slot"]);
        EXPECT_EQ(value, vote["vote"]);
        const std::string field = rest.substr(rest.find('"'), numbers + 1 - rest.find('"'));
        const std::string name = escaped(utf8_to_code_page(vote["name"]));
        if (name.size() <= 41) {
            // A name of 41 plain bytes fits its column.
            EXPECT_EQ(field, "\"" + name + "\"");
        } else if (field.size() > 4 && field.compare(field.size() - 4, 4, "\"...") == 0) {
            const std::string shown = field.substr(1, field.size() - 5);
            EXPECT_LT(shown.size(), name.size());
            EXPECT_EQ(name.rfind(shown, 0), 0u) << "not the start of " << name;
        } else {
            EXPECT_EQ(field, "\"" + name + "\"");
        }
    }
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
    // The booths of a BOOTH.QZ that is not in normal form; otherwise they
    // are read from the file.
    std::function<std::vector<BoothSpec>()> booths = nullptr;
    // votefix's option for booths edited in the middle, given to qzcheck too.
    std::vector<std::string> args = {};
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

// A directory as a club might hold it after a season: 19 booths of 2 to 20
// choices and 5000 users who voted in most of them, for the first choices
// more often than for the last. The tallies agree with the votes, so votefix
// would change nothing.
struct Season {
    std::vector<BoothSpec> booths;
    std::string users;
};

const Season SEASON = [] {
    const int choices[] = {4, 2, 7, 3, 5, 12, 2, 6, 9, 3, 20, 4, 8, 5, 2, 11, 3, 6, 15};
    std::vector<BoothSpec> booths;
    for (int count : choices)
        booths.push_back(simple_booth(1001 + static_cast<int>(booths.size()), count));
    std::minstd_rand draw(1994);
    std::vector<UserSpec> users;
    for (int u = 0; u < 5000; ++u) {
        UserSpec user{"Voter " + std::to_string(u + 1),
                      {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), 0, 1},
                      votes({})};
        for (std::size_t s = 0; s < booths.size(); ++s) {
            const auto count = static_cast<unsigned>(booths[s].choices.size());
            if (draw() % 8 == 0)
                continue; // no vote in this booth
            const auto one = draw() % count;
            const auto other = draw() % count;
            user.votes[s] = static_cast<std::int16_t>(std::min(one, other));
        }
        users.push_back(user);
    }
    const std::string tidied = tidied_user_file(user_file(users), booths);
    return Season{counted_booths(booths, tidied), tidied};
}();

// The season's BOOTH.QZ after an edit by hand.
std::vector<BoothSpec> season_edited(const std::function<void(std::vector<BoothSpec>&)>& edit)
{
    std::vector<BoothSpec> booths = SEASON.booths;
    edit(booths);
    return booths;
}

// Every booth after slot 7 one slot up: booth 1009 stands in slot 7.
const auto DELETED_IN_THE_MIDDLE = [](std::vector<BoothSpec>& b) { b.erase(b.begin() + 7); };
const auto SWAPPED = [](std::vector<BoothSpec>& b) { std::swap(b[3], b[12]); };
// Another booth in slot 5, of other choices, that nobody has voted in yet.
const auto REPLACED_IN_PLACE = [](std::vector<BoothSpec>& b) { b[5] = simple_booth(2005, 6); };
// Booth 1011, of 20 choices, cut to its first 8: the votes for the others go.
const auto CHOICES_CUT = [](std::vector<BoothSpec>& b) {
    b[10].choices.resize(8);
    b[10].tallies.resize(8);
};

// The records that hold a vote from 0 to 19 in `slot`.
int votes_held(const std::string& users, int slot)
{
    int held = 0;
    for (int u = 0; u < announced_users(users); ++u) {
        const std::int16_t vote = votes_of(users, u)[static_cast<std::size_t>(slot)];
        held += vote >= 0 && vote <= 19 ? 1 : 0;
    }
    return held;
}

OldUserSpec old_user(const std::string& name, std::array<std::int32_t, 20> ids, Votes v)
{
    return {name, {9, 8, 7, 6}, ids, v};
}

const std::vector<std::string> ODD_NAMES = {
    std::string(41, '\xE9'),
    "Caf\xC3\xA9 \\ \"Zo\xEB\"\t\r\n\x01\x7F\xFF"s,
    "Ann\0after the zero byte"s,
    std::string(41, 'w'),
    "",
};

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
         .runs = Program::votefix,
         .booths = [] { return STALE_BOOTHS; }},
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
        // One byte more than release 1.3 records make: the size fits release
        // 1.4 records too, but the records read as release 1.3, so it is
        // userconv's to convert (votefix refuses it).
        {.name = "release_1_3_records_and_one_byte_more",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", example("release-1.3/BOOTH.QZ"));
                 d.write("USER.QZ", example("release-1.3/USER.QZ") + "x");
             },
         .runs = Program::userconv},
        {.name = "release_1_3_with_a_backup_left_and_ids_of_all_32_bits",
         .make =
             [](const ScratchDir& d) {
                 BoothSpec high = simple_booth(-2, 4), far = simple_booth(70000, 3);
                 d.write("BOOTH.QZ", booth_file({high, far, simple_booth(5, 2)}));
                 std::vector<OldUserSpec> users;
                 users.reserve(30);
                 // 4464 is 70000 without its bit 16: the records that name it
                 // hold a vote in that slot, which goes.
                 for (int u = 0; u < 30; ++u)
                     users.push_back(old_user("Old " + std::to_string(u),
                                              {u % 2 ? -2 : 3, u % 3 ? 70000 : 4464, 5, 0, 8},
                                              votes({u % 4, 2 - u % 3, u % 5 - 1, 1, 2})));
                 d.write("USER.QZ", old_user_file(users));
                 d.write("USER-QZ.BAK", "an older backup");
             },
         .runs = Program::userconv},
        {.name = "season_with_a_booth_deleted_in_the_middle",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", booth_file(season_edited(DELETED_IN_THE_MIDDLE)));
                 d.write("USER.QZ", SEASON.users);
             },
         .runs = Program::votefix,
         .args = {"--keep-slots"}},
        {.name = "season_with_two_booths_swapped",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", booth_file(season_edited(SWAPPED)));
                 d.write("USER.QZ", SEASON.users);
             },
         .runs = Program::votefix,
         .args = {"--keep-slots"}},
        {.name = "season_with_a_booth_replaced",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", booth_file(season_edited(REPLACED_IN_PLACE)));
                 d.write("USER.QZ", SEASON.users);
             },
         .runs = Program::votefix,
         .args = {"--keep-slots"}},
        // Names of any bytes: high bytes in all 41 without a zero byte,
        // control bytes, a backslash, a quote, bytes after a zero byte.
        {.name = "names_of_odd_bytes_with_votes_to_reset",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", booth_file(STALE_BOOTHS));
                 std::vector<UserSpec> users;
                 for (std::size_t u = 0; u < ODD_NAMES.size(); ++u)
                     users.push_back(
                         {ODD_NAMES[u],
                          {},
                          votes({static_cast<int>(u) % 4 + 1, 2, -1, 0, static_cast<int>(u) - 3})});
                 d.write("USER.QZ", user_file(users));
             },
         .runs = Program::votefix},
        {.name = "release_1_3_names_of_odd_bytes_with_votes_to_drop",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", booth_file(STALE_BOOTHS));
                 std::vector<OldUserSpec> users;
                 // A vote below -1 kept in slot 0 (record 0) and one dropped
                 // (record 3).
                 for (std::size_t u = 0; u < ODD_NAMES.size(); ++u)
                     users.push_back(
                         old_user(ODD_NAMES[u], {u % 2 == 0 ? 7 : 8, 9, 11},
                                  votes({u % 3 == 0 ? -6 : 1, static_cast<int>(u) % 3 - 1, 4})));
                 d.write("USER.QZ", old_user_file(users));
             },
         .runs = Program::userconv},
    };
}

// Whether two files hold the same bytes; where not, their sizes and the
// first byte where they differ, rather than every byte of both.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << actual.size() << " bytes against " << expected.size()
                                         << " expected, the first difference at byte " << at;
}

// What the program must leave in the files of `dir`, worked out from the
// formats alone (expected_files.hpp).
void write_expected_files(const Fixture& fixture, const ScratchDir& dir, const ScratchDir& expected)
{
    const std::vector<BoothSpec> booths =
        fixture.booths ? fixture.booths() : parse_booth_file(dir.read("BOOTH.QZ"));
    const std::string users = dir.read("USER.QZ");
    if (fixture.runs == Program::votefix) {
        const std::string tidied = tidied_user_file(users, booths);
        expected.write("USER.QZ", tidied);
        expected.write("BOOTH.QZ", booth_file(counted_booths(booths, tidied)));
    } else {
        expected.write("USER.QZ", converted_user_file(users, booths));
        expected.write("USER-QZ.BAK", users);
        expected.write("BOOTH.QZ", dir.read("BOOTH.QZ"));
    }
}

class QzcheckCounts : public ::testing::TestWithParam<Fixture> {};

void PrintTo(const Fixture& fixture, std::ostream* out)
{
    *out << fixture.name;
}

// The check, then the program on a copy: every count of the report is what
// the program then changes. qzcheck and the programs share their rules, so
// both are also held against the files worked out from the formats alone:
// a fault in a shared rule shows there.
TEST_P(QzcheckCounts, AreWhatTheProgramThenChanges)
{
    const Fixture& fixture = GetParam();
    ScratchDir dir, expected;
    fixture.make(dir);
    write_expected_files(fixture, dir, expected);
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), fixture.args.begin(), fixture.args.end());
        return args;
    };
    const Json report = json_check(dir.path(), with({}));
    if (fixture.args.empty())
        expect_plain_report(dir.path(), report["exit_status"]);
    const RunResult text = check(dir.path(), with({}));
    const RunResult text_listed = check(dir.path(), with({"--users"}));
    Json listed = json_check(dir.path(), with({"--users"}));
    expect_plain_lines(text_listed.out);

    ScratchDir copy;
    copy_data_files(dir.path(), copy);
    const bool votefix = fixture.runs == Program::votefix;
    const char* const program = votefix ? "votefix" : "userconv";
    const char* const list = votefix ? "users_reset" : "users_dropped";
    if (votefix) {
        EXPECT_FALSE(report["userconv"].contains("users")) << "userconv was checked";
        RunResult run = run_votefix(copy.path(), in_ascii(fixture.args));
        ASSERT_EQ(run.status, 0) << run.err;
        expect_votefix_counts(report, dir.read("BOOTH.QZ"), dir.read("USER.QZ"), copy);
        EXPECT_EQ(listed[program][list],
                  changed_votes(dir.read("USER.QZ"), RECORD, 45, copy.read("USER.QZ")));
        {
            SCOPED_TRACE("against the expected files");
            EXPECT_TRUE(same_bytes(copy.read("USER.QZ"), expected.read("USER.QZ")))
                << "votefix's USER.QZ";
            EXPECT_TRUE(same_bytes(copy.read("BOOTH.QZ"), expected.read("BOOTH.QZ")))
                << "votefix's BOOTH.QZ";
            expect_votefix_counts(report, dir.read("BOOTH.QZ"), dir.read("USER.QZ"), expected);
            EXPECT_EQ(listed[program][list],
                      changed_votes(dir.read("USER.QZ"), RECORD, 45, expected.read("USER.QZ")));
        }
        // The votes in slots without a booth, slot by slot, in the text too.
        std::string unoccupied =
            "  votes reset in slots that no booth occupies: " +
            std::to_string(static_cast<int>(report["votefix"]["unoccupied_slot_votes"])) + "\n";
        for (const Json& slot : report["votefix"]["unoccupied_slots"]) {
            char line[40];
            std::snprintf(line, sizeof line, "    slot %2d: %d\n", static_cast<int>(slot["slot"]),
                          static_cast<int>(slot["votes"]));
            unoccupied += line;
        }
        EXPECT_NE(text.out.find(unoccupied + "  tallies that differ from the recount: "),
                  std::string::npos)
            << unoccupied << "\n"
            << text.out;
    } else {
        EXPECT_FALSE(report["votefix"].contains("users")) << "votefix was checked";
        // By its records, or by its size where they do not decide.
        const Json& user_file = report["user_file"];
        EXPECT_EQ(user_file["records"].is_null() ? user_file["layout"] : user_file["records"],
                  "release 1.3");
        RunOptions options = in_ascii();
        options.input = "y";
        RunResult run = run_userconv(copy.path(), options);
        ASSERT_EQ(run.status, 0) << run.err;
        expect_userconv_counts(report, dir.read("USER.QZ"), copy);
        EXPECT_EQ(listed[program][list],
                  changed_votes(dir.read("USER.QZ"), OLD_RECORD, 125, copy.read("USER.QZ")));
        {
            SCOPED_TRACE("against the expected files");
            for (const char* name : {"USER.QZ", "USER-QZ.BAK", "BOOTH.QZ"})
                EXPECT_TRUE(same_bytes(copy.read(name), expected.read(name)))
                    << "userconv's " << name;
            expect_userconv_counts(report, dir.read("USER.QZ"), expected);
            EXPECT_EQ(listed[program][list], changed_votes(dir.read("USER.QZ"), OLD_RECORD, 125,
                                                           expected.read("USER.QZ")));
        }
        ScratchDir moving_copy;
        copy_data_files(dir.path(), moving_copy);
        RunOptions moving = in_ascii({"--move-votes"});
        moving.input = "y";
        ASSERT_EQ(run_userconv(moving_copy.path(), moving).status, 0);
        expect_move_votes_counts(report, dir.read("USER.QZ"), moving_copy);
    }
    // The list only with --users, in the text the same votes; the rest of
    // the document as without it.
    EXPECT_FALSE(report["votefix"].contains("users_reset"));
    EXPECT_FALSE(report["userconv"].contains("users_dropped"));
    EXPECT_FALSE(listed[votefix ? "userconv" : "votefix"].contains(votefix ? "users_dropped"
                                                                           : "users_reset"));
    EXPECT_EQ(text.out.find("Votes "), std::string::npos) << text.out;
    expect_text_listing(text_listed.out,
                        votefix ? "Votes votefix would reset:" : "Votes userconv would drop:",
                        listed[program][list]);
    EXPECT_EQ(text_listed.out.rfind(text.out, 0), 0u) << "the list follows the same report";
    listed[program].erase(list);
    EXPECT_EQ(listed, report);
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

Json moved_warning(int slot, int id, int from_slot)
{
    return {{"kind", "booth_moved"}, {"slot", slot}, {"id", id}, {"from_slot", from_slot}};
}

Json replaced_warning(int slot, int id, int votes_in_slot)
{
    return {
        {"kind", "booth_replaced"}, {"slot", slot}, {"id", id}, {"votes_in_slot", votes_in_slot}};
}

Json choice_warning(const char* kind, int slot, int id, int choice)
{
    return {{"kind", kind}, {"slot", slot}, {"id", id}, {"choice", choice}};
}

Json swap_warning(int slot, int id, int first, int second)
{
    return {{"kind", "choices_swapped"},
            {"slot", slot},
            {"id", id},
            {"choices", Json::array({first, second})}};
}

// A warning as the text report words it: what votefix would do, and what
// the operator can do instead.
std::string warning_text(const Json& warning)
{
    if (warning.contains("ambiguous")) {
        Json plain = warning;
        plain.erase("ambiguous");
        return warning_text(plain) +
               " Another edit fits its tallies as well: where its votes belong is not clear.";
    }
    const std::string id = std::to_string(static_cast<int>(warning["id"]));
    const std::string slot = std::to_string(static_cast<int>(warning["slot"]));
    if (warning["kind"] == "booth_moved") {
        const std::string from = std::to_string(static_cast<int>(warning["from_slot"]));
        return "booth " + id + " in slot " + slot + " holds the tallies of the votes in slot " +
               from + ": the booths seem to have moved. votefix would give it the votes of slot " +
               slot + ". Put it back in slot " + from +
               " (or restore BOOTH.QZ) before running votefix.";
    }
    if (warning["kind"] == "booth_replaced")
        return "booth " + id + " in slot " + slot + " has no votes in its tallies, yet " +
               std::to_string(static_cast<int>(warning["votes_in_slot"])) +
               " records hold a vote in slot " + slot +
               ": the booth seems to have been replaced. votefix would give it those votes. Put "
               "the old booth back in slot " +
               slot + " (or restore BOOTH.QZ) before running votefix.";
    if (warning["kind"] == "choices_swapped")
        return "booth " + id + " in slot " + slot +
               " holds the tallies of its votes with choices " +
               std::to_string(static_cast<int>(warning["choices"][0])) + " and " +
               std::to_string(static_cast<int>(warning["choices"][1])) +
               " exchanged: the choices seem to have been swapped. votefix would give each the "
               "votes of the other. Put them back (or restore BOOTH.QZ) before running votefix.";
    const std::string choice = std::to_string(static_cast<int>(warning["choice"]));
    if (warning["kind"] == "choice_deleted")
        return "booth " + id + " in slot " + slot +
               " holds the tallies of its votes without choice " + choice +
               ": the choice seems to have been deleted. votefix would give each later choice the "
               "votes of the one after it. Put the choice back (or restore BOOTH.QZ) before "
               "running votefix.";
    return "booth " + id + " in slot " + slot + " holds the tallies of its votes with a choice " +
           choice +
           " put in: a choice seems to have been inserted. votefix would give each "
           "choice from " +
           choice +
           " on the votes of the one before it. Move the new choice to "
           "the end (or restore BOOTH.QZ) before running votefix.";
}

struct BoothEdit {
    const char* name;
    std::vector<BoothSpec> booths; // BOOTH.QZ after the edit, beside the season's USER.QZ
    Json warnings;
    int status;
    // The first warning as the text report wraps it, where given.
    std::string first_lines;
};

void PrintTo(const BoothEdit& edit, std::ostream* out)
{
    *out << edit.name;
}

std::vector<BoothEdit> booth_edits()
{
    Json one_slot_up = Json::array();
    for (int s = 7; s < 18; ++s)
        one_slot_up.push_back(moved_warning(s, 1002 + s, s + 1));
    return {
        {.name = "healthy",
         .booths = SEASON.booths,
         .warnings = Json::array(),
         .status = 0,
         .first_lines = ""},
        {.name = "a_booth_deleted_in_the_middle",
         .booths = season_edited(DELETED_IN_THE_MIDDLE),
         .warnings = one_slot_up,
         .status = 2,
         .first_lines =
             "  booth 1009 in slot 7 holds the tallies of the votes in slot 8: the booths seem\n"
             "  to have moved. votefix would give it the votes of slot 7. Put it back in slot\n"
             "  8 (or restore BOOTH.QZ) before running votefix.\n"},
        {.name = "two_booths_swapped",
         .booths = season_edited(SWAPPED),
         .warnings = Json::array({moved_warning(3, 1013, 12), moved_warning(12, 1004, 3)}),
         .status = 2,
         .first_lines = ""},
        {.name = "a_booth_replaced_in_place",
         .booths = season_edited(REPLACED_IN_PLACE),
         .warnings = Json::array({replaced_warning(5, 2005, votes_held(SEASON.users, 5))}),
         .status = 2,
         // Wrapped as for a count of 4 digits.
         .first_lines =
             "  booth 2005 in slot 5 has no votes in its tallies, yet " +
             std::to_string(votes_held(SEASON.users, 5)) +
             " records hold a vote\n"
             "  in slot 5: the booth seems to have been replaced. votefix would give it those\n"
             "  votes. Put the old booth back in slot 5 (or restore BOOTH.QZ) before running\n"
             "  votefix.\n"},
        // A new booth in slot 5 with booth 1009's choices and tallies, which
        // are the votes of slot 8, where booth 1009 still stands.
        {.name = "a_booth_whose_slot_of_origin_its_own_booth_matches",
         .booths = season_edited([](std::vector<BoothSpec>& b) {
             b[5] = b[8];
             b[5].id = 2005;
         }),
         .warnings = Json::array({[] {
             Json w = moved_warning(5, 2005, 8);
             w["ambiguous"] = true;
             return w;
         }()}),
         .status = 2,
         .first_lines = ""},
        {.name = "a_choice_deleted_in_the_middle",
         .booths = season_edited([](std::vector<BoothSpec>& b) {
             b[2].choices.erase(b[2].choices.begin() + 3);
             b[2].tallies.erase(b[2].tallies.begin() + 3);
         }),
         .warnings = Json::array({choice_warning("choice_deleted", 2, 1003, 3)}),
         .status = 2,
         .first_lines = ""},
        {.name = "a_choice_inserted_in_the_middle",
         .booths = season_edited([](std::vector<BoothSpec>& b) {
             b[5].choices.insert(b[5].choices.begin() + 4, "A new choice");
             b[5].tallies.insert(b[5].tallies.begin() + 4, 0);
         }),
         .warnings = Json::array({choice_warning("choice_inserted", 5, 1006, 4)}),
         .status = 2,
         .first_lines = ""},
        {.name = "two_choices_swapped",
         .booths = season_edited([](std::vector<BoothSpec>& b) {
             std::swap(b[8].choices[1], b[8].choices[6]);
             std::swap(b[8].tallies[1], b[8].tallies[6]);
         }),
         .warnings = Json::array({swap_warning(8, 1009, 1, 6)}),
         .status = 2,
         .first_lines = ""},
        {.name = "choices_cut_from_a_booth",
         .booths = season_edited(CHOICES_CUT),
         .warnings = Json::array(),
         .status = 1,
         .first_lines = ""},
        {.name = "a_booth_added_at_the_end",
         .booths =
             season_edited([](std::vector<BoothSpec>& b) { b.push_back(simple_booth(1020, 3)); }),
         .warnings = Json::array(),
         .status = 0,
         .first_lines = ""},
        {.name = "the_last_booth_deleted",
         .booths = season_edited([](std::vector<BoothSpec>& b) { b.pop_back(); }),
         .warnings = Json::array(),
         .status = 1,
         .first_lines = ""},
    };
}

class QzcheckBoothWarnings : public ::testing::TestWithParam<BoothEdit> {};

// The warnings of a document against those expected: each with the members
// of its kind, and beside them the stable code of its kind and its words as
// the text report has them.
void expect_warnings(const Json& found, const Json& expected)
{
    const std::map<std::string, std::string> code_of_kind = {
        {"booth_moved", "booth_seems_moved"},        {"booth_replaced", "booth_seems_replaced"},
        {"choice_deleted", "choice_seems_deleted"},  {"choice_inserted", "choice_seems_inserted"},
        {"choices_swapped", "choices_seem_swapped"},
    };
    ASSERT_EQ(found.size(), expected.size()) << found;
    for (std::size_t i = 0; i < found.size(); ++i) {
        Json members = found[i];
        EXPECT_EQ(members["code"], code_of_kind.at(expected[i]["kind"])) << members;
        EXPECT_EQ(members["words"], warning_text(expected[i])) << members;
        members.erase("code");
        members.erase("words");
        EXPECT_EQ(members, expected[i]);
    }
}

// BOOTH.QZ edited by hand beside a season's votes: the booths that moved or
// were replaced, and the choices deleted, inserted or swapped in the middle,
// are warned of, in the JSON document and in words right after the verdict,
// and stop votefix; the edits at the end are not.
TEST_P(QzcheckBoothWarnings, NameTheBoothsThatMovedOrWereReplaced)
{
    const BoothEdit& edit = GetParam();
    ScratchDir dir;
    dir.write("BOOTH.QZ", booth_file(edit.booths));
    dir.write("USER.QZ", SEASON.users);

    const Json report = json_check(dir.path());
    expect_warnings(report["warnings"], edit.warnings);
    EXPECT_EQ(report["exit_status"], edit.status);
    // A run that keeps every vote in its slot is warned of the same, and
    // refused nothing.
    const Json kept = json_check(dir.path(), {"--keep-slots"});
    expect_warnings(kept["warnings"], edit.warnings);
    EXPECT_EQ(kept["exit_status"], edit.status == 2 ? 1 : edit.status);

    const RunResult text = check(dir.path());
    EXPECT_EQ(text.status, edit.status);
    expect_plain_lines(text.out);
    const std::vector<std::string> lines = lines_of(text.out);
    std::size_t at = 0;
    std::string verdict;
    while (at < lines.size() && lines[at] != "Warnings:\n" && lines[at].rfind("BOOTH.QZ: ", 0) != 0)
        verdict += lines[at++];
    EXPECT_EQ(verdict.rfind("Summary: ", 0), 0u) << text.out;
    const std::string end = "(exit status " + std::to_string(edit.status) + ").\n";
    EXPECT_TRUE(verdict.size() > end.size() &&
                verdict.compare(verdict.size() - end.size(), end.size(), end) == 0)
        << "the verdict alone comes before the warnings:\n"
        << verdict;
    std::string shown, expected;
    std::vector<std::string> block;
    if (at < lines.size() && lines[at] == "Warnings:\n")
        for (++at; at < lines.size() && lines[at].rfind("  ", 0) == 0; ++at) {
            block.push_back(lines[at]);
            shown += (shown.empty() ? "" : " ") + lines[at].substr(2, lines[at].size() - 3);
        }
    for (const Json& warning : edit.warnings) {
        expected += (expected.empty() ? "" : " ") + warning_text(warning);
        // Each on lines of its own.
        const std::string start = "  booth " + std::to_string(static_cast<int>(warning["id"])) +
                                  " in slot " + std::to_string(static_cast<int>(warning["slot"])) +
                                  " ";
        EXPECT_TRUE(std::any_of(block.begin(), block.end(), [&](const std::string& line) {
            return line.rfind(start, 0) == 0;
        })) << start;
    }
    EXPECT_EQ(shown, expected) << text.out;
    EXPECT_EQ(text.out.find("Warnings:") != std::string::npos, !edit.warnings.empty());
    if (!edit.first_lines.empty()) {
        EXPECT_EQ(text.out.find("Warnings:\n" + edit.first_lines), verdict.size()) << text.out;
    }
    ASSERT_LT(at, lines.size());
    EXPECT_EQ(lines[at].rfind("BOOTH.QZ: ", 0), 0u) << "the warnings are followed by BOOTH.QZ";
}

INSTANTIATE_TEST_SUITE_P(Edits, QzcheckBoothWarnings, ::testing::ValuesIn(booth_edits()),
                         [](const ::testing::TestParamInfo<BoothEdit>& info) {
                             return std::string(info.param.name);
                         });

// Every refusal and trouble of the JSON document comes with its code and
// the fields its words name, in the same order as the words, so that a
// script tests the code, not the words; a refusal that names booth edits
// gives each edit's line the same way.
TEST(Qzcheck, GivesEachTroubleItsCodeAndFieldsBesideItsWords)
{
    struct {
        const char* name;
        std::string booths;
        std::string users;
        Json refusal; // the first of votefix's, and trouble
    } const cases[] = {
        {"booth_file_cut_short", booth_file(SEASON.booths).substr(0, 60), SEASON.users,
         Json{{"code", "booth_file_cut_short"},
              {"fields",
               {{"line", 9},
                {"booth", 1},
                {"booths", static_cast<int>(SEASON.booths.size())},
                {"part", "choices"},
                {"aftermath", "no file was changed"}}}}},
        {"user_file_shorter_than_count", booth_file(SEASON.booths),
         SEASON.users.substr(0, SEASON.users.size() - 1),
         Json{{"code", "user_file_shorter_than_count"},
              {"fields",
               {{"users", announced_users(SEASON.users)},
                {"needed", SEASON.users.size()},
                {"size", SEASON.users.size() - 1},
                {"aftermath", "no file was changed"}}}}},
        {"booths_edited", booth_file(season_edited(SWAPPED)), SEASON.users,
         Json{{"code", "booths_edited"},
              {"fields", {{"aftermath", "no file was changed"}}},
              {"lines",
               {{{"code", "booth_moved"},
                 {"fields", {{"id", 1013}, {"slot", 3}, {"from_slot", 12}}}},
                {{"code", "booth_moved"},
                 {"fields", {{"id", 1004}, {"slot", 12}, {"from_slot", 3}}}}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("BOOTH.QZ", c.booths);
        dir.write("USER.QZ", c.users);
        const Json report = json_check(dir.path());
        const Json& votefix = report["votefix"];
        ASSERT_EQ(votefix["refusal_findings"].size(), votefix["refusals"].size()) << votefix;
        ASSERT_FALSE(votefix["refusal_findings"].empty());
        EXPECT_EQ(votefix["refusal_findings"][0], c.refusal);
        ASSERT_EQ(report["trouble_findings"].size(), report["troubles"].size()) << report;
        ASSERT_FALSE(report["trouble_findings"].empty());
        EXPECT_EQ(report["trouble_findings"][0], c.refusal);
        EXPECT_EQ(report["troubles"][0], votefix["refusals"][0]);
    }
}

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

// Where the records read as the release that the size does not fit, the
// report says so under the size, and the files call for the program of the
// records' release: a release 1.3 file with bytes behind its records is
// userconv's (votefix refuses it), one that counts one record short stops
// both, as does a release 1.4 file of exactly the size of release 1.3
// records. Where the records agree or do not decide, nothing more is said.
TEST(Qzcheck, SaysWhatTheRecordsReadAsWhereTheSizeFitsTheOtherRelease)
{
    const std::string old_users = example("release-1.3/USER.QZ");
    struct {
        const char* name;
        std::string users;
        int status;
        const char* size_line;
        const char* records; // the JSON field
        const char* summary; // the start of the verdict
        const char* votefix; // the start of its first refusal
    } const cases[] = {
        {"release 1.3 records and 37 bytes behind them", old_users + std::string(37, '\0'), 1,
         "USER.QZ: 12 users, 2019 bytes: the size of release 1.4 records\n"
         "  Its records read as release 1.3.\n",
         "release 1.3", "Summary: userconv would convert the 12 records",
         "USER.QZ's size fits release 1.4 but its records read as release 1.3 (12 records"},
        {"release 1.3 records counted one short", with_user_count(old_users, 11), 2,
         "USER.QZ: 11 users, 1982 bytes: the size of release 1.4 records\n"
         "  Its records read as release 1.3.\n",
         "release 1.3", "Summary: 1 of the messages below stop userconv",
         "USER.QZ's size fits release 1.4 but its records read as release 1.3 (the user"},
        {"release 1.4 records of the size of release 1.3 records",
         with_user_count(repeated_records(example("USER.QZ"), 33), 17), 2,
         "USER.QZ: 17 users, 2807 bytes: exactly the size of release 1.3 records\n"
         "  Its records read as release 1.4.\n",
         "release 1.4", "Summary: 1 of the messages below stop votefix",
         "USER.QZ's size fits release 1.3 but its records read as release 1.4 (the user"},
        {"release 1.3 records", old_users, 1,
         "USER.QZ: 12 users, 1982 bytes: exactly the size of release 1.3 records\nvotefix",
         "release 1.3", "Summary: userconv would convert the 12 records",
         "USER.QZ looks like the release 1.3 layout"},
        {"three release 1.3 records: too few to tell",
         repeated_records(old_users, 3, OLD_RECORD) + "x", 1,
         "USER.QZ: 3 users, 498 bytes: the size of release 1.4 records\nvotefix", nullptr,
         "Summary: votefix would rewrite", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("BOOTH.QZ", example("release-1.3/BOOTH.QZ"));
        dir.write("USER.QZ", c.users);
        const RunResult text = check(dir.path());
        EXPECT_EQ(text.status, c.status) << text.err;
        EXPECT_NE(text.out.find(c.size_line), std::string::npos) << text.out;
        EXPECT_EQ(text.out.rfind(c.summary, 0), 0u) << text.out;
        const Json report = json_check(dir.path());
        EXPECT_EQ(report["user_file"]["records"], c.records ? Json(c.records) : Json(nullptr));
        if (c.votefix == nullptr) {
            EXPECT_TRUE(report["votefix"]["refusals"].empty()) << report.dump(2);
            continue;
        }
        ASSERT_FALSE(report["votefix"]["refusals"].empty()) << report.dump(2);
        EXPECT_EQ(report["votefix"]["refusals"][0].get<std::string>().rfind(c.votefix, 0), 0u)
            << report["votefix"]["refusals"][0];
    }
}

// Trouble: the verdict counts the refusals of the program that the files
// call for, and names that program.
TEST(Qzcheck, TroubleVerdictNamesTheProgramTheFilesCallFor)
{
    struct Case {
        const char* name;
        const char* user_file; // of the examples; none when empty
        const char* stopped;
        int messages; // a USER.QZ that neither opens is one, in votefix's words
    };
    const Case cases[] = {
        {"release_1_4", "USER.QZ", "votefix", 1},
        {"release_1_3", "release-1.3/USER.QZ", "userconv", 1},
        {"no_user_file", "", "votefix, userconv", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("BOOTH.QZ", std::string(*c.user_file ? "21\r\n" : example("BOOTH.QZ")));
        if (*c.user_file)
            dir.write("USER.QZ", example(c.user_file));
        const RunResult result = check(dir.path());
        EXPECT_EQ(result.status, 2);
        std::string verdict;
        for (const std::string& line : lines_of(result.out)) {
            if (line.rfind("BOOTH.QZ: ", 0) == 0 || line == "Warnings:\n")
                break;
            verdict += (verdict.empty() ? "" : " ") + line.substr(0, line.size() - 1);
        }
        EXPECT_EQ(verdict, "Summary: " + std::to_string(c.messages) +
                               " of the messages below stop " + std::string(c.stopped) +
                               " or the check; each is on standard error too (exit status 2).")
            << result.out;
    }
}

// The userconv parts of the text (its refusals, what it would change) only
// where USER.QZ is not yet in the release 1.4 layout, or a second name of it
// is left by a conversion cut off; a release 1.4 file shows nothing of
// userconv, whatever else stands beside it.
TEST(Qzcheck, ShowsUserconvOnlyWhereItMatters)
{
    struct {
        const char* name;
        std::function<void(const ScratchDir&)> make;
        int status;
        bool refusals_shown; // "userconv takes the files." or "userconv refuses them:"
        bool changes_shown;  // "What userconv would change:"
    } const cases[] = {
        {.name = "release 1.4, the files agree",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", booth_file(SEASON.booths));
                 d.write("USER.QZ", SEASON.users);
             },
         .status = 0,
         .refusals_shown = false,
         .changes_shown = false},
        {.name = "release 1.4, votes to reset",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", booth_file(season_edited(CHOICES_CUT)));
                 d.write("USER.QZ", SEASON.users);
             },
         .status = 1,
         .refusals_shown = false,
         .changes_shown = false},
        {.name = "release 1.4 and the backup of a finished conversion",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", example("release-1.3/BOOTH.QZ"));
                 d.write("USER.QZ",
                         converted_user_file(example("release-1.3/USER.QZ"),
                                             parse_booth_file(example("release-1.3/BOOTH.QZ"))));
                 d.write("USER-QZ.BAK", example("release-1.3/USER.QZ"));
             },
         .status = 1,
         .refusals_shown = false,
         .changes_shown = false},
        {.name = "release 1.4 and USER-QZ.TMP a second name of it",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", booth_file(SEASON.booths));
                 d.write("USER.QZ", SEASON.users);
                 ASSERT_EQ(::link(d.file("USER.QZ").c_str(), d.file("USER-QZ.TMP").c_str()), 0);
             },
         .status = 0,
         .refusals_shown = true,
         .changes_shown = false},
        {.name = "release 1.3",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", example("release-1.3/BOOTH.QZ"));
                 d.write("USER.QZ", example("release-1.3/USER.QZ"));
             },
         .status = 1,
         .refusals_shown = true,
         .changes_shown = true},
        // As for votefix: what it would change, only where it takes them.
        {.name = "release 1.3, refused by userconv",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", example("release-1.3/BOOTH.QZ"));
                 d.write("USER.QZ", example("release-1.3/USER.QZ"));
                 ASSERT_EQ(::mkdir(d.file("USER-QZ.BAK").c_str(), 0755), 0);
             },
         .status = 2,
         .refusals_shown = true,
         .changes_shown = false},
        {.name = "shorter than its user count announces",
         .make =
             [](const ScratchDir& d) {
                 d.write("BOOTH.QZ", booth_file(SEASON.booths));
                 d.write("USER.QZ", SEASON.users.substr(0, SEASON.users.size() - 1));
             },
         .status = 2,
         .refusals_shown = true,
         .changes_shown = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        c.make(dir);
        const RunResult result = check(dir.path());
        EXPECT_EQ(result.status, c.status) << result.err;
        expect_plain_lines(result.out);
        const bool refusals =
            result.out.find("\nuserconv takes the files.\n") != std::string::npos ||
            result.out.find("\nuserconv refuses them:\n") != std::string::npos;
        EXPECT_EQ(refusals, c.refusals_shown) << result.out;
        EXPECT_EQ(result.out.find("\nWhat userconv would change:\n") != std::string::npos,
                  c.changes_shown)
            << result.out;
        if (!c.refusals_shown) {
            EXPECT_EQ(result.out.find("userconv"), std::string::npos) << result.out;
        }
    }
}

// A report that reaches nobody is trouble: with standard output on a full
// device or closed, qzcheck says so in one line on standard error and exits
// with 2, whatever the report would have said, in one block or many.
TEST(Qzcheck, ReportThatReachesNobodyIsTrouble)
{
    ScratchDir healthy, changes;
    healthy.write("BOOTH.QZ", booth_file(SEASON.booths));
    healthy.write("USER.QZ", SEASON.users);
    changes.write("BOOTH.QZ", booth_file(season_edited(CHOICES_CUT)));
    changes.write("USER.QZ", SEASON.users);
    const std::string full = "qzcheck: the report could not be written to standard output (" +
                             std::string(std::strerror(ENOSPC)) + ").\n";
    const std::string closed =
        "qzcheck: the report could not be written: standard output is closed.\n";
    using Output = RunOptions::Output;
    struct {
        const char* name;
        const ScratchDir& dir;
        std::vector<std::string> args;
        Output output;
        const std::string& err;
    } const cases[] = {
        {"JSON, full", healthy, {"--json"}, Output::full_device, full},
        {"text, full", changes, {}, Output::full_device, full},
        {"JSON and a list of many blocks, full",
         changes,
         {"--json", "--users"},
         Output::full_device,
         full},
        {"JSON, closed", healthy, {"--json"}, Output::closed, closed},
        {"text, closed", changes, {}, Output::closed, closed},
        {"text and a list of many blocks, closed", changes, {"--users"}, Output::closed, closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options = in_ascii(c.args);
        const RunResult reached = check_run(c.dir.path(), options);
        ASSERT_NE(reached.status, 2) << reached.err;
        EXPECT_EQ(reached.err, "");
        options.stdout_to = c.output;
        const RunResult lost = check_run(c.dir.path(), options);
        EXPECT_EQ(lost.status, 2);
        EXPECT_EQ(lost.err, c.err);
        EXPECT_EQ(lost.out, "");
    }
    // The list of the many-block cases is larger than a block of output.
    EXPECT_GT(check(changes.path(), {"--users"}).out.size(), 64u * 1024);
}

// A standard output that takes no byte of a write, time after time, and
// gives no error (strace makes every write there return 0): qzcheck makes
// the write again a bounded number of times instead of for ever, and says
// that the report reached nobody, and why, with exit status 2.
TEST(Qzcheck, ReportThatStandardOutputNeverTakesIsTrouble)
{
    REQUIRE_STRACE();
    ScratchDir dir, logs;
    dir.write("BOOTH.QZ", example("BOOTH.QZ"));
    dir.write("USER.QZ", example("USER.QZ"));
    RunOptions options = quiet();
    options.stdout_to = RunOptions::Output::full_device;
    const RunResult result = run_traced(
        Program::qzcheck, dir.path(), logs.file("trace"),
        {"-e", "trace=write", "-e", "inject=write:retval=0", "-P", "/dev/full"}, options);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "qzcheck: the report could not be written to standard output (the "
                          "system took none of the bytes and gave no reason).\n");
    int writes = 0;
    std::istringstream calls(read_trace(logs.file("trace")));
    for (std::string call; std::getline(calls, call);)
        writes += call.rfind("write(1,", 0) == 0;
    EXPECT_EQ(writes, 16) << read_trace(logs.file("trace")); // the seam's WRITES_TAKING_NOTHING
}

// The records pass through one buffer, and so do the votes listed with
// --users: the list of every vote of the largest USER.QZ, 32767 records of
// 20 votes that votefix would reset, takes hardly more memory than the
// report without it, in the text and in the JSON document.
TEST(Qzcheck, ListsEveryVoteOfTheLargestFileInLittleMemory)
{
    ScratchDir dir, measure;
    dir.write("BOOTH.QZ", booth_file({simple_booth(7, 2)}));
    Votes all_past{};
    all_past.fill(25);
    dir.write("USER.QZ", user_file(std::vector<UserSpec>(32767, {"Voter", {}, all_past})));
    // The largest resident set of a run, in KiB, with its output.
    auto measured = [&](std::vector<std::string> args) {
        RunOptions options = in_ascii(std::move(args));
        options.prefix = {PEAK_MEMORY_PATH, measure.file("peak")};
        // AddressSanitizer holds freed blocks back for a while: a small
        // quarantine lets a sanitized build show what the program holds.
        options.env = {"ASAN_OPTIONS=quarantine_size_mb=1:detect_leaks=0"};
        RunResult result = check_run(dir.path(), options);
        EXPECT_EQ(result.status, 1) << result.err;
        return std::pair{std::stol(measure.read("peak")), std::move(result.out)};
    };
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
        SCOPED_TRACE(args.empty() ? "text" : "JSON");
        const long unlisted = measured(args).first;
        std::vector<std::string> with_list = args;
        with_list.emplace_back("--users");
        const auto [listed, out] = measured(with_list);
        std::size_t votes = 0;
        for (std::size_t at = 0; (at = out.find("Voter", at)) != std::string::npos; ++at)
            ++votes;
        EXPECT_EQ(votes, 32767u * 20);
        EXPECT_GT(unlisted, 0);
        EXPECT_LT(listed, unlisted + 8 * 1024) << "KiB with the list, against without it";
    }
}

// BOOTH.QZ is opened once and each of its bytes read once: the load of the
// booths, which both programs' checks answer from, reads on to the end of
// the file for the comparison with the normal form.
TEST(Qzcheck, ReadsTheBoothFileOnce)
{
    REQUIRE_STRACE();
    ScratchDir dir, logs;
    // Lines after the booths, more than a block of the load holds.
    const std::string booths = example("BOOTH.QZ") + std::string(5000, '\n');
    dir.write("BOOTH.QZ", booths);
    dir.write("USER.QZ", example("USER.QZ"));
    std::vector<std::string> options = traced_paths(dir.path(), {"BOOTH.QZ"});
    options.insert(options.begin(), {"-y", "-e", "trace=open,openat,read,pread64"});
    const RunResult result =
        run_traced(Program::qzcheck, dir.path(), logs.file("trace"), options, in_ascii());
    EXPECT_EQ(result.status, 1) << result.err;
    int opens = 0;
    std::size_t bytes = 0;
    for (const TracedCall& call : traced_calls(read_trace(logs.file("trace")))) {
        if (call.line.find("BOOTH.QZ") == std::string::npos)
            continue;
        if (call.name == "open" || call.name == "openat")
            ++opens;
        else if (call.name == "pread64" || call.name == "read")
            bytes += static_cast<std::size_t>(call.result());
    }
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(bytes, booths.size());
    EXPECT_NE(result.out.find("changes 5000 lines"), std::string::npos) << result.out;
}

// Votes below -1 lie outside the file's format, and no run mends them: the
// tidy pass leaves them in a booth's slot (it resets those in a slot without
// a booth) and the conversion keeps them where it keeps a vote. qzcheck
// names them, in the text and in JSON, and they change no exit status.
TEST(Qzcheck, NamesTheVotesBelowMinusOneThatNoRunMends)
{
    BoothSpec booth = simple_booth(7, 2);
    booth.tallies = {0, 1};
    const std::string agreeing = booth_file({booth});
    struct {
        const char* name;
        std::string booths;
        std::string users;
        int status;
        const char* program;
        int below;
        const char* said; // the lines in the text; none: nothing said
    } const cases[] = {
        {"votefix, files that agree", agreeing,
         user_file({{"A", {}, votes({-7})}, {"B", {}, votes({1})}, {"C", {}, votes({-2})}}), 0,
         "votefix", 2,
         "\n  2 votes below -1 (outside the file's format) stay as they are; the voting\n"
         "  program may ignore them\n"},
        {"votefix, one left in a booth's slot", agreeing,
         user_file({{"A", {}, votes({-32768})}, {"B", {}, votes({1, -3})}}), 1, "votefix", 1,
         "\n  1 vote below -1 (outside the file's format) stays as it is; the voting program\n"
         "  may ignore it\n"},
        {"votefix, none left", agreeing, user_file({{"B", {}, votes({1, -3})}}), 1, "votefix", 0,
         nullptr},
        {"userconv, one kept and one dropped", agreeing,
         old_user_file({old_user("A", {7}, votes({-6})), old_user("B", {8}, votes({-4}))}), 1,
         "userconv", 1,
         "\n  1 vote below -1 (outside the file's format) stays as it is; the voting program\n"
         "  may ignore it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("BOOTH.QZ", c.booths);
        dir.write("USER.QZ", c.users);
        const RunResult text = check(dir.path());
        EXPECT_EQ(text.status, c.status) << text.err;
        if (c.said != nullptr)
            EXPECT_NE(text.out.find(c.said), std::string::npos) << text.out;
        else
            EXPECT_EQ(text.out.find("below -1"), std::string::npos) << text.out;
        const Json report = json_check(dir.path());
        EXPECT_EQ(report[c.program]["votes_below_minus_one"], c.below);
    }
}

// The texts of the files as a person reads them: where the terminal takes
// UTF-8, as the characters of the code page, one column each; otherwise in
// ASCII, escaped. Cut to the width in columns either way, the columns of
// the list aligned. The JSON document carries the texts themselves,
// whatever the terminal.
TEST(Qzcheck, ShowsTheTextsOfTheFilesAsTheirCharactersOrInAscii)
{
    ScratchDir dir;
    BoothSpec odd = simple_booth(1, 2);
    odd.short_text =
        std::string("Caf\xE9\t\\ \x01\x7F\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF7\xF6\xF5", 20);
    dir.write("BOOTH.QZ", booth_file({odd}));
    const std::string blocks(41, '\xDB');
    dir.write("USER.QZ",
              user_file({{"J\x81rgen \"Jo\"", {}, votes({5})}, {blocks, {}, votes({5})}}));
    const std::string utf8_blocks = [] {
        std::string text;
        for (int i = 0; i < 41; ++i)
            text += "\u2588";
        return text;
    }();
    std::string ascii_blocks;
    for (int i = 0; i < 11; ++i)
        ascii_blocks += "\\xDB";
    struct {
        const char* locale;
        std::string booth_row;
        std::string first_user;
        std::string second_user;
    } const cases[] = {
        {"C",
         "     0            1        2  \"Caf\\xE9\\t\\\\ "
         "\\x01\\x7F\\xFF\\xFE\\xFD\\xFC\\xFB\\xFA\"...\n",
         "       0  \"J\\x81rgen \\\"Jo\\\"\"" + std::string(27, ' ') + "     0       5\n",
         "       1  \"" + ascii_blocks + "\"...     0       5\n"},
        {"C.UTF-8",
         "     0            1        2  \"Caf\u0398\\t\\\\ "
         "\\x01\\x7F\u00A0\u25A0\u00B2\u207F\u221A\u00B7"
         "\u2219\u00B0\u2248\u00F7\u2321\"\n",
         "       0  \"J\u00FCrgen \\\"Jo\\\"\"" + std::string(30, ' ') + "     0       5\n",
         "       1  \"" + utf8_blocks + "\"  " + "     0       5\n"},
    };
    Json documents[2];
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.locale);
        RunOptions options = in_ascii({"--users"});
        options.env = {std::string("LC_ALL=") + c.locale};
        const RunResult result = check_run(dir.path(), options);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.out.find("\n" + c.booth_row), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("\n" + c.first_user + c.second_user), std::string::npos)
            << result.out;
        options.args.push_back("--json");
        const RunResult json = check_run(dir.path(), options);
        documents[i] = Json::parse(json.out, nullptr, false);
    }
    EXPECT_EQ(documents[0], documents[1]) << "the locale changed the JSON document";
    const Json& document = documents[1];
    EXPECT_EQ(document["booth_file"]["booths"][0]["short_text"], code_page_to_utf8(odd.short_text));
    EXPECT_EQ(document["booth_file"]["booths"][0]["short_text"],
              "Caf\u0398\t\\ \u0001\u007F\u00A0\u25A0\u00B2\u207F\u221A\u00B7\u2219\u00B0\u2248"
              "\u00F7\u2321");
    EXPECT_EQ(document["votefix"]["users_reset"][0]["name"], "J\u00FCrgen \"Jo\"");
    EXPECT_EQ(document["votefix"]["users_reset"][1]["name"], utf8_blocks);
}

// Every byte of a name, 1 to 255, comes out of jq -r as its character of
// the code page, nothing escaped twice, and goes back to the same byte; a
// zero byte ends the name.
TEST(Qzcheck, NamesOfEveryByteRoundTripThroughJq)
{
    ScratchDir dir, out;
    dir.write("BOOTH.QZ", booth_file({simple_booth(7, 2)}));
    std::vector<std::string> names;
    for (int first = 1; first < 256; first += 40) {
        std::string name;
        for (int byte = first; byte < std::min(first + 40, 256); ++byte)
            name += static_cast<char>(byte);
        names.push_back(name);
    }
    names.push_back("A\0B"s);
    std::vector<UserSpec> users;
    users.reserve(names.size());
    for (const std::string& name : names)
        users.push_back({name, {}, votes({5})}); // each vote listed, to be reset
    dir.write("USER.QZ", user_file(users));
    const RunResult report = check(dir.path(), {"--json", "--users"});
    ASSERT_EQ(report.status, 1) << report.err;
    out.write("report.json", report.out);
    for (std::size_t u = 0; u < names.size(); ++u) {
        SCOPED_TRACE("record " + std::to_string(u));
        const RunResult jq =
            run_program(JQ_PATH, out.path(),
                        in_ascii({"-r", ".votefix.users_reset[" + std::to_string(u) + "].name",
                                  "report.json"}));
        ASSERT_EQ(jq.status, 0) << jq.err;
        const std::string stored = names[u].substr(0, names[u].find('\0'));
        EXPECT_EQ(jq.out, code_page_to_utf8(stored) + "\n");
        EXPECT_EQ(utf8_to_code_page(jq.out.substr(0, jq.out.size() - 1)), stored);
    }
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

    // Held shared, by a reader: the check looks, and says that votefix, whose
    // lock is exclusive, would be refused.
    ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
    RunResult beside = check(dir.path());
    EXPECT_EQ(beside.status, 2);
    EXPECT_NE(beside.out.find("votefix refuses"), std::string::npos) << beside.out;
    EXPECT_EQ(beside.err, refused.err);
    ::close(fd);
    const RunResult alone = check(dir.path());
    EXPECT_EQ(alone.status, 1) << alone.err;
    EXPECT_EQ(alone.out.find("votefix refuses"), std::string::npos) << alone.out;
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
         .out_starts = "Usage: qzcheck [--json] [--users] [--keep-slots | --move-votes] "
                       "[DIRECTORY]\n"},
        {.args = {"-h"},
         .status = 0,
         .out_starts = "Usage: qzcheck [--json] [--users] [--keep-slots | --move-votes] "
                       "[DIRECTORY]\n"},
        {.args = {"--version"}, .status = 0, .out_starts = "qzcheck (qzutils) 1.4.0\n"},
        {.args = {dir.path()}, .status = 1, .out_starts = "Summary: votefix would rewrite"},
        {.args = {"--json", dir.path()}, .status = 1, .out_starts = "{\n"},
        {.args = {dir.path(), "--json"}, .status = 1, .out_starts = "{\n"},
        {.args = {"--", dir.path()}, .status = 1, .out_starts = "Summary: votefix would rewrite"},
        {.args = {"--users", dir.path()},
         .status = 1,
         .out_starts = "Summary: votefix would rewrite"},
        {.args = {"--keep-slots", dir.path()},
         .status = 1,
         .out_starts = "Summary: votefix would rewrite"},
        {.args = {dir.path(), "--move-votes", "--move-votes"},
         .status = 1,
         .out_starts = "Summary: votefix would rewrite"},
        {.args = {"--move-votes", "--keep-slots", dir.path()},
         .status = 2,
         .out_starts = "",
         .err_starts = "qzcheck: --keep-slots and --move-votes exclude each other\nTry 'qzcheck "
                       "--help' for more information.\n"},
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
    // Without DIRECTORY, the current directory: the same report as of the
    // directory named.
    const RunResult named = check(dir.path(), {dir.path()}, elsewhere.path());
    const RunResult current = check(dir.path());
    EXPECT_EQ(current.status, 1);
    EXPECT_EQ(current.err, "");
    EXPECT_EQ(current.out, named.out);
    EXPECT_EQ(named.out.rfind("Summary: votefix would rewrite", 0), 0u) << named.out;
}

// An empty or wrong directory: each file that is not there is "not found"
// in the report (one that is there but refused, "not loaded" or "not
// opened"), and one line on standard error, in the words of the program
// the files call for, votefix's where that is not known; both programs'
// words stay in their parts of the report.
TEST(Qzcheck, SaysOnceForEachFileThatItIsNotFound)
{
    const std::string cannot_open_booths = "qzcheck: Unable to open booth data file.\n";
    const std::string cannot_open_users = "qzcheck: Error opening USER.QZ file.\n";
    struct {
        const char* name;
        std::function<void(const ScratchDir&)> make;
        const char* booth_line;
        const char* user_line;
        std::string err;
        bool booth_found;
        bool user_found;
    } const cases[] = {
        {.name = "an empty directory",
         .make = [](const ScratchDir&) {},
         .booth_line = "BOOTH.QZ: not found\n",
         .user_line = "USER.QZ: not found\n",
         .err = cannot_open_booths + cannot_open_users,
         .booth_found = false,
         .user_found = false},
        {.name = "a directory of other files",
         .make = [](const ScratchDir& d) { d.write("NOTES.TXT", "not the voting program's"); },
         .booth_line = "BOOTH.QZ: not found\n",
         .user_line = "USER.QZ: not found\n",
         .err = cannot_open_booths + cannot_open_users,
         .booth_found = false,
         .user_found = false},
        {.name = "the booth file alone",
         .make = [](const ScratchDir& d) { d.write("BOOTH.QZ", example("BOOTH.QZ")); },
         .booth_line = "BOOTH.QZ: 4 booths",
         .user_line = "USER.QZ: not found\n",
         .err = cannot_open_users,
         .booth_found = true,
         .user_found = false},
        {.name = "a release 1.4 user file alone",
         .make = [](const ScratchDir& d) { d.write("USER.QZ", example("USER.QZ")); },
         .booth_line = "BOOTH.QZ: not found\n",
         .user_line = "USER.QZ: 12 users",
         .err = cannot_open_booths,
         .booth_found = false,
         .user_found = true},
        {.name = "a release 1.3 user file alone",
         .make = [](const ScratchDir& d) { d.write("USER.QZ", example("release-1.3/USER.QZ")); },
         .booth_line = "BOOTH.QZ: not found\n",
         .user_line = "USER.QZ: 12 users",
         .err = "qzcheck: Unable to open data file.\n",
         .booth_found = false,
         .user_found = true},
        // Both programs refuse the file that is too short, each in its words;
        // the missing one is still one line.
        {.name = "a user file cut short alone",
         .make = [](const ScratchDir& d) { d.write("USER.QZ", example("USER.QZ").substr(0, 500)); },
         .booth_line = "BOOTH.QZ: not found\n",
         .user_line = "USER.QZ: 12 users",
         .err = cannot_open_booths +
                "qzcheck: USER.QZ is shorter than its user count: 12 users need 1022 bytes, the "
                "file has 500; no file was changed.\n"
                "qzcheck: USER.QZ is shorter than its user count for release 1.3 records (12 "
                "users need 1982 bytes, the file has 500); it may already be in the release 1.4 "
                "layout. No file was changed.\n",
         .booth_found = false,
         .user_found = true},
        // There, but refused.
        {.name = "a directory named BOOTH.QZ, and no user file",
         .make =
             [](const ScratchDir& d) { ASSERT_EQ(::mkdir(d.file("BOOTH.QZ").c_str(), 0755), 0); },
         .booth_line = "BOOTH.QZ: not loaded\n",
         .user_line = "USER.QZ: not found\n",
         .err = cannot_open_booths + cannot_open_users,
         .booth_found = true,
         .user_found = false},
        {.name = "links that lead nowhere",
         .make =
             [](const ScratchDir& d) {
                 ASSERT_EQ(::symlink("gone", d.file("BOOTH.QZ").c_str()), 0);
                 ASSERT_EQ(::symlink("gone too", d.file("USER.QZ").c_str()), 0);
             },
         .booth_line = "BOOTH.QZ: not loaded\n",
         .user_line = "USER.QZ: not opened\n",
         .err = cannot_open_booths + cannot_open_users,
         .booth_found = true,
         .user_found = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        c.make(dir);
        const RunResult result = check(dir.path());
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, c.err);
        EXPECT_NE(result.out.find("\n" + std::string(c.booth_line)), std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("\n" + std::string(c.user_line)), std::string::npos)
            << result.out;
        const Json report = json_check(dir.path());
        EXPECT_EQ(report["booth_file"].value("found", true), c.booth_found);
        EXPECT_EQ(report["user_file"].value("found", true), c.user_found);
        EXPECT_EQ(report["troubles"].size(), lines_of(c.err).size());
    }
}

} // namespace
