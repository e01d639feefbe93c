#include "user_file_move.hpp"

#include "user_file_tidy.hpp"
#include "vote_recount.hpp"

#include "qzdata/files/booth_moves.hpp"
#include "qzdata/files/durable_replace.hpp"
#include "qzdata/files/file_rules.hpp"
#include "qzdata/output/block_buffer.hpp"
#include "qzdata/output/spinner.hpp"

namespace qz {

namespace {

// votefix's words for a new USER.QZ that cannot be put in place of the old.
const ReplaceProblems MOVE_PROBLEMS = {
    .unwritten = ProblemCode::moved_user_file_unwritten,
    .unwritten_kept = ProblemCode::moved_user_file_unwritten_kept,
    .file_changed = ProblemCode::user_file_changed_since_move,
    .new_file_changed = ProblemCode::moved_user_temporary_changed,
    .not_renamed = ProblemCode::moved_user_file_not_renamed,
    .directory_not_synced = ProblemCode::moved_user_directory_not_synced,
};

// The bytes of the file behind its last record, which go with it.
Error copy_trailer(const UserFilePass& pass, std::uint64_t from, BlockBuffer& output)
{
    static std::uint8_t part[4096];
    for (std::uint64_t at = from; at < pass.size;) {
        const std::uint64_t left = pass.size - at;
        const std::size_t wanted =
            left < sizeof part ? static_cast<std::size_t>(left) : sizeof part;
        Transfer read = read_at(pass.file, at, part, wanted);
        if (read.error || read.count == 0)
            return read.error;
        output.put(reinterpret_cast<const char*>(part), read.count);
        at += read.count;
    }
    return {};
}

} // namespace

Finding move_user_file(VotefixFiles& files, BoothTable& table, OutputChannel& out)
{
    TemporaryFile& moved = files.moved_user;
    const UserFilePass& pass = files.user;
    const ResolvedFile& user = pass.resolved;

    // Written in blocks of 64 KiB at offsets that are multiples of the
    // block, as the conversion writes its file.
    static char block[64 * 1024];
    FileSink sink{&moved.file()};
    BlockBuffer output(block, sizeof block, FileSink::write, &sink);
    std::uint8_t header[UserFileHeader::SIZE];
    Transfer read = read_at(pass.file, 0, header, sizeof header);
    if (!read.error)
        output.put(reinterpret_cast<const char*>(header), read.count);

    spinner_begin("Moving votes... [ ]", out);
    const TidyLimits limits = tidy_limits(table);
    TallyCount tally(table);
    std::int16_t votes[VOTE_SLOTS], moved_votes[VOTE_SLOTS];
    RecordBatches batches(pass, UserRecord::SIZE);
    while (!read.error && batches.next()) {
        // One tick for each slot, with the counters u to u + 19, as the tidy.
        spinner_record_ticks(static_cast<unsigned>(batches.first()),
                             static_cast<unsigned>(batches.count()), VOTE_SLOTS, out);
        std::uint8_t* const records = batches.bytes();
        for (int i = 0; i < batches.count(); ++i) {
            std::uint8_t* record = records + static_cast<std::size_t>(i) * UserRecord::SIZE;
            decode_votes(record, votes);
            move_votes(files.moves, votes, moved_votes);
            (void)tidy_votes(limits, moved_votes);
            encode_votes(moved_votes, record);
        }
        tally.count_records(records, batches.count());
        output.put(reinterpret_cast<const char*>(records),
                   static_cast<std::size_t>(batches.count()) * UserRecord::SIZE);
    }
    if (read.error)
        return discard_before_rename(
            moved,
            Finding(ProblemCode::user_file_unreadable_at).set(Field::byte, 0).set(read.error),
            ProblemCode::move_read_failed_kept);
    if (Finding short_read = batches.shortfall(ProblemCode::user_file_unreadable_at))
        return discard_before_rename(moved, short_read, ProblemCode::move_read_failed_kept);
    Error error = copy_trailer(
        pass, UserFileHeader::SIZE + static_cast<std::uint64_t>(batches.first()) * UserRecord::SIZE,
        output);
    // Only read, and read whole: closed before it is renamed over, which a
    // system may refuse while the file is open.
    (void)files.user.file.close();
    if (!error)
        error = output.flush();
    spinner_end("", out);
    const Replacement replacement = {.new_file = moved,
                                     .directory = user.directory,
                                     .name = user.name,
                                     .identity = pass.info.identity,
                                     .problems = MOVE_PROBLEMS};
    if (Finding failed = replace_durably(replacement, sink, error))
        return failed;

    // Counted on the way: the recount has nothing left to read.
    clear_tallies(table, out);
    spinner_begin("Recalculating votes... [ ]", out);
    tally.store(table);
    spinner_end("Finished.", out);
    return {};
}

} // namespace qz
