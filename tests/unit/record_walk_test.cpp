// The one walk over the records of USER.QZ, in-process in a scratch
// directory: batches in file order, the visitor's finding and `enough`
// ending it early, a file cut short, and a write back of part of a batch.

#include "fixtures.hpp"
#include "unit_support.hpp"

#include "qzdata/files/record_walk.hpp"
#include "qzdata/formats/user_file.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace {

// 2000 users: two full batches of 772 release 1.4 records and one of 456.
constexpr int USERS = 2000;
constexpr int PER_BATCH = 772;

// The users differ in name, number bytes and votes, so a record that a walk skips, repeats or
// shifts shows in a byte comparison. The index is stored low byte first: user 300 gets the bytes
// 44 and 1.
std::string numbered_users(int count)
{
    std::vector<UserSpec> users;
    users.reserve(static_cast<std::size_t>(count));
    for (int u = 0; u < count; ++u)
        users.push_back({"User " + std::to_string(u),
                         {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), 0, 0},
                         votes({u % 7, u % 3})});
    return user_file(users);
}

// What a visitor notes of one batch: the index of its first record, how many records it holds, and
// the byte of the file where it starts.
struct Seen {
    int first;
    int count;
    std::uint64_t offset;
};

class RecordWalk : public InScratchDir {
protected:
    // USER.QZ opened for update, as the tidy pass opens it.
    void open(const std::string& bytes)
    {
        dir.write("USER.QZ", bytes);
        // The file has to be in place before it is opened. `pass` then stays open for the walks of
        // the test, which read and write through it.
        expect_none(qz::open_user_file(here.directory, qz::Access::update, qz::Access::update, pass,
                                       qz::ProblemCode::user_file_unopenable));
    }

    // The base class enters the scratch directory before this member is made, so the directory
    // opened here is the scratch one.
    Here here;
    qz::UserFilePass pass;
};

TEST_F(RecordWalk, HandsEveryRecordOnceInFileOrder)
{
    // The 28 bytes at the end are less than one record of 85, and must neither be handed on as a
    // record nor stop the walk with a finding.
    const std::string file = numbered_users(USERS) + "bytes behind the last record";
    open(file);
    std::vector<Seen> seen;
    std::string walked;
    expect_none(qz::walk_records(pass, qz::UserRecord::SIZE, qz::ProblemCode::tidy_read_failed,
                                 [&](const qz::RecordBatch& batch) {
                                     seen.push_back({batch.first, batch.count, batch.offset});
                                     walked.append(reinterpret_cast<const char*>(batch.bytes),
                                                   batch.size());
                                 }));
    // An assertion that ends the test here, since the loop below indexes three entries.
    ASSERT_EQ(seen.size(), 3u);
    const int counts[] = {PER_BATCH, PER_BATCH, USERS - 2 * PER_BATCH};
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(seen[b].first, b * PER_BATCH) << "batch " << b;
        EXPECT_EQ(seen[b].count, counts[b]) << "batch " << b;
        // Two bytes precede the records, so the batches start at the bytes 2, 65622 and 131242.
        EXPECT_EQ(seen[b].offset, 2 + static_cast<std::uint64_t>(b) * PER_BATCH * 85)
            << "batch " << b;
    }
    // The records' own bytes, and nothing of what lies behind them.
    EXPECT_EQ(walked, file.substr(2, static_cast<std::size_t>(USERS) * 85));
}

TEST_F(RecordWalk, EndsEarlyAtTheVisitorsFindingOrWhenItHasEnough)
{
    open(numbered_users(USERS));
    int batches = 0;
    // The visitor lets the first batch pass and stops at the second. The walk must return that
    // very finding, with its own code and byte, not the tidy_read_failed it was given for its own
    // reads, and must leave the third batch unvisited.
    const qz::Finding stopped = qz::walk_records(
        pass, qz::UserRecord::SIZE, qz::ProblemCode::tidy_read_failed,
        [&](const qz::RecordBatch& batch) -> qz::Finding {
            ++batches;
            if (batch.first == 0)
                return {};
            return qz::Finding(qz::ProblemCode::tidy_write_failed).set(qz::Field::byte, 99);
        });
    EXPECT_TRUE(stopped.is(qz::ProblemCode::tidy_write_failed)) << words_of(stopped);
    EXPECT_EQ(stopped.number(qz::Field::byte), 99);
    EXPECT_EQ(batches, 2) << "the walk went on past the visitor's finding";

    batches = 0;
    // `enough` is false until the first batch has been counted and true from then on. An end by
    // `enough` is a success, so no finding may come back.
    expect_none(qz::walk_records(
        pass, qz::UserRecord::SIZE, qz::ProblemCode::tidy_read_failed,
        [&](const qz::RecordBatch&) { ++batches; }, [&] { return batches == 1; }));
    EXPECT_EQ(batches, 1) << "the walk read on after it had enough";
}

TEST_F(RecordWalk, AFileCutShortStopsAtTheByteWhereItEnds)
{
    const std::string file = numbered_users(USERS);
    // Byte 74162: the second batch starts at 65622, and 100 whole records and 40 bytes of the next
    // are left of it.
    const std::size_t cut = 2 + (PER_BATCH + 100) * 85 + 40; // in the second batch
    open(file.substr(0, cut));
    int batches = 0;
    const qz::Finding short_read =
        qz::walk_records(pass, qz::UserRecord::SIZE, qz::ProblemCode::records_unreadable,
                         [&](const qz::RecordBatch&) { ++batches; });
    // Even the 100 whole records left of the second batch are held back, because a batch goes to
    // the visitor complete or not at all.
    EXPECT_EQ(batches, 1) << "a batch that was not read whole was handed on";
    EXPECT_TRUE(short_read.is(qz::ProblemCode::records_unreadable)) << words_of(short_read);
    // The finding names the byte where the file ends, 74162, not the start of the batch whose read
    // failed.
    EXPECT_EQ(short_read.number(qz::Field::byte), static_cast<std::int64_t>(cut));
}

TEST_F(RecordWalk, WritesBackOnlyTheRecordsItIsGiven)
{
    const std::string file = numbered_users(USERS);
    open(file);
    // In the second batch, records 1 and 4 changed in memory, 4 to 6 written.
    expect_none(qz::walk_records(pass, qz::UserRecord::SIZE, qz::ProblemCode::tidy_read_failed,
                                 [&](const qz::RecordBatch& batch) -> qz::Finding {
                                     if (batch.first != PER_BATCH)
                                         return {};
                                     // Record 1 lies outside the range written below, so its
                                     // change must stay in memory and not reach the file.
                                     std::memset(batch.record(1), 'x', 10);
                                     std::memset(batch.record(4), 'y', 10);
                                     // The end of the range is exclusive: records 4 and 5 are
                                     // written, 170 bytes. Record 5 is unchanged, so writing it
                                     // leaves the file's bytes there as they were.
                                     const qz::Transfer written = batch.write_back(4, 6);
                                     EXPECT_FALSE(written.error);
                                     EXPECT_EQ(written.count, 2u * 85);
                                     return {};
                                 }));
    std::string expected = file;
    // Record 4 of the second batch is record 776 of the file and starts at byte 65962. Ten bytes
    // are replaced by ten, so the length stays the same.
    expected.replace(2 + (PER_BATCH + 4) * 85, 10, 10, 'y');
    EXPECT_EQ(dir.read("USER.QZ"), expected);
}

} // namespace
