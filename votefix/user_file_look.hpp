#pragma once

#include "qzdata/files/booth_moves.hpp"
#include "qzdata/files/user_file_pass.hpp"
#include "qzdata/problems/finding.hpp"

#include <cstdint>

// The look at USER.QZ before anything is changed: one walk over its
// records, in the batches of the passes, that hands every batch to each of
// the checks that need the records as they stand. The votes of each slot
// are counted there, for the booth edits (booth_moves.hpp).

namespace qz {

// One check of the walk: `look` is called with every batch of whole release
// 1.4 records, in file order (`first` is the index of the first of them).
struct RecordLook {
    void (*look)(void* context, const std::uint8_t* records, int first, int count);
    void* context;
};

// Walks the records of `pass` once, handing each batch to the `count` looks,
// in their order. Refused when a read fails or the file ends before its last
// announced record.
Finding look_at_user_file(const UserFilePass& pass, const RecordLook* looks, int count);

// The look that counts the records holding each vote from 0 to 19 in each
// slot.
class VoteCounting {
public:
    RecordLook look() { return {count, this}; }
    void take(VoteCounts& counts) const;

private:
    static void count(void* context, const std::uint8_t* records, int first, int count);

    // A vote from 0 to 19 counts in its column, any other in the last one,
    // which is dropped: no branch on votes as good as random.
    std::int32_t counted_[VOTE_SLOTS][MAX_CHOICES + 1] = {};
};

} // namespace qz
