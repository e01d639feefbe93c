#include "user_file_look.hpp"

#include "qzdata/files/record_walk.hpp"
#include "qzdata/formats/user_file.hpp"

#include <cstring>

namespace qz {

Finding look_at_user_file(const UserFilePass& pass, const RecordLook* looks, int count)
{
    return walk_records(pass, UserRecord::SIZE, ProblemCode::user_file_unreadable_at,
                        [&](const RecordBatch& batch) {
                            for (int i = 0; i < count; ++i)
                                looks[i].look(looks[i].context, batch.bytes, batch.first,
                                              batch.count);
                        });
}

void VoteCounting::count(void* context, const std::uint8_t* records, int, int count)
{
    std::int32_t(&counted)[VOTE_SLOTS][MAX_CHOICES + 1] =
        static_cast<VoteCounting*>(context)->counted_;
    std::int16_t votes[VOTE_SLOTS];
    for (int i = 0; i < count; ++i) {
        decode_votes(records + static_cast<std::size_t>(i) * UserRecord::SIZE, votes);
        std::int16_t columns[VOTE_SLOTS];
        for (int s = 0; s < VOTE_SLOTS; ++s) {
            const int numbered = (votes[s] >= 0) & (votes[s] < MAX_CHOICES);
            columns[s] =
                static_cast<std::int16_t>(numbered * votes[s] + (1 - numbered) * MAX_CHOICES);
        }
#pragma GCC unroll 20
        for (int s = 0; s < VOTE_SLOTS; ++s)
            ++counted[s][columns[s]];
    }
}

void VoteCounting::take(VoteCounts& counts) const
{
    for (int s = 0; s < VOTE_SLOTS; ++s)
        std::memcpy(counts.votes_for[s], counted_[s], sizeof counts.votes_for[s]);
}

} // namespace qz
