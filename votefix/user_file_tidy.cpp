#include "user_file_tidy.hpp"

#include "qzdata/files/data_file_name.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/output/failure.hpp"
#include "qzdata/output/spinner.hpp"
#include "qzdata/platform/platform.hpp"

namespace qz {

namespace {

// Records move between the file and memory in batches of whole records.
// 64 KiB of records at a time: the fewer calls the better, and the file's
// pages are copied once either way.
constexpr int BATCH_RECORDS = 768;
std::uint8_t batch[BATCH_RECORDS * USER_RECORD_SIZE];
std::int16_t votes[VOTE_SLOTS];

} // namespace

TidyLimits tidy_limits(const BoothTable& table)
{
    TidyLimits limits;
    for (int s = 0; s < VOTE_SLOTS; ++s)
        limits.limit[s] = s < table.booth_count ? table.booths[s].choice_count
                                                : std::int16_t{-32768}; // every vote
    return limits;
}

void check_user_file_for_tidy(std::uint64_t size, std::int16_t user_count)
{
    if (!holds_announced_records(size, user_count, USER_RECORD_SIZE))
        throw Failure::on_standard_error(
            "USER.QZ is shorter than its user count: %d users need %llu bytes, the file has "
            "%llu; no file was changed.\n",
            user_count,
            static_cast<unsigned long long>(announced_size(user_count, USER_RECORD_SIZE)),
            static_cast<unsigned long long>(size));
    if (looks_like_release_1_3(size, user_count))
        throw Failure::on_standard_error(
            "USER.QZ looks like the release 1.3 layout: %d users of 165 bytes make its %llu "
            "bytes exactly; run userconv to convert it first. No file was changed.\n",
            user_count, static_cast<unsigned long long>(size));
}

FileIdentity tidy_user_file(const BoothTable& table, OutputChannel& out)
{
    DataFileName name = find_data_file(USER_FILE_NAME);
    File file;
    Error error = open_for_update(name.text, file);
    if (is_link_refusal(error))
        refuse_link(name.text, error);
    if (error)
        throw Failure(Channel::standard_error, "Error opening USER.QZ file.\n");

    std::uint64_t size = 0;
    FileIdentity identity;
    std::uint8_t header_bytes[USER_HEADER_SIZE] = {};
    ReadResult header_read = read_fully_at(file, 0, header_bytes, USER_HEADER_SIZE);
    error = header_read.error ? header_read.error : file_size(file, size);
    if (!error)
        error = identity_of(file, identity);
    if (error)
        throw Failure::on_standard_error("USER.QZ could not be read (%s); no file was changed.\n",
                                         error.text());
    const int user_count = header_of(header_bytes, header_read.count).user_count;
    check_user_file_for_tidy(size, static_cast<std::int16_t>(user_count));

    const TidyLimits limits = tidy_limits(table);
    spinner_begin("Tidying up user file... [ ]", out);
    for (int first = 0; first < user_count; first += BATCH_RECORDS) {
        int records = user_count - first < BATCH_RECORDS ? user_count - first : BATCH_RECORDS;
        std::size_t bytes = static_cast<std::size_t>(records) * USER_RECORD_SIZE;
        std::uint64_t offset =
            USER_HEADER_SIZE + static_cast<std::uint64_t>(first) * USER_RECORD_SIZE;

        ReadResult read = read_fully_at(file, offset, batch, bytes);
        const std::uint64_t failed_at = offset + read.count;
        if (read.error || read.count < bytes)
            throw Failure::on_standard_error(
                "USER.QZ could not be read at byte %llu (%s); the records before it are tidied, "
                "BOOTH.QZ was not saved.\n",
                static_cast<unsigned long long>(failed_at),
                read.error ? read.error.text() : "the file ended early");

        for (int i = 0; i < records; ++i) {
            std::uint8_t* bytes_of_record = batch + static_cast<std::size_t>(i) * USER_RECORD_SIZE;
            // One tick for each slot, with the counters u to u + 19.
            spinner_ticks(static_cast<unsigned>(first + i), VOTE_SLOTS, out);
            decode_votes(bytes_of_record, votes);
            if (tidy_votes(limits, votes) != 0)
                encode_votes(votes, bytes_of_record);
        }

        error = write_fully_at(file, offset, batch, bytes);
        if (error)
            throw Failure::on_standard_error(
                "USER.QZ could not be written at byte %llu (%s); every record is either as it was "
                "or tidied, BOOTH.QZ was not saved.\n",
                static_cast<unsigned long long>(offset), error.text());
    }
    spinner_end("", out);

    error = sync_file(file);
    if (!error)
        error = file.close();
    if (error)
        throw Failure::on_standard_error(
            "USER.QZ could not be written to disk (%s); BOOTH.QZ was not saved.\n", error.text());
    return identity;
}

} // namespace qz
