/*
 * Builds the data sets for runs of votefix and userconv that are disturbed by a fault, and checks
 * the files such a run leaves behind. Each data set holds the bytes before the run and those of a
 * complete one; it is built on first use and then shared, so a test can write the files and a
 * check can later compare with the same bytes. The checks first test what must hold wherever the
 * run stopped. For a run that was not killed they go on to temporary files, exit status and
 * whether the message agrees with the files.
 */
#include "fault_cases.hpp"

#include "expected_files.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

namespace {

BoothSpec long_booth(std::int32_t id, int choices)
{
    BoothSpec booth;
    booth.id = id;
    booth.short_text = "Booth number " + std::to_string(id);
    booth.long_text =
        "Which of the following should the club do about question " + std::to_string(id) + "?";
    booth.text_lines = {"The committee asks every member to take part in this vote.",
                        "Votes can be changed until the booth closes at the meeting.",
                        "The result is read out at the annual general meeting."};
    for (int k = 0; k < choices; ++k)
        booth.choices.push_back("Choice number " + std::to_string(k + 1) +
                                " of the booth, with a longer explanation");
    for (int k = 0; k < choices; ++k)
        booth.tallies.push_back(40 + k); // wrong on purpose
    booth.final_value = static_cast<int>(id % 3);
    return booth;
}

} // namespace

// One hundred users and three booths, the second without choices, with votes on both sides of each
// limit of the tidy pass. The records are also kept one by one, since a stopped run may leave a
// mixture of old and tidied ones.
const VotefixData& votefix_data()
{
    static const VotefixData data = [] {
        std::vector<BoothSpec> booths = {long_booth(101, 4), long_booth(202, 0),
                                         long_booth(303, 3)};
        std::vector<UserSpec> before;
        for (int u = 0; u < 100; ++u) {
            UserSpec user;
            user.name = "Member " + std::to_string(u);
            user.user_info = {static_cast<std::uint8_t>(u), 1, 2, 3};
            Votes v;
            // The votes run from -1 to 5 against 4 choices, so 4 and 5 must be reset, and so must
            // the largest 16-bit value, at user 17.
            v[0] = static_cast<std::int16_t>(u == 17 ? 32767 : u % 7 - 1);
            // The booth has no choices, so 0 and 1 are both reset and only -1 stays.
            v[1] = static_cast<std::int16_t>(u % 3 - 1);
            // The -2 must survive the tidy pass untouched; of 0 to 3, the 3 is just past the last
            // of the three choices.
            v[2] = static_cast<std::int16_t>(u % 5 == 4 ? -2 : u % 4);
            // These slots have no booth: the 1 of even users becomes -1, and odd users need no
            // change here.
            for (std::size_t s = 3; s < v.size(); ++s)
                v[s] = static_cast<std::int16_t>(u % 2 == 0 ? 1 : -1);
            user.votes = v;
            before.push_back(user);
        }
        VotefixData d;
        d.header = header_bytes(static_cast<std::int16_t>(before.size()));
        d.trailer = "left behind the last record";
        d.user_before = user_file(before) + d.trailer;
        // The trailer is part of the input, so it is expected back unchanged behind the records.
        d.user_after = tidied_user_file(d.user_before, booths);
        d.booth_before = booth_file(booths);
        // Counts the tidied votes, so user_after must be set before this line.
        d.booth_after = booth_file(counted_booths(booths, d.user_after));
        for (int u = 0; u < static_cast<int>(before.size()); ++u) {
            d.records_before.push_back(
                d.user_before.substr(user_layout::record_at(u), user_layout::RECORD));
            d.records_after.push_back(
                d.user_after.substr(user_layout::record_at(u), user_layout::RECORD));
        }
        return d;
    }();
    return data;
}

