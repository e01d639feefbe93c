#include "vote_recount.hpp"

#include "qzdata/files/record_walk.hpp"
#include "qzdata/files/user_file_pass.hpp"
#include "qzdata/formats/user_file.hpp"
#include "qzdata/output/spinner.hpp"

#include <cstring>

namespace qz {

namespace {

constexpr int NO_CHOICE = MAX_CHOICES; // the column of the votes that name no choice
static_assert(MAX_BOOTHS == VOTE_SLOTS, "a slot for each booth");

} // namespace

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

TallyCount::TallyCount(const BoothTable& table)
{
    for (int b = 0; b < table.booth_count; ++b)
        choice_counts_[b] = table.booths[b].choice_count;
}

void TallyCount::count_records(const std::uint8_t* records, int count)
{
    // A copy of its own, which no count can overwrite, for the loop.
    std::int16_t choice_counts[MAX_BOOTHS];
    std::memcpy(choice_counts, choice_counts_, sizeof choice_counts);
    std::int16_t(&counts)[MAX_BOOTHS][MAX_CHOICES + 1] = counts_;
    std::int16_t votes[VOTE_SLOTS];
    for (int i = 0; i < count; ++i) {
        decode_votes(records + static_cast<std::size_t>(i) * UserRecord::SIZE, votes);
        // Every slot: one without a booth has no choice, so its votes all go
        // to the last column. The columns first, for all slots at once, then
        // the counts, each slot's at a fixed place.
        std::int16_t columns[VOTE_SLOTS];
        for (int s = 0; s < VOTE_SLOTS; ++s) {
            const int vote = votes[s];
            const int counted = counts_for(choice_counts[s], vote);
            columns[s] = static_cast<std::int16_t>(counted * vote + (1 - counted) * NO_CHOICE);
        }
#pragma GCC unroll 20
        for (int s = 0; s < VOTE_SLOTS; ++s)
            ++counts[s][columns[s]];
    }
}

void TallyCount::store(BoothTable& table) const
{
    for (int b = 0; b < table.booth_count; ++b)
        for (int k = 0; k < table.booths[b].choice_count; ++k)
            table.booths[b].tallies[k] = counts_[b][k];
}

Finding reopen_user_file(const Directory& data, const ResolvedFile& tidied, BoothTable& table,
                         UserFilePass& pass, OutputChannel& out)
{
    clear_tallies(table, out);
    if (tidied.in_data == &data && !tidied.linked)
        return reopen_resolved_user_file(tidied, pass, ProblemCode::user_file_unopenable,
                                         ProblemCode::user_file_changed_since_tidy);
    return open_user_file(data, Access::read, Access::read, pass,
                          ProblemCode::user_file_unopenable);
}

Finding recount_votes(UserFilePass& pass, BoothTable& table, const FileIdentity& tidied,
                      OutputChannel& out)
{
    if (pass.info.identity != tidied)
        return Finding(ProblemCode::user_file_changed_since_tidy);

    TallyCount tally(table);
    spinner_begin("Recalculating votes... [ ]", out);
    const int booth_count = table.booth_count;
    auto count = [&](const RecordBatch& batch) {
        // One tick for each slot below the booth count, counters u + s.
        spinner_record_ticks(static_cast<unsigned>(batch.first), static_cast<unsigned>(batch.count),
                             static_cast<unsigned>(booth_count), out);
        tally.count_records(batch.bytes, batch.count);
    };
    if (Finding short_read =
            walk_records(pass, UserRecord::SIZE, ProblemCode::user_file_unreadable_at, count))
        return short_read;
    tally.store(table);
    spinner_end("Finished.", out);
    (void)pass.file.close(); // only read
    return {};
}

} // namespace qz
