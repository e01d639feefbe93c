#include "vote_recount.hpp"

#include "qzdata/files/data_file_name.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/output/failure.hpp"
#include "qzdata/output/spinner.hpp"
#include "qzdata/platform/platform.hpp"

#include <cstring>

namespace qz {

namespace {

constexpr int BATCH_RECORDS = 768; // 64 KiB, as in the tidy pass
std::uint8_t batch[BATCH_RECORDS * USER_RECORD_SIZE];
std::int16_t votes[VOTE_SLOTS];

void clear_tallies(BoothTable& table, OutputChannel& out)
{
    spinner_begin("Clearing votes... [ ]", out);
    for (int b = 0; b < table.booth_count; ++b) {
        Booth& booth = table.booths[b];
        for (int k = 0; k < booth.choice_count; ++k) {
            booth.tallies[k] = 0;
            spinner_tick(static_cast<unsigned>(b), out);
        }
    }
    spinner_end("", out);
}

// The tallies while they are counted, close together rather than spread
// over the booths' texts; each user adds at most one to each booth, so no
// count exceeds 32767.
std::int16_t counts[MAX_BOOTHS][MAX_CHOICES];

void count_votes(int booth_count, const std::int16_t (&choice_counts)[MAX_BOOTHS])
{
    for (int s = 0; s < booth_count; ++s) {
        int vote = votes[s];
        if (counts_for(choice_counts[s], vote))
            ++counts[s][vote];
    }
}

[[noreturn]] void refuse_unreadable(std::uint64_t at, const Error& error)
{
    throw Failure::on_standard_error(
        "USER.QZ could not be read at byte %llu (%s); BOOTH.QZ was not saved.\n",
        static_cast<unsigned long long>(at), error ? error.text() : "the file ended early");
}

} // namespace

void recount_votes(BoothTable& table, OutputChannel& out, const FileIdentity* tidied)
{
    clear_tallies(table, out);

    DataFileName name = find_data_file(USER_FILE_NAME);
    File file;
    Error error = open_for_reading(name.text, file);
    // USER.QZ has been tidied by now, so these messages cannot say that no
    // file was changed.
    if (error.is(Error::Kind::several_links))
        throw Failure::on_standard_error(
            "%s has more than one hard link, so a run as root does not use it; USER.QZ is "
            "tidied, BOOTH.QZ was not saved.\n",
            name.text);
    if (error.is(Error::Kind::untrusted_link))
        throw Failure::on_standard_error(
            "%s is a symbolic link whose owner is neither root nor the owner of the file it leads "
            "to, so a run as root does not follow it; USER.QZ is tidied, BOOTH.QZ was not saved.\n",
            name.text);
    if (error)
        throw Failure(Channel::standard_error, "Error opening USER.QZ file.\n");
    FileIdentity identity;
    error = identity_of(file, identity);
    if (error)
        refuse_unreadable(0, error);
    if (tidied != nullptr && identity != *tidied)
        throw Failure::on_standard_error(
            "USER.QZ changed during the run: it is no longer the file that was tidied; BOOTH.QZ "
            "was not saved.\n");

    std::uint8_t header_bytes[USER_HEADER_SIZE] = {};
    ReadResult header_read = read_fully(file, header_bytes, USER_HEADER_SIZE);
    if (header_read.error)
        refuse_unreadable(0, header_read.error);
    const int user_count = header_of(header_bytes, header_read.count).user_count;

    std::memset(counts, 0, sizeof counts);
    std::int16_t choice_counts[MAX_BOOTHS] = {};
    for (int b = 0; b < table.booth_count; ++b)
        choice_counts[b] = table.booths[b].choice_count;
    spinner_begin("Recalculating votes... [ ]", out);
    std::uint64_t offset = USER_HEADER_SIZE;
    for (int first = 0; first < user_count; first += BATCH_RECORDS) {
        int records = user_count - first < BATCH_RECORDS ? user_count - first : BATCH_RECORDS;
        std::size_t bytes = static_cast<std::size_t>(records) * USER_RECORD_SIZE;
        ReadResult read = read_fully(file, batch, bytes);
        if (read.error || read.count < bytes)
            refuse_unreadable(offset + read.count, read.error);
        offset += bytes;
        for (int i = 0; i < records; ++i) {
            // One tick for each slot below the booth count, counters u + s.
            spinner_ticks(static_cast<unsigned>(first + i),
                          static_cast<unsigned>(table.booth_count), out);
            decode_votes(batch + static_cast<std::size_t>(i) * USER_RECORD_SIZE, votes);
            count_votes(table.booth_count, choice_counts);
        }
    }
    for (int b = 0; b < table.booth_count; ++b)
        for (int k = 0; k < table.booths[b].choice_count; ++k)
            table.booths[b].tallies[k] = counts[b][k];
    spinner_end("Finished.", out);
    (void)file.close(); // only read
}

} // namespace qz
