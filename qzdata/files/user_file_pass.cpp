/*
 * Opens the user file, reads its header, and feeds its records in batches to the walk over them.
 * An opening fills a UserFilePass with the handle, the user count and the size, which the weighing
 * of the release and RecordBatches then rely on. Batches share one static buffer, so a batch's
 * bytes last only until the next read. Two further searches recognise what a cut-off swap leaves
 * behind: one file under two names, or no user file beside a matching pair. Both only look; the
 * removal of a second name is a separate, later call.
 */
#include "qzdata/files/user_file_pass.hpp"

#include "qzdata/files/record_walk.hpp"

namespace qz {

namespace {

// Rounds up, so a batch is never smaller than the least size: records of 100 bytes would give
// (65536 + 99) / 100 = 656 of them, 65600 bytes.
constexpr std::size_t records_per_batch(std::size_t record_size)
{
    return (RecordBatches::LEAST_BATCH_BYTES + record_size - 1) / record_size;
}

// Room for a batch of either layout.
constexpr std::size_t
    BATCH_CAPACITY = records_per_batch(OldUserRecord::SIZE) * OldUserRecord::SIZE >
                             records_per_batch(UserRecord::SIZE) * UserRecord::SIZE
                         ? records_per_batch(OldUserRecord::SIZE) * OldUserRecord::SIZE
                         : records_per_batch(UserRecord::SIZE) * UserRecord::SIZE;
// Sized for the larger batch of the two layouts, so a walk's record size must be that of one of
// them. A second walk started inside a visitor would overwrite the records the first is still
// handing out.
std::uint8_t batch[BATCH_CAPACITY];

Finding read_refusal(const Error& error)
{
    return Finding(ProblemCode::user_file_unreadable).set(error).set(Reason::ended_early);
}

SecondName interrupted_swap(const Directory& data, const DataFileLook& user, bool with_backup)
{
    SecondName second;
    const EntryInfo& file = user.info;
    // Exactly two links: a swap cut off between link and unlink leaves two names, and with a third
    // the removal of one would still not leave a single name.
    if (user.error || file.identity.kind != EntryKind::regular || file.links != 2)
        return second;
    const DataFileName candidates[] = {find_data_file(data, TEMPORARY_USER_FILE_NAME),
                                       find_data_file(data, BACKUP_USER_FILE_NAME)};
    for (int i = 0; i < (with_backup ? 2 : 1); ++i) {
        EntryInfo other;
        // A true result of describe is an error, so a candidate that is missing or cannot be
        // looked at is passed over. Equal identity, not the name alone, proves it is the same
        // file.
        if (!describe(data, candidates[i].text, Follow::no, other) &&
            other.identity == file.identity) {
            second.found = true;
            second.name = candidates[i];
            return second;
        }
    }
    return second;
}

// The header of the file just opened for `pass`, and its size as `pass.info`
// (what describe said of the file opened) gives it.
Finding read_header(UserFilePass& pass)
{
    std::uint8_t header[UserFileHeader::SIZE] = {};
    Transfer read = read_at(pass.file, 0, header, sizeof header);
    if (read.error)
        return read_refusal(read.error);
    // A file shorter than the header is no read error here; user_count_of is told how many bytes
    // arrived.
    pass.user_count = user_count_of(header, read.count);
    pass.size = pass.info.size;
    return {};
}

} // namespace

Finding open_user_file(const Directory& data, Access access, Access open_as, UserFilePass& pass,
                       ProblemCode cannot_open, std::uint64_t names_dropped)
{
    return open_user_file(data, look_up_data_file(data, USER_FILE_NAME), access, open_as, pass,
                          cannot_open, names_dropped);
}

Finding open_user_file(const Directory& data, const DataFileLook& user, Access access,
                       Access open_as, UserFilePass& pass, ProblemCode cannot_open,
                       std::uint64_t names_dropped)
{
    if (Finding refusal = open_data_file(data, user, access, open_as, pass.resolved, pass.file,
                                         pass.info, cannot_open, names_dropped))
        return refusal;
    return read_header(pass);
}

Finding reopen_resolved_user_file(const ResolvedFile& resolved, UserFilePass& pass,
                                  ProblemCode cannot_open, ProblemCode replaced)
{
    const Error error = open_file(resolved.directory(), resolved.name, Access::read, pass.file);
    // The link is refused at the opening where the system reports it so; the check of the opened
    // file's kind below covers the other case.
    if (error.is(Error::Kind::link_loop))
        return Finding(replaced);
    if (error)
        return Finding(cannot_open);
    if (Error described = describe(pass.file, pass.info))
        return read_refusal(described);
    // A system that opens a link itself says so of the file.
    if (pass.info.identity.kind == EntryKind::link) {
        (void)pass.file.close();
        return Finding(replaced);
    }
    return read_header(pass);
}

Finding weigh_release(UserFilePass& pass, std::size_t record_size)
{
    pass.records = Release::undecided;
    // Without this check a truncated file would end the walk as a failed read; here it stays
    // undecided and is no refusal.
    if (!holds_announced_records(pass.size, pass.user_count, record_size))
        return {};
    ReleaseEvidence evidence(pass.user_count);
    if (Finding short_read = walk_records(
            pass, record_size, ProblemCode::user_file_unreadable,
            [&](const RecordBatch& batch) { evidence.feed(batch.bytes, batch.size()); },
            [&] { return evidence.complete(); }))
        return short_read;
    pass.records = evidence.reading();
    return {};
}

std::uint64_t find_second_name(const Directory& data, const DataFileLook& user, bool with_backup,
                               SecondName& second)
{
    second = interrupted_swap(data, user, with_backup);
    EntryInfo entry;
    // describe must come first, since may_remove judges the entry it fills in.
    if (second.found && (describe(data, second.name.text, Follow::no, entry) ||
                         !may_remove(data, second.name.text, entry)))
        second = {};
    return second.found ? 1 : 0;
}

Finding drop_second_name(const Directory& data, const SecondName& second)
{
    if (!second.found)
        return {};
    const Error error = remove_entry(data, second.name.text);
    // A name already gone is the result wanted, so it counts as success.
    if (!error || error.is(Error::Kind::not_found))
        return {};
    return Finding(ProblemCode::second_name_not_removed)
        .set(TextField::file, second.name.text)
        .set(error);
}

namespace {

// The header of the file `name` of `data`, which must be a regular file of
// one name: read as described, and the file read must be the one described.
bool read_header_of(const Directory& data, const char* name, EntryInfo& info,
                    std::int16_t& user_count)
{
    if (describe(data, name, Follow::no, info) || info.identity.kind != EntryKind::regular ||
        info.links != 1)
        return false;
    File file;
    EntryInfo opened;
    std::uint8_t header[UserFileHeader::SIZE] = {};
    // The name could come to hold another file between the look and the opening, so the identity
    // of the opened file is compared before its header is believed.
    if (open_file(data, name, Access::read, file) || describe(file, opened) ||
        opened.identity != info.identity)
        return false;
    Transfer read = read_at(file, 0, header, sizeof header);
    (void)file.close(); // only read
    if (read.error)
        return false;
    user_count = user_count_of(header, read.count);
    return true;
}

} // namespace

void find_cut_swap(const Directory& data, const DataFileLook& user, CutSwap& cut)
{
    cut = {};
    // Only a definite absence counts; any other error leaves open whether the user file exists.
    if (!user.error.is(Error::Kind::not_found))
        return;
    const DataFileName backup = find_data_file(data, BACKUP_USER_FILE_NAME);
    EntryInfo old_file;
    std::int16_t old_count = 0, new_count = 0;
    // Each test needs what the ones before it read. The temporary file must have exactly the size
    // its count announces, so a partly written one fails. A failure may leave `cut.temporary`
    // filled in, so `found` must be asked first.
    if (!read_header_of(data, backup.text, old_file, old_count) ||
        userconv_size_verdict(old_file.size, old_count) ||
        !read_header_of(data, TEMPORARY_USER_FILE_NAME, cut.temporary, new_count) ||
        new_count != old_count ||
        cut.temporary.size != announced_size(new_count, UserRecord::SIZE) ||
        old_file.owners_known != cut.temporary.owners_known ||
        old_file.owner != cut.temporary.owner || old_file.group != cut.temporary.group)
        return;
    cut.found = true;
    cut.backup = backup;
    cut.user_count = old_count;
}

RecordBatches::RecordBatches(const UserFilePass& pass, std::size_t record_size)
    : pass_(pass), bytes_(batch), record_size_(record_size),
      per_batch_(static_cast<int>(records_per_batch(record_size)))
{}

// With 1500 users and 656 records to a batch, successive calls give 656, 656 and 188 records,
// starting at 0, 656 and 1312; the fourth finds none left and returns false.
bool RecordBatches::next()
{
    // The step forward waits for the next call, so that first(), count() and offset() describe the
    // current batch while it is visited.
    if (started_)
        first_ += count_;
    started_ = true;
    // A negative count in the header is taken as no users.
    const int users = pass_.user_count > 0 ? pass_.user_count : 0;
    count_ = users - first_ < per_batch_ ? users - first_ : per_batch_;
    if (count_ <= 0 || fell_short_)
        return false;
    const std::size_t wanted = static_cast<std::size_t>(count_) * record_size_;
    Transfer read = read_at(pass_.file, offset(), bytes_, wanted);
    // A partial batch is not handed out, even if it holds whole records. The stop is the batch's
    // offset plus the bytes that did arrive, and `fell_short_` makes every later call return
    // false.
    if (read.error || read.count < wanted) {
        fell_short_ = true;
        stopped_at_ = offset() + read.count;
        error_ = read.error;
        return false;
    }
    return true;
}

std::uint64_t RecordBatches::offset() const
{
    return UserFileHeader::SIZE + static_cast<std::uint64_t>(first_) * record_size_;
}

// A walk that its visitor or `enough` ended early has no shortfall, since only a failed or short
// read sets the flag.
Finding RecordBatches::shortfall(ProblemCode code) const
{
    if (!fell_short_)
        return {};
    return Finding(code)
        .set(Field::byte, static_cast<std::int64_t>(stopped_at_))
        .set(error_)
        .set(Reason::ended_early);
}

} // namespace qz
