#include "user_file_tidy.hpp"

#include "qzdata/output/spinner.hpp"

namespace qz {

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
    RecordBatches batches(pass, UserRecord::SIZE);
    while (batches.next()) {
        // One tick for each slot, with the counters u to u + 19.
        spinner_record_ticks(static_cast<unsigned>(batches.first()),
                             static_cast<unsigned>(batches.count()), VOTE_SLOTS, out);
        std::uint8_t* const records = batches.bytes();
        for (int i = 0; i < batches.count(); ++i) {
            std::uint8_t* record = records + static_cast<std::size_t>(i) * UserRecord::SIZE;
            decode_votes(record, votes);
            if (tidy_votes(limits, votes) != 0)
                encode_votes(votes, record);
        }
        Transfer written = batches.write_back();
        if (written.error || written.stalled) {
            Finding failed(ProblemCode::tidy_write_failed);
            failed.set(Field::byte, static_cast<std::int64_t>(batches.offset() + written.count))
                .set(written.error);
            if (written.stalled)
                failed.set(Reason::took_nothing);
            return failed;
        }
    }
    if (Finding short_read = batches.shortfall(ProblemCode::tidy_read_failed))
        return short_read;
    spinner_end("", out);

    Error error = sync(pass.file);
    if (!error)
        error = pass.file.close();
    if (error)
        return Finding(ProblemCode::user_file_not_synced).set(error);
    return {};
}

} // namespace qz