// A user file from before an edit of the booths, beside the booth file from after it. The run has
// to carry the votes to the new slots and choices, tidy them and count them.
const VotefixMoveData& votefix_move_data()
{
    static const VotefixMoveData data = [] {
        // Before the edit: 505 (tallies never counted), 101, 202, 303, 404.
        std::vector<BoothSpec> booths = {long_booth(505, 2), long_booth(101, 5), long_booth(202, 3),
                                         long_booth(303, 4), long_booth(404, 3)};
        std::vector<UserSpec> users;
        for (int u = 0; u < 900; ++u) {
            UserSpec user;
            user.name = "Voter " + std::to_string(u);
            // The low and high byte of u tell the 900 users apart: user 300 gets 44 and 1.
            user.user_info = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), 5,
                              6};
            user.votes = votes({});
            for (std::size_t s = 0; s < booths.size(); ++s) {
                const int choices = static_cast<int>(booths[s].choices.size());
                // Spreads fixed values from 0 to 22 over users and slots, the same in each run.
                // User 1 draws 21 in slot 1, and with 5 choices 21 % 6 % 5 gives vote 3.
                const int draw = (u * 7 + static_cast<int>(s) * 13 + u * u % 11) % 23;
                // Mostly the first choices, some slots empty, some votes the
                // tidy resets (past every choice, as the look counts none of
                // them) or leaves alone (below -1).
                user.votes[s] =
                    static_cast<std::int16_t>(draw < 3    ? -1
                                              : draw == 3 ? 20 + u % 7
                                              : draw == 4 ? -2
                                                          : draw % (choices + 1) % choices);
            }
            users.push_back(user);
        }
        const std::string trailer = "behind the last record";
        const std::string before = user_file(users) + trailer;
        // Counted before the edit, so that the tallies are those that belong to the old votes and
        // choices.
        std::vector<BoothSpec> counted = counted_booths(booths, before);
        counted[0].tallies = {40, 41};

        // The edit: 202 deleted, and choices 1 and 3 of 101 swapped.
        std::vector<BoothSpec> edited = {counted[0], counted[1], counted[3], counted[4]};
        std::swap(edited[1].choices[1], edited[1].choices[3]);
        // The tallies travel with their choices, so they still agree with the votes cast for each
        // text.
        std::swap(edited[1].tallies[1], edited[1].tallies[3]);
        std::vector<UserSpec> meant = users;
        for (UserSpec& user : meant) {
            const Votes old = user.votes;
            // Booths 303 and 404 move up one slot, from 3 and 4 to 2 and 3. The votes of old slot
            // 2 go with the deleted booth 202.
            Votes now = votes({old[0], old[1], old[3], old[4]});
            // Follows the swapped choices: 1 becomes 3 and 3 becomes 1. It reads the old vote, and
            // other values, out of range or below -1, are carried over for the tidy to judge.
            now[1] = static_cast<std::int16_t>(old[1] == 1 ? 3 : old[1] == 3 ? 1 : old[1]);
            user.votes = now;
        }
        VotefixMoveData d;
        d.user_before = before;
        // The booth file is already the edited one, while user_before above still has the slots
        // from before the edit.
        d.booth_before = booth_file(edited);
        // Tidied by the edited booths: the votes of 20 and more become -1, and those of -2 stay.
        d.user_after = tidied_user_file(user_file(meant) + trailer, edited);
        d.booth_after = booth_file(counted_booths(edited, d.user_after));
        return d;
    }();
    return data;
}

// The userconv data set: booths whose ids the old records name or not, names
// with bytes behind their terminator, two batches of records, bytes behind
// the last record.

const UserconvData& userconv_data()
{
    // The expected file is put together from its own specs, not by converted_user_file, so the two
    // can disagree if either is wrong.
    static const UserconvData data = [] {
        std::vector<BoothSpec> booths = {long_booth(7, 3), long_booth(9, 2), long_booth(11, 4)};
        const std::int32_t ids[3] = {7, 9, 11};
        std::vector<OldUserSpec> before;
        std::vector<UserSpec> after;
        for (int u = 0; u < 70; ++u) {
            OldUserSpec old;
            if (u == 5)
                old.name = std::string(41, 'N'); // no terminator: all 41 bytes carried
            else
                old.name = "User " + std::to_string(u) + std::string(1, '\0') + "stale bytes";
            old.user_info = {9, static_cast<std::uint8_t>(u), 0, 255};
            UserSpec converted;
            converted.name = u == 5 ? old.name : "User " + std::to_string(u);
            converted.user_info = old.user_info;
            for (std::size_t s = 0; s < 20; ++s) {
                // In each of the first three slots one user in four has an id that does not match.
                // User 2 matches in slots 0 and 1 but not in slot 2, as 2 + 2 is a multiple of 4.
                bool same = s < 3 && (u + static_cast<int>(s)) % 4 != 0;
                old.booth_ids[s] =
                    s < 3 ? (same ? ids[s] : ids[s] + 1000) : static_cast<std::int32_t>(500 + s);
                // Users 3 and 4 hold votes outside any booth's choices. The conversion looks at
                // ids and not at ranges, so user 3 keeps 25 in slots 0 and 2 and gets -1 in slot
                // 1, where the id differs.
                old.votes[s] = static_cast<std::int16_t>(u == 3 ? 25 : u == 4 ? -7 : (u + s) % 3);
                converted.votes[s] = same ? old.votes[s] : static_cast<std::int16_t>(-1);
            }
            before.push_back(old);
            after.push_back(converted);
        }
        UserconvData d;
        d.booth = booth_file(booths);
        // The bytes behind the last record are in the old file alone, as the conversion carries
        // over counted records and nothing else.
        d.user_before = old_user_file(before) + "dropped by the conversion";
        d.user_after = user_file(after);
        return d;
    }();
    return data;
}

