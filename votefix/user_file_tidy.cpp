/*
 * Turns the booth table into one threshold per vote slot, then walks the user records batch by
 * batch, decoding, correcting and re-encoding them in the batch's own buffer. Each batch is
 * written back before its callback returns, so a later failure leaves the earlier batches changed
 * on disk. Running it again is harmless, since a vote already reset to -1 no longer counts as a
 * change.
 */
#include "user_file_tidy.hpp"

#include "qzdata/files/record_walk.hpp"
#include "qzdata/output/spinner.hpp"

namespace qz {

// With 4 choices the limit is 4: vote 3 stays, 4 becomes -1, and -2 stays. In a slot past the
// booth count, -2 is reset too.
TidyLimits tidy_limits(const BoothTable& table)
{
    TidyLimits limits;
    for (int s = 0; s < VOTE_SLOTS; ++s)
        limits.limit[s] = s < table.booth_count ? table.booths[s].choice_count
                                                : std::int16_t{-32768}; // every vote
    return limits;
}

Finding tidy_user_file(UserFilePass& pass, const BoothTable& table, OutputChannel& out)
{
    const TidyLimits limits = tidy_limits(table);
    std::int16_t votes[VOTE_SLOTS];
    spinner_begin("Tidying up user file... [ ]", out);
    auto tidy = [&](const RecordBatch& batch) -> Finding {
        // One tick for each slot, with the counters u to u + 19.
        spinner_record_ticks(static_cast<unsigned>(batch.first), static_cast<unsigned>(batch.count),
                             VOTE_SLOTS, out);
        // Only the records from the first changed to the last changed one
        // are written back: a batch already tidy is not written at all.
        int first_changed = batch.count;
        int after_changed = 0;
        for (int i = 0; i < batch.count; ++i) {
            std::uint8_t* record = batch.record(i);
            decode_votes(record, votes);
            if (tidy_votes(limits, votes) != 0) {
                encode_votes(votes, record);
                first_changed = i < first_changed ? i : first_changed;
                after_changed = i + 1;
            }
        }
        // With no change this compares the batch count with 0 and returns. Changes in records 3
        // and 7 give 3 and 8, so records 4 to 6 are rewritten with the bytes they had.
        if (first_changed >= after_changed)
            return {};
        Transfer written = batch.write_back(first_changed, after_changed);
        if (!written.error && !written.stalled)
            return {};
        const std::uint64_t start =
            batch.offset + static_cast<std::uint64_t>(first_changed) * UserRecord::SIZE;
        Finding failed(ProblemCode::tidy_write_failed);
        failed.set(Field::byte, static_cast<std::int64_t>(start + written.count))
            .set(written.error);
        if (written.stalled)
            failed.set(Reason::took_nothing);
        return failed;
    };
    if (Finding stopped = walk_records(pass, UserRecord::SIZE, ProblemCode::tidy_read_failed, tidy))
        return stopped;
    spinner_end("", out);

    // The close is tried only after a successful sync, and a failure of either is reported as the
    // same problem.
    Error error = sync(pass.file);
    if (!error)
        error = pass.file.close();
    if (error)
        return Finding(ProblemCode::user_file_not_synced).set(error);
    return {};
}

} // namespace qz
