// Arbitrary BOOTH.QZ and USER.QZ bytes through qzcheck's whole check and both
// of its reports, written while the check holds the files as qzcheck's main
// writes them. The check changes no file and makes none, its report stays
// within its bounds, the text report (with and without the list of users,
// in ASCII and in UTF-8) keeps to lines of at most 80 columns with LF ends,
// all ASCII in ASCII, and the JSON report is one document that parses and
// has the library's own layout. Then, the files released, the program that the
// report speaks for runs on them as it does after the check (votefix's whole
// run, or userconv's conversion in the locked directory): a check without
// trouble means that it completes, and what it changes is what the report
// counted.
//
// The input is the booth file and the user file: its first two bytes give
// the booth file's length (little-endian), the user file follows it.

#include "counted_changes.hpp"
#include "expected_files.hpp"
#include "fixtures.hpp"
#include "fuzz_support.hpp"

#include "data_check.hpp"
#include "report_output.hpp"
#include "user_file_conversion.hpp"
#include "votefix_run.hpp"

#include "qzdata/files/directory_lock.hpp"
#include "qzdata/files/file_rules.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/output/output_channel.hpp"
#include "qzdata/problems/finding.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

qz::check::CheckReport report;
qz::BoothTable table;

void check_bounds()
{
    using namespace qz::check;
    FUZZ_CHECK(report.trouble_count >= 0 && report.trouble_count <= MAX_TROUBLES,
               std::to_string(report.trouble_count));
    const int status = exit_status(report);
    FUZZ_CHECK(status == EXIT_TROUBLE || report.trouble_count == 0, "trouble without status 2");
    FUZZ_CHECK(report.booth.shown_lines >= 0 && report.booth.shown_lines <= SHOWN_LINES &&
                   static_cast<std::uint64_t>(report.booth.shown_lines) <=
                       report.booth.changed_lines,
               "shown lines " + std::to_string(report.booth.shown_lines));
    if (report.booth.loaded)
        qz_fuzz::check_table_in_range(report.booth.table);
    const VotefixFacts& votefix = report.votefix;
    const Layout called_for = layout_called_for(report.user);
    FUZZ_CHECK(!votefix.checked || (report.booth.loaded && called_for == Layout::release_1_4),
               "votefix counted for a file it would not take");
    FUZZ_CHECK(!report.userconv.checked ||
                   (report.booth.loaded && called_for == Layout::release_1_3),
               "userconv counted for a file it would not take");
    FUZZ_CHECK(votefix.records_rewritten >= 0 && votefix.records_rewritten <= votefix.users,
               "records rewritten " + std::to_string(votefix.records_rewritten));
    FUZZ_CHECK(votefix.tally_differences >= 0 &&
                   votefix.tally_differences <= qz::MAX_BOOTHS * qz::MAX_CHOICES,
               "tally differences " + std::to_string(votefix.tally_differences));
}

void check_text_report(const qz::check::ChangedVotes& votes, const std::string& status_text,
                       bool users, qz::check::Characters characters)
{
    std::string text;
    qz::check::ReportOptions options;
    options.users = users;
    options.characters = characters;
    const qz::Finding trouble =
        qz::check::write_text_report(report, votes, options, qz_fuzz::append_to, &text);
    FUZZ_CHECK(!trouble, "the text report was refused: " + qz_fuzz::words_of(trouble));
    FUZZ_CHECK(!text.empty() && text.back() == '\n', "the text report does not end a line");
    FUZZ_CHECK(text.find('\r') == std::string::npos, "a CR in the text report");
    // In UTF-8 a character takes one column, whatever its bytes; otherwise
    // every byte is ASCII, whatever the files hold.
    const bool utf8 = characters == qz::check::Characters::utf8;
    FUZZ_CHECK(utf8 || std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
               "a byte outside ASCII in the ASCII report");
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::size_t columns = 0;
        for (std::size_t i = start; i < end; ++i)
            columns += !utf8 || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 ? 1 : 0;
        FUZZ_CHECK(columns <= 80,
                   "a line wider than 80 columns: " + text.substr(start, end - start));
    }
    std::string joined = text;
    for (char& c : joined)
        if (c == '\n')
            c = ' ';
    FUZZ_CHECK(joined.find("(exit status " + status_text + ").") != std::string::npos,
               "the summary does not give the exit status");
}