// One message of one line. A message meant for the console ends in LF CR.
bool one_line(const std::string& text)
{
    // The first line feed must be the last character, or the last but one with a CR behind it. An
    // empty text fails, and so does a second line.
    std::size_t end = text.find('\n');
    return end != std::string::npos &&
           (end + 1 == text.size() || (end + 2 == text.size() && text.back() == '\r'));
}

// Exit status 0 exactly when the run reached the final state; any other
// outcome is status 1 with one line on standard error.
void check_exit_status(const FaultOutcome& result, bool final_state)
{
    // Files in their final state with status 1 pass too, given a message of one line: the run may
    // have failed after its last change to them.
    if (result.status == 0) {
        EXPECT_TRUE(final_state) << "exit status 0 without the final state";
    } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(one_line(result.message)) << "standard error: [" << result.message << "]";
    }
    if (!final_state) {
        EXPECT_NE(result.status, 0);
    }
}

// The user file is rewritten in place, so any mixture of old and tidied records is allowed, but no
// record may be half of each. The booth file must be wholly old or wholly new. A failed ASSERT
// leaves this function at once, and the caller goes on.
void check_votefix_files(const FaultFiles& scenario, const ScratchDir& dir,
                         const FaultOutcome& result)
{
    const bool killed = result.killed;
    const VotefixData& d = votefix_data();
    ASSERT_TRUE(dir.exists(scenario.user_name));
    std::string user = dir.read(scenario.user_name);
    // Must stop here on a wrong length, because the positions used below count on the original
    // one.
    ASSERT_EQ(user.size(), d.user_before.size()) << "USER.QZ changed its length";
    EXPECT_EQ(user.substr(0, 2), d.header);
    EXPECT_EQ(user.substr(user.size() - d.trailer.size()), d.trailer);
    bool user_final = true;
    for (std::size_t u = 0; u < d.records_before.size(); ++u) {
        // Two bytes of header, then 85 per record: record 1 starts at byte 87.
        std::string record = user.substr(2 + 85 * u, 85);
        EXPECT_TRUE(record == d.records_before[u] || record == d.records_after[u])
            << "record " << u << " is neither its original nor its tidied bytes";
        user_final = user_final && record == d.records_after[u];
    }

    // booth_name is the name the program opens and booth_file the one that holds the bytes; they
    // differ where BOOTH.QZ is a link.
    ASSERT_TRUE(dir.exists(scenario.booth_file)) << "BOOTH.QZ is missing";
    if (scenario.booth_link) {
        // With an error code the query reports a failure as false instead of throwing, and the
        // expectation then fails.
        std::error_code ignored;
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(scenario.booth_name), ignored))
            << "the link BOOTH.QZ was replaced, not its target";
    }
    std::string booth = dir.read(scenario.booth_file);
    EXPECT_TRUE(booth == d.booth_before || booth == d.booth_after)
        << "BOOTH.QZ is neither its original nor its final bytes (" << booth.size() << " bytes)";
    bool final_state = user_final && booth == d.booth_after;

    // A killed program cannot clean up, nor report anything, so the rest does not apply to it.
    if (!killed) {
        const std::string& temporary = scenario.booth_temporary;
        // A temporary file may stay only where the fault hit its removal as well.
        EXPECT_TRUE(!dir.exists(temporary) || result.removal_failed) << temporary << " left behind";
        check_exit_status(result, final_state);
        // The message tells the truth about the files.
        const std::string& message = result.message;
        if (message.find("no file was changed") != std::string::npos) {
            EXPECT_TRUE(user == d.user_before) << message;
        }
        // Three wordings that each promise the old BOOTH.QZ; the last one speaks for both files.
        if (message.find("BOOTH.QZ is unchanged") != std::string::npos ||
            message.find("BOOTH.QZ was not saved") != std::string::npos ||
            message.find("no file was changed") != std::string::npos) {
            EXPECT_TRUE(booth == d.booth_before) << message;
        }
        if (message.find("BOOTH.QZ was rewritten") != std::string::npos) {
            EXPECT_TRUE(booth == d.booth_after) << message;
        }
        std::smatch at;
        // The message gives the byte at which the run failed, and that position decides which
        // records must be tidied and which must not.
        if (std::regex_search(message, at,
                              std::regex("at byte ([0-9]+) .*the records before it are tidied"))) {
            std::size_t failed_at = std::stoul(at[1]);
            for (std::size_t u = 0; u < d.records_before.size(); ++u) {
                // A record counts as tidied if it ends at or before the failed byte. For byte 100,
                // record 0 ends at 87 and must be new, while record 1 ends at 172 and must be old.
                bool before_it = 2 + 85 * (u + 1) <= failed_at;
                EXPECT_TRUE(user.substr(2 + 85 * u, 85) ==
                            (before_it ? d.records_after[u] : d.records_before[u]))
                    << "record " << u << ": " << message;
            }
        }
    }
}

