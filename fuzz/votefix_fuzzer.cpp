// Arbitrary BOOTH.QZ and USER.QZ bytes through votefix's whole sequence:
// load, the read-only check, tidy, recount, save. A run either stops with a
// Failure and leaves both files as they were, or leaves USER.QZ exactly as
// the tidy rules make it and BOOTH.QZ with the loaded booths and tallies
// that match the votes, with one tick on standard output for each step of
// each pass; a second run over the result changes no byte.
//
// The input is the booth file and the user file: its first two bytes give
// the booth file's length (little-endian), the user file follows it.

#include "fuzz_support.hpp"

#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/output/failure.hpp"
#include "qzdata/output/output_channel.hpp"
#include "user_file_tidy.hpp"
#include "vote_recount.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char OPEN_MESSAGE[] = "Unable to open booth data file.\n\r";

qz::BoothTable table;
qz::BoothTable as_loaded;
qz::BoothTable second_run;
qz::BoothTable reloaded;

std::size_t vote_offset(int user, int slot)
{
    return qz::USER_HEADER_SIZE + static_cast<std::size_t>(user) * qz::USER_RECORD_SIZE + 45 +
           2 * static_cast<std::size_t>(slot);
}

// USER.QZ as the tidy pass must leave it: in each counted record a vote at
// or above its booth's choice count, or in a slot with no booth, becomes -1;
// no other byte changes.
std::string tidied(const std::string& user_file, const qz::BoothTable& booths)
{
    std::string expected = user_file;
    const int users = qz_fuzz::user_count_of(user_file);
    for (int u = 0; u < users; ++u)
        for (int s = 0; s < qz::VOTE_SLOTS; ++s) {
            std::int16_t vote = qz_fuzz::get_16(expected, vote_offset(u, s));
            if (s >= booths.booth_count || vote >= booths.booths[s].choice_count)
                qz_fuzz::put_16(expected, vote_offset(u, s), qz::NO_VOTE);
        }
    return expected;
}

// Every vote of the tidied file is -1, below -1 (left alone) or names a
// choice of its booth, and each tally of `booths` counts the votes for it.
void check_votes_and_tallies(const std::string& user_file, const qz::BoothTable& booths)
{
    int counts[qz::MAX_BOOTHS][qz::MAX_CHOICES] = {};
    const int users = qz_fuzz::user_count_of(user_file);
    for (int u = 0; u < users; ++u)
        for (int s = 0; s < qz::VOTE_SLOTS; ++s) {
            int vote = qz_fuzz::get_16(user_file, vote_offset(u, s));
            // Only built when a check fails.
            auto where = [&] {
                return "user " + std::to_string(u) + " slot " + std::to_string(s) + " vote " +
                       std::to_string(vote);
            };
            if (s >= booths.booth_count) {
                FUZZ_CHECK(vote == qz::NO_VOTE, where() + " in a slot with no booth");
                continue;
            }
            FUZZ_CHECK(vote < booths.booths[s].choice_count, where() + " past the choices");
            if (vote >= 0)
                ++counts[s][vote];
        }
    for (int b = 0; b < booths.booth_count; ++b)
        for (int k = 0; k < booths.booths[b].choice_count; ++k)
            FUZZ_CHECK(booths.booths[b].tallies[k] == counts[b][k],
                       "booth " + std::to_string(b) + " choice " + std::to_string(k) + ": tally " +
                           std::to_string(booths.booths[b].tallies[k]) + ", votes " +
                           std::to_string(counts[b][k]));
}

void run_after_load(qz::BoothTable& booths, qz::LoadedBoothFile& file, qz::OutputChannel& out)
{
    qz::check_booth_file_replaceable(booths, file);
    qz::FileIdentity tidied = qz::tidy_user_file(booths, out);
    qz::recount_votes(booths, out, &tidied);
    qz::save_booths(booths, file);
}