void check_reports(const qz::check::ChangedVotes& votes, const std::string& status_text)
{
    for (const auto characters : {qz::check::Characters::ascii, qz::check::Characters::utf8}) {
        check_text_report(votes, status_text, false, characters);
        check_text_report(votes, status_text, true, characters);
    }

    std::string json[2]; // without and with the lists of the users
    for (const bool users : {false, true}) {
        qz::check::ReportOptions options;
        options.users = users;
        const qz::Finding trouble =
            qz::check::write_json_report(report, votes, options, qz_fuzz::append_to, &json[users]);
        FUZZ_CHECK(!trouble, "the JSON report was refused: " + qz_fuzz::words_of(trouble));
    }
    nlohmann::ordered_json document = nlohmann::ordered_json::parse(json[1], nullptr, false);
    FUZZ_CHECK(!document.is_discarded(), "the JSON report does not parse");
    FUZZ_CHECK(document["exit_status"] == qz::check::exit_status(report), "JSON exit status");
    FUZZ_CHECK(document.dump(2, ' ', true) + "\n" == json[1],
               "the JSON report is not in the library's own layout");
    // Without the users, the same document without its lists: so it parses
    // too, and is in the same layout, with no second parse of it.
    for (const auto& [part, list] : {std::pair{"votefix", "users_reset"},
                                     {"votefix", "users_moved"},
                                     {"userconv", "users_dropped"}}) {
        const auto found = document.find(part);
        if (found != document.end() && found->is_object())
            found->erase(list);
    }
    FUZZ_CHECK(document.dump(2, ' ', true) + "\n" == json[0],
               "the JSON report without the users is not the same document without its lists");
}

// votefix run as a whole on the checked files; it must complete and change
// what the report says.
void compare_with_votefix(const qz_fuzz::TwoFiles& input)
{
    std::memset(&table, 0, sizeof table);
    if (const qz::Finding failure =
            qz::run_votefix(qz_fuzz::data_directory(), table, qz::standard_output()))
        qz_fuzz::fail(__FILE__, __LINE__, "votefix on files without trouble",
                      qz_fuzz::words_of(failure));
    const std::string users = qz_fuzz::read_file(qz::USER_FILE_NAME);
    const std::string booths = qz_fuzz::read_file(qz::BOOTH_FILE_NAME);
    const qz::check::VotefixFacts& votefix = report.votefix;
    const int booth_count = table.booth_count;
    const VotefixChanges counted =
        votefix_changes(input.second, users, announced_users(input.second), booth_count);
    FUZZ_CHECK(votefix.users == announced_users(input.second), "users");
    FUZZ_CHECK(votefix.records_rewritten == counted.records_rewritten,
               std::to_string(votefix.records_rewritten) + " records, votefix rewrote " +
                   std::to_string(counted.records_rewritten));
    FUZZ_CHECK(votefix.unoccupied_votes == counted.unoccupied, "votes in unoccupied slots");
    FUZZ_CHECK(votefix.votes_below_no_vote == counted.below_no_vote,
               "votes below -1 that votefix left");
    for (int s = 0; s < booth_count; ++s)
        FUZZ_CHECK(votefix.votes_reset[s] == counted.reset[static_cast<std::size_t>(s)],
                   "votes reset in slot " + std::to_string(s));

    std::set<std::pair<int, int>> listed;
    for (int i = 0; i < votefix.tally_differences; ++i) {
        const qz::check::TallyDifference& difference = votefix.differences[i];
        listed.insert({difference.slot, difference.choice});
        FUZZ_CHECK(table.booths[difference.slot].tallies[difference.choice] == difference.counted,
                   "a counted tally");
    }
    for (int b = 0; b < booth_count; ++b)
        for (int k = 0; k < table.booths[b].choice_count; ++k) {
            bool differs = table.booths[b].tallies[k] != report.booth.table.booths[b].tallies[k];
            FUZZ_CHECK(differs == (listed.count({b, k}) == 1),
                       "tally of slot " + std::to_string(b) + " choice " + std::to_string(k));
        }
    const bool changed = users != input.second || booths != input.first;
    FUZZ_CHECK(qz::check::votefix_would_change(report) == changed,
               changed ? "votefix changed files that the check found in agreement"
                       : "votefix changed nothing that the check announced");
}