// Here the votes change places, so a mixture of old and new records could not be told apart
// afterwards: the user file must be wholly old or wholly moved, unlike in check_votefix_files.
void check_votefix_move_files(const FaultFiles& scenario, const ScratchDir& dir,
                              const FaultOutcome& result)
{
    const VotefixMoveData& d = votefix_move_data();
    ASSERT_TRUE(dir.exists(scenario.user_name)) << "USER.QZ is missing";
    ASSERT_TRUE(dir.exists(scenario.booth_file)) << "BOOTH.QZ is missing";
    const std::string user = dir.read(scenario.user_name);
    const std::string booth = dir.read(scenario.booth_file);
    const bool user_moved = user == d.user_after;
    EXPECT_TRUE(user == d.user_before || user_moved)
        << "USER.QZ is neither the old file nor the moved one (" << user.size() << " bytes)";
    EXPECT_TRUE(booth == d.booth_before || booth == d.booth_after)
        << "BOOTH.QZ is neither its original nor its final bytes (" << booth.size() << " bytes)";
    // Fixes the order of the two replacements: the user file first, then the booth file. Stopping
    // between them leaves moved votes beside old tallies, which is allowed; the reverse is not.
    EXPECT_TRUE(booth != d.booth_after || user_moved) << "new tallies beside the old votes";
    // The checks above hold for a killed run too; those below need an orderly end.
    if (result.killed)
        return;
    for (const std::string& temporary : {scenario.booth_temporary, scenario.moved_user})
        EXPECT_TRUE(!dir.exists(temporary) || result.removal_failed) << temporary << " left behind";
    check_exit_status(result, user_moved && booth == d.booth_after);
    // The message tells the truth about the files.
    const std::string& message = result.message;
    auto says = [&](const char* words) { return message.find(words) != std::string::npos; };
    if (says("no file was changed") || says("USER.QZ and BOOTH.QZ are unchanged")) {
        EXPECT_TRUE(user == d.user_before) << message;
    }
    if (says("no file was changed") || says("BOOTH.QZ is unchanged") ||
        says("BOOTH.QZ was not saved") || says("USER.QZ and BOOTH.QZ are unchanged")) {
        EXPECT_TRUE(booth == d.booth_before) << message;
    }
    // New tallies come after the moved votes, so a message that BOOTH.QZ was rewritten vouches for
    // USER.QZ as well.
    if (says("USER.QZ holds the moved votes") || says("BOOTH.QZ was rewritten")) {
        EXPECT_TRUE(user_moved) << message;
    }
    if (says("BOOTH.QZ was rewritten")) {
        EXPECT_TRUE(booth == d.booth_after) << message;
    }
}

