// Arbitrary BOOTH.QZ and USER.QZ bytes through votefix's whole run, the one
// function that votefix's main and the fault tests call too, keeping every
// vote in its slot where booths seem to have been edited in the middle. The booths as
// loaded come from a load of their own before the run. A run either stops
// with a finding and leaves both files as they were, or leaves USER.QZ
// exactly as the tidy rules make it and BOOTH.QZ with the loaded booths and
// tallies that match the votes, with one tick on its output for each step of
// each pass; a second run over the result changes no byte. A booth file that
// the load refuses stops the run with the same words.
//
// The input is the booth file and the user file: its first two bytes give
// the booth file's length (little-endian), the user file follows it.

#include "expected_files.hpp"
#include "fixtures.hpp"
#include "fuzz_support.hpp"
#include "votefix_run.hpp"

#include "qzdata/files/file_rules.hpp"
#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/output/output_channel.hpp"
#include "qzdata/problems/finding.hpp"

#include <cstring>

namespace {

qz::BoothTable table;
qz::BoothTable as_loaded;
qz::BoothTable second_run;
qz::BoothTable reloaded;

// Every vote of the tidied file is -1, below -1 (left alone) or names a
// choice of its booth, and each tally of `booths` counts the votes for it.
void check_votes_and_tallies(const std::string& user_file, const qz::BoothTable& booths)
{
    int counts[qz::MAX_BOOTHS][qz::MAX_CHOICES] = {};
    const int users = announced_users(user_file);
    for (int u = 0; u < users; ++u) {
        const Votes votes = votes_of(user_file, u);
        for (int s = 0; s < user_layout::SLOTS; ++s) {
            const int vote = votes[static_cast<std::size_t>(s)];
            // Only built when a check fails.
            auto where = [&] {
                return "user " + std::to_string(u) + " slot " + std::to_string(s) + " vote " +
                       std::to_string(vote);
            };
            if (s >= booths.booth_count) {
                FUZZ_CHECK(vote == -1, where() + " in a slot with no booth");
                continue;
            }
            FUZZ_CHECK(vote < booths.booths[s].choice_count, where() + " past the choices");
            if (vote >= 0)
                ++counts[s][vote];
        }
    }
    for (int b = 0; b < booths.booth_count; ++b)
        for (int k = 0; k < booths.booths[b].choice_count; ++k)
            FUZZ_CHECK(booths.booths[b].tallies[k] == counts[b][k],
                       "booth " + std::to_string(b) + " choice " + std::to_string(k) + ": tally " +
                           std::to_string(booths.booths[b].tallies[k]) + ", votes " +
                           std::to_string(counts[b][k]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qz_fuzz::begin_input();
    const qz::Directory& directory = qz_fuzz::data_directory();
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

    // The booths as loaded, by a load of its own.
    std::memset(&as_loaded, 0, sizeof as_loaded);
    qz::Finding load_refusal =
        qz::load_booths(directory, as_loaded, qz::ProblemCode::booth_file_unopenable);
    qz_fuzz::check_table_in_range(as_loaded);
    FUZZ_CHECK(qz_fuzz::read_file(qz::BOOTH_FILE_NAME) == input.first, "the load changed BOOTH.QZ");

    std::string progress_bytes;
    qz::OutputChannel progress;
    progress.attach(qz_fuzz::append_to, &progress_bytes, qz::OutputChannel::Mode::buffered);
    std::memset(&table, 0, sizeof table);
    const qz::Finding refusal =
        qz::run_votefix(directory, table, progress, qz::BoothEdits::keep_slots);
    qz_fuzz::check_table_in_range(table);

    if (load_refusal) {
        // The load is the first of the checks, which change nothing.
        load_refusal.set(qz::Aftermath::nothing_changed);
        FUZZ_CHECK(refusal,
                   "a run went on past a refused load: " + qz_fuzz::words_of(load_refusal));
        FUZZ_CHECK(refusal == load_refusal, "the run stopped at \"" + qz_fuzz::words_of(refusal) +
                                                "\", the load at \"" +
                                                qz_fuzz::words_of(load_refusal) + "\"");
        check_unchanged(qz_fuzz::words_of(refusal).c_str());
        return 0;
    }

    // With no I/O errors, a user file shorter than its header announces, one
    // of exactly the size of release 1.3 records, or one whose records read
    // as the release its size does not fit, is the one thing that stops the
    // run after the load.
    const bool complete =
        holds_announced_records(input.second, user_layout::RECORD) &&
        !has_release_1_3_size(input.second) &&
        !qz::votefix_release_verdict(qz_fuzz::records_release(input.second), input.second.size(),
                                     static_cast<std::int16_t>(announced_users(input.second)));
    if (refusal) {
        FUZZ_CHECK(!complete, "a complete user file was refused: " + qz_fuzz::words_of(refusal));
        check_unchanged(qz_fuzz::words_of(refusal).c_str());
        return 0;
    }
    FUZZ_CHECK(complete, "a user file shorter than its user count, in release 1.3, or whose "
                         "records read as release 1.3, was accepted");
    progress.flush();
    FUZZ_CHECK(progress_bytes == complete_votefix_output(qz_fuzz::choice_counts(as_loaded),
                                                         announced_users(input.second)),
               "the progress lines differ");
    FUZZ_CHECK(!qz_fuzz::file_exists(qz::BOOTH_TEMPORARY_NAME), "the temporary file remained");

    const std::string user_after = qz_fuzz::read_file(qz::USER_FILE_NAME);
    const std::string booths_after = qz_fuzz::read_file(qz::BOOTH_FILE_NAME);
    const std::vector<BoothSpec> loaded_booths = qz_fuzz::booths_of(as_loaded);
    FUZZ_CHECK(user_after.size() == input.second.size(), "USER.QZ changed its length");
    FUZZ_CHECK(user_after == tidied_user_file(input.second, loaded_booths),
               "USER.QZ is not tidied as expected");
    check_votes_and_tallies(user_after, table);
    std::string difference = qz_fuzz::first_difference(as_loaded, table, false);
    FUZZ_CHECK(difference.empty(), "the recount changed more than the tallies: " + difference);
    FUZZ_CHECK(booths_after == booth_file(counted_booths(loaded_booths, user_after)),
               "BOOTH.QZ is not the loaded booths in normal form with the votes counted");

    // BOOTH.QZ holds the table with its new tallies.
    std::memset(&reloaded, 0, sizeof reloaded);
    if (const qz::Finding failure =
            qz::load_booths(directory, reloaded, qz::ProblemCode::booth_file_unopenable))
        qz_fuzz::fail(__FILE__, __LINE__, "reload of the saved BOOTH.QZ",
                      qz_fuzz::words_of(failure));
    difference = qz_fuzz::first_difference(table, reloaded, true);
    FUZZ_CHECK(difference.empty(), "BOOTH.QZ does not hold the recounted table: " + difference);

    // A second run finds nothing to do.
    std::memset(&second_run, 0, sizeof second_run);
    if (const qz::Finding failure = qz::run_votefix(directory, second_run, qz::standard_output()))
        qz_fuzz::fail(__FILE__, __LINE__, "second run", qz_fuzz::words_of(failure));
    FUZZ_CHECK(qz_fuzz::read_file(qz::USER_FILE_NAME) == user_after,
               "a second run changed USER.QZ");
    FUZZ_CHECK(qz_fuzz::read_file(qz::BOOTH_FILE_NAME) == booths_after,
               "a second run changed BOOTH.QZ");
    return 0;
}