// userconv's conversion of the checked file, in the data directory locked as
// userconv's main locks it; it must complete and keep and drop the votes that
// the report counted.
void compare_with_userconv(const qz_fuzz::TwoFiles& input)
{
    const qz::Directory& directory = qz_fuzz::data_directory();
    std::memset(&table, 0, sizeof table);
    qz::DirectoryLocks locks;
    qz::Finding failure = locks.lock(directory, nullptr, qz::LockMode::exclusive);
    if (!failure)
        failure = qz::convert_user_file(directory, table, qz::standard_output());
    if (failure)
        qz_fuzz::fail(__FILE__, __LINE__, "userconv on files without trouble",
                      qz_fuzz::words_of(failure));
    locks.release();
    const std::string converted = qz_fuzz::read_file(qz::USER_FILE_NAME);
    FUZZ_CHECK(qz_fuzz::read_file(qz::BACKUP_USER_FILE_NAME) == input.second,
               "USER-QZ.BAK is not the checked file");
    const qz::check::UserconvFacts& userconv = report.userconv;
    FUZZ_CHECK(userconv.converted_size == converted.size(), "converted size");
    const UserconvChanges counted =
        userconv_changes(input.second, converted, announced_users(input.second), table.booth_count);
    FUZZ_CHECK(userconv.unoccupied_dropped == counted.unoccupied,
               "votes dropped in unoccupied slots");
    FUZZ_CHECK(userconv.votes_below_no_vote == counted.below_no_vote,
               "votes below -1 that userconv kept");
    for (int s = 0; s < table.booth_count; ++s)
        FUZZ_CHECK(userconv.kept[s] == counted.kept[static_cast<std::size_t>(s)] &&
                       userconv.dropped[s] == counted.dropped[static_cast<std::size_t>(s)],
                   "votes kept or dropped in slot " + std::to_string(s));

    // With --move-votes: the votes in each slot of the file the test data
    // helpers make, those whose old record named another id in that slot,
    // and all the others dropped.
    const std::string moved = moved_user_file(input.second, qz_fuzz::booths_of(table));
    std::vector<std::int32_t> booth_ids;
    booth_ids.reserve(static_cast<std::size_t>(table.booth_count));
    for (int s = 0; s < table.booth_count; ++s)
        booth_ids.push_back(table.booths[s].id);
    const MoveVotesChanges moving =
        move_votes_changes(input.second, moved, announced_users(input.second), booth_ids);
    for (int s = 0; s < table.booth_count; ++s)
        FUZZ_CHECK(userconv.move_votes_kept[s] == moving.kept[static_cast<std::size_t>(s)] &&
                       userconv.move_votes_moved[s] == moving.moved[static_cast<std::size_t>(s)],
                   "votes --move-votes keeps or moves in slot " + std::to_string(s));
    FUZZ_CHECK(userconv.move_votes_dropped == moving.dropped(), "votes --move-votes drops");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qz_fuzz::begin_input();
    const qz_fuzz::TwoFiles input = qz_fuzz::split_input(data, size);
    qz_fuzz::write_file(qz::BOOTH_FILE_NAME, input.first);
    qz_fuzz::write_file(qz::USER_FILE_NAME, input.second);

    {
        const qz::check::DataCheck checked(qz_fuzz::data_directory());
        report = checked.facts();
        FUZZ_CHECK(!report.locked_out,
                   "the check was locked out: " + qz_fuzz::words_of(report.lock_refusal));
        FUZZ_CHECK(qz_fuzz::read_file(qz::BOOTH_FILE_NAME) == input.first,
                   "the check changed BOOTH.QZ");
        FUZZ_CHECK(qz_fuzz::read_file(qz::USER_FILE_NAME) == input.second,
                   "the check changed USER.QZ");
        for (const char* other :
             {qz::BOOTH_TEMPORARY_NAME, qz::TEMPORARY_USER_FILE_NAME, qz::BACKUP_USER_FILE_NAME})
            FUZZ_CHECK(!qz_fuzz::file_exists(other), std::string("the check made ") + other);

        check_bounds();
        // As qzcheck's main: the reports while the check holds the files.
        check_reports(checked, std::to_string(qz::check::exit_status(report)));
    } // the files closed, the locks given back

    // The normal form is what a save of the loaded booths writes.
    if (report.booth.loaded) {
        std::string normal;
        qz::write_normal_form(report.booth.table, qz_fuzz::append_to, &normal);
        FUZZ_CHECK((normal == input.first) == (report.booth.changed_lines == 0),
                   "normal form: " + std::to_string(report.booth.changed_lines) + " lines");
    }
    if (report.trouble_count == 0 && report.votefix.checked)
        compare_with_votefix(input);
    if (report.trouble_count == 0 && report.userconv.checked)
        compare_with_userconv(input);
    return 0;
}
