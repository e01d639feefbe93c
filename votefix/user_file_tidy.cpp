/*
 * Resets misfit votes in USER.QZ in place, batch by batch, against limits worked out once from the
 * booth table. The file is then synced and closed, and its identity returned so that recount_votes
 * can tell whether it opens the same one. A failure throws, so run_votefix reaches neither the
 * recount nor the save.
 */
#include "user_file_tidy.hpp"

#include "qzdata/output/failure.hpp"
#include "qzdata/output/spinner.hpp"

namespace qz {

TidyLimits tidy_limits(const BoothTable& table)
{
    TidyLimits limits;
    // With 3 choices the limit is 3: votes 0 to 2 stay, 3 becomes -1.
    for (int s = 0; s < VOTE_SLOTS; ++s)
        limits.limit[s] = s < table.booth_count ? table.booths[s].choice_count
                                                : std::int16_t{-32768}; // every vote
    return limits;
}

FileIdentity tidy_user_file(UserFilePass& pass, const BoothTable& table, OutputChannel& out)
{
    const TidyLimits limits = tidy_limits(table);
    std::int16_t votes[VOTE_SLOTS];
    spinner_begin("Tidying up user file... [ ]", out);
    RecordBatches batches(pass, UserRecord::SIZE);
    while (batches.next()) {
        // One tick for each slot, with the counters u to u + 19.
        spinner_record_ticks(static_cast<unsigned>(batches.first()),
                             static_cast<unsigned>(batches.count()), VOTE_SLOTS, out);
        std::uint8_t* const records = batches.bytes();
        for (int i = 0; i < batches.count(); ++i) {
            std::uint8_t* record = records + static_cast<std::size_t>(i) * UserRecord::SIZE;
            decode_votes(record, votes);
            // A record with no reset keeps its bytes exactly as read, though its batch is still
            // written back.
            if (tidy_votes(limits, votes) != 0)
                encode_votes(votes, record);
        }
        Transfer written = batches.write_back();
        // Batch offset plus bytes written gives the first unwritten byte: 4096 and 512 report
        // 4608.
        if (written.error)
            throw Failure::on_standard_error(
                "USER.QZ could not be written at byte %llu (%s); the bytes before it are tidied, "
                "those from it on are as they were, BOOTH.QZ was not saved.\n",
                static_cast<unsigned long long>(batches.offset()) + written.count,
                written.error.text());
    }
    // The loop also ends on a failed read, so this must be checked before the pass counts as
    // complete.
    if (batches.fell_short())
        throw Failure::on_standard_error(
            "USER.QZ could not be read at byte %llu (%s); the records before it are tidied, "
            "BOOTH.QZ was not saved.\n",
            static_cast<unsigned long long>(batches.stopped_at()),
            batches.error() ? batches.error().text() : "the file ended early");
    spinner_end("", out);

    Error error = sync(pass.file);
    if (!error)
        error = pass.file.close();
    if (error)
        throw Failure::on_standard_error(
            "USER.QZ could not be written to disk (%s); BOOTH.QZ was not saved.\n", error.text());
    return pass.info.identity;
}

} // namespace qz