// The three progress lines of a complete run: one tick per user and slot in
// the tidy pass, per choice in the clearing, per user and booth in the count.
std::string expected_progress(int users, const qz::BoothTable& booths)
{
    const char frames[] = "|/-\\";
    std::string out = "Tidying up user file... [ ]\b";
    for (int u = 0; u < users; ++u)
        for (int s = 0; s < qz::VOTE_SLOTS; ++s)
            out += {'\b', frames[(u + s) % 4]};
    out += "\bX\r\nClearing votes... [ ]\b";
    for (int b = 0; b < booths.booth_count; ++b)
        for (int k = 0; k < booths.booths[b].choice_count; ++k)
            out += {'\b', frames[b % 4]};
    out += "\bX\r\nRecalculating votes... [ ]\b";
    for (int u = 0; u < users; ++u)
        for (int s = 0; s < booths.booth_count; ++s)
            out += {'\b', frames[(u + s) % 4]};
    return out + "\bX\r\nFinished.";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qz_fuzz::begin_input();
    const qz_fuzz::TwoFiles input = qz_fuzz::split_input(data, size);
    qz_fuzz::write_file(qz::BOOTH_FILE_NAME, input.first);
    qz_fuzz::write_file(qz::USER_FILE_NAME, input.second);

    auto check_unchanged = [&](const char* after) {
        FUZZ_CHECK(qz_fuzz::read_file(qz::BOOTH_FILE_NAME) == input.first,
                   std::string("BOOTH.QZ changed by a run that stopped at ") + after);
        FUZZ_CHECK(qz_fuzz::read_file(qz::USER_FILE_NAME) == input.second,
                   std::string("USER.QZ changed by a run that stopped at ") + after);
        FUZZ_CHECK(!qz_fuzz::file_exists(qz::BOOTH_TEMPORARY_NAME), "the temporary file remained");
    };

    std::memset(&table, 0, sizeof table);
    qz::LoadedBoothFile booth_file;
    try {
        qz::load_booths(table, OPEN_MESSAGE, booth_file);
    } catch (const qz::Failure& failure) {
        qz_fuzz::check_table_in_range(table);
        check_unchanged(failure.text());
        return 0;
    }
    qz_fuzz::check_table_in_range(table);
    as_loaded = table;

    // With no I/O errors, a user file shorter than its header announces, or
    // one of exactly the size of release 1.3 records, is the one thing that
    // stops the run after the load.
    const bool complete =
        qz_fuzz::holds_records(input.second, qz::USER_RECORD_SIZE) &&
        !qz::looks_like_release_1_3(
            input.second.size(), static_cast<std::int16_t>(qz_fuzz::user_count_of(input.second)));
    std::string progress_bytes;
    qz::OutputChannel progress;
    progress.attach(
        [](void* context, const char* bytes, std::size_t count) {
            static_cast<std::string*>(context)->append(bytes, count);
        },
        &progress_bytes, qz::OutputChannel::Mode::buffered);
    try {
        run_after_load(table, booth_file, progress);
    } catch (const qz::Failure& failure) {
        // As when the program's steps unwind: the booth file's temporary goes.
        booth_file.replacement.abandon();
        FUZZ_CHECK(!complete, std::string("a complete user file was refused: ") + failure.text());
        check_unchanged(failure.text());
        return 0;
    }
    FUZZ_CHECK(complete,
               "a user file shorter than its user count, or in release 1.3, was accepted");
    progress.flush();
    FUZZ_CHECK(progress_bytes == expected_progress(qz_fuzz::user_count_of(input.second), table),
               "the progress lines differ");
    FUZZ_CHECK(!qz_fuzz::file_exists(qz::BOOTH_TEMPORARY_NAME), "the temporary file remained");

    const std::string user_after = qz_fuzz::read_file(qz::USER_FILE_NAME);
    const std::string booths_after = qz_fuzz::read_file(qz::BOOTH_FILE_NAME);
    FUZZ_CHECK(user_after.size() == input.second.size(), "USER.QZ changed its length");
    FUZZ_CHECK(user_after == tidied(input.second, as_loaded), "USER.QZ is not tidied as expected");
    check_votes_and_tallies(user_after, table);
    std::string difference = qz_fuzz::first_difference(as_loaded, table, false);
    FUZZ_CHECK(difference.empty(), "the recount changed more than the tallies: " + difference);

    // BOOTH.QZ holds the table with its new tallies.
    std::memset(&reloaded, 0, sizeof reloaded);
    try {
        qz::load_booths(reloaded, OPEN_MESSAGE);
    } catch (const qz::Failure& failure) {
        qz_fuzz::fail(__FILE__, __LINE__, "reload of the saved BOOTH.QZ", failure.text());
    }
    difference = qz_fuzz::first_difference(table, reloaded, true);
    FUZZ_CHECK(difference.empty(), "BOOTH.QZ does not hold the recounted table: " + difference);

    // A second run finds nothing to do.
    std::memset(&second_run, 0, sizeof second_run);
    try {
        qz::LoadedBoothFile again;
        qz::load_booths(second_run, OPEN_MESSAGE, again);
        run_after_load(second_run, again, qz::standard_output());
    } catch (const qz::Failure& failure) {
        qz_fuzz::fail(__FILE__, __LINE__, "second run", failure.text());
    }
    FUZZ_CHECK(qz_fuzz::read_file(qz::USER_FILE_NAME) == user_after,
               "a second run changed USER.QZ");
    FUZZ_CHECK(qz_fuzz::read_file(qz::BOOTH_FILE_NAME) == booths_after,
               "a second run changed BOOTH.QZ");
    return 0;
}
