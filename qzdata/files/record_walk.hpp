#pragma once

#include "qzdata/files/user_file_pass.hpp"
#include "qzdata/platform/platform.hpp"
#include "qzdata/problems/finding.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The one walk over the records of USER.QZ: its records read in batches
// (RecordBatches) and each batch handed, in file order, to the visitor of
// a pass, which decodes its records, acts on them and may write them back.
// Every pass over the records is such a visitor: votefix's look, tidy pass,
// move and recount, the weighing of the release, userconv's conversion and
// qzcheck's counts and its walk of the changed votes.

namespace qz {

// One batch of a walk: `count` whole records of `record_size` bytes at
// `bytes`, the first of them the record of index `first`, read at `offset`
// of `file`.
struct RecordBatch {
    std::uint8_t* bytes;
    int first;
    int count;
    std::uint64_t offset;
    std::size_t record_size;
    const File* file;

    std::uint8_t* record(int i) const { return bytes + static_cast<std::size_t>(i) * record_size; }
    std::size_t size() const { return static_cast<std::size_t>(count) * record_size; }

    // Writes the records `from` to `to` - 1 back where they were read; how
    // far it got from the first, when a write failed.
    Transfer write_back(int from, int to) const
    {
        return write_at(*file, offset + static_cast<std::uint64_t>(from) * record_size,
                        record(from), static_cast<std::size_t>(to - from) * record_size);
    }
};

// A walk that only its visitor's finding ends early.
struct EveryBatch {
    bool operator()() const { return false; }
};

// Walks the records of `pass`, `record_size` bytes each, handing every batch
// to `visit` (a callable taking a `const RecordBatch&`). A visitor that
// returns a Finding stops the walk with it (a write that failed, say); one
// that returns nothing cannot. `enough`, asked before each batch, ends the
// walk early where it says so. Otherwise the finding of `short_read`, naming
// the byte, where a read fails or the file ends before its last announced
// record; none once every batch was read and visited. A template, so that
// each pass's visitor is compiled into the loop: nothing is allocated and no
// batch costs a call through a pointer.
template <class Visit, class Enough = EveryBatch>
Finding walk_records(const UserFilePass& pass, std::size_t record_size, ProblemCode short_read,
                     Visit&& visit, Enough&& enough = Enough{})
{
    RecordBatches batches(pass, record_size);
    while (!enough() && batches.next()) {
        const RecordBatch batch{batches.bytes(),  batches.first(), batches.count(),
                                batches.offset(), record_size,     &pass.file};
        if constexpr (std::is_void_v<std::invoke_result_t<Visit&, const RecordBatch&>>)
            visit(batch);
        else if (Finding stop = visit(batch))
            return stop;
    }
    return batches.shortfall(short_read);
}

} // namespace qz