void check_userconv_files(const FaultFiles& scenario, const ScratchDir& dir,
                          const FaultOutcome& result)
{
    const bool killed = result.killed;
    const UserconvData& d = userconv_data();
    // A missing file gives an empty optional, which equals no string, so the comparisons below
    // need no separate test for existence.
    auto content = [&](const char* name) {
        return dir.exists(name) ? std::optional<std::string>(dir.read(name)) : std::nullopt;
    };
    std::optional<std::string> user = content(scenario.user_name.c_str());
    std::optional<std::string> backup = content("USER-QZ.BAK");
    std::optional<std::string> temporary = content("USER-QZ.TMP");

    EXPECT_TRUE(dir.read(scenario.booth_name) == d.booth) << "userconv changed BOOTH.QZ";
    // With second names the original can be kept as the backup while USER.QZ still exists, so at
    // no moment may that name be gone.
    if (scenario.second_names) {
        ASSERT_TRUE(user) << "there is no USER.QZ, where the file system gives second names";
    }
    // The old data cannot be won back from the converted file, as the ids are not in it, so one
    // whole copy must survive any stop.
    EXPECT_TRUE(user == d.user_before || backup == d.user_before)
        << "the release 1.3 data is under neither USER.QZ nor USER-QZ.BAK";
    if (user) {
        EXPECT_TRUE(*user == d.user_before || *user == d.user_after)
            << "USER.QZ is neither the original nor the converted file (" << user->size()
            << " bytes)";
    } else {
        // The gap between two renames: the original already bears the backup name and the new file
        // still has its temporary one, so both must be complete.
        EXPECT_TRUE(backup == d.user_before && temporary == d.user_after)
            << "with USER.QZ gone, USER-QZ.BAK and USER-QZ.TMP must hold both versions";
    }
    // A backup from an earlier run may still be there if this run stopped before replacing it, but
    // it must be whole.
    if (scenario.old_backup_and_temporary && backup && *backup != d.user_before) {
        EXPECT_TRUE(*backup == d.old_backup) << "USER-QZ.BAK is neither backup";
    }

    bool final_state = user == d.user_after && backup == d.user_before;
    if (!killed) {
        check_exit_status(result, final_state);
        // After a failure the temporary file may stay, since it can hold the converted data; what
        // the message says of it is checked below.
        if (result.status == 0) {
            EXPECT_FALSE(temporary) << "USER-QZ.TMP left behind after a complete run";
        }
        // The message tells the truth about where the data is.
        const std::string& message = result.message;
        // Messages say USER.QZ, but the scenario may keep the file under another name, so that one
        // is translated before the look.
        auto holds = [&](const std::string& name, const std::string& bytes) {
            std::string path = name == "USER.QZ" ? scenario.user_name : name;
            return dir.exists(path) && dir.read(path) == bytes;
        };
        // Without its first letter the phrase matches both "No file" and "no file".
        if (message.find("USER.QZ is unchanged") != std::string::npos ||
            message.find("o file was changed") != std::string::npos) {
            EXPECT_TRUE(user == d.user_before) << message;
        }
        if (message.find("it was removed") != std::string::npos) {
            EXPECT_FALSE(temporary) << message;
        }
        std::smatch where;
        const std::string name = "([A-Za-z.-]+)";
        // The optional "still" is group 1, so the two file names are groups 2 and 3. A name may
        // contain dots, but the pattern's own full stop at the end is left out of it.
        if (std::regex_search(message, where,
                              std::regex("release 1\\.3 data is (still )?in " + name +
                                         " and the converted data in " + name + "\\."))) {
            EXPECT_TRUE(holds(where[2], d.user_before)) << message;
            EXPECT_TRUE(holds(where[3], d.user_after)) << message;
        }
        // This wording names the converted data first, so the groups stand in the opposite order
        // to those above.
        if (std::regex_search(message, where,
                              std::regex(name + " holds the converted data and " + name +
                                         " the release 1\\.3 data"))) {
            EXPECT_TRUE(holds(where[1], d.user_after)) << message;
            EXPECT_TRUE(holds(where[2], d.user_before)) << message;
        }
    }
}
