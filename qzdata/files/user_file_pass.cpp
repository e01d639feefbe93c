#include "qzdata/files/user_file_pass.hpp"

namespace qz {

namespace {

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
std::uint8_t batch[BATCH_CAPACITY];

Failure read_refusal(const char* reason, const char* aftermath)
{
    return Failure::on_standard_error("USER.QZ could not be read (%s); %s.\n", reason, aftermath);
}

SecondName interrupted_swap(const Directory& data, const DataFileName& user, bool with_backup)
{
    SecondName second;
    EntryInfo file;
    if (describe(data, user.text, Follow::no, file) || file.identity.kind != EntryKind::regular ||
        file.links != 2)
        return second;
    const DataFileName candidates[] = {find_data_file(data, TEMPORARY_USER_FILE_NAME),
                                       find_data_file(data, BACKUP_USER_FILE_NAME)};
    for (int i = 0; i < (with_backup ? 2 : 1); ++i) {
        EntryInfo other;
        if (!describe(data, candidates[i].text, Follow::no, other) &&
            other.identity == file.identity) {
            second.found = true;
            second.name = candidates[i];
            return second;
        }
    }
    return second;
}

} // namespace

Verdict open_user_file(const Directory& data, Access access, Access open_as, UserFilePass& pass,
                       const Failure& cannot_open, const char* aftermath,
                       std::uint64_t names_dropped)
{
    const DataFileName name = find_data_file(data, USER_FILE_NAME);
    if (Verdict refusal = open_data_file(data, name, access, open_as, pass.resolved, pass.file,
                                         cannot_open, aftermath, names_dropped))
        return refusal;
    std::uint8_t header[UserFileHeader::SIZE] = {};
    Transfer read = read_at(pass.file, 0, header, sizeof header);
    Error error = read.error ? read.error : describe(pass.file, pass.info);
    if (error)
        return read_refusal(error.text(), aftermath);
    pass.user_count = user_count_of(header, read.count);
    pass.size = pass.info.size;
    return {};
}

Verdict weigh_release(UserFilePass& pass, std::size_t record_size, const char* aftermath)
{
    pass.records = Release::undecided;
    if (!holds_announced_records(pass.size, pass.user_count, record_size))
        return {};
    ReleaseEvidence evidence(pass.user_count);
    RecordBatches batches(pass, record_size);
    while (!evidence.complete() && batches.next())
        evidence.feed(batches.bytes(), static_cast<std::size_t>(batches.count()) * record_size);
    if (batches.fell_short())
        return read_refusal(batches.error() ? batches.error().text() : "the file ended early",
                            aftermath);
    pass.records = evidence.reading();
    return {};
}

std::uint64_t find_second_name(const Directory& data, bool with_backup, SecondName& second)
{
    second = interrupted_swap(data, find_data_file(data, USER_FILE_NAME), with_backup);
    EntryInfo entry;
    if (second.found && (describe(data, second.name.text, Follow::no, entry) ||
                         check_removal(data, second.name.text, entry).obstacle != Obstacle::none))
        second = {};
    return second.found ? 1 : 0;
}

Error drop_second_name(const Directory& data, const SecondName& second)
{
    if (!second.found)
        return {};
    const Error error = remove_entry(data, second.name.text);
    return error.is(Error::Kind::not_found) ? Error() : error;
}

Failure second_name_refusal(const SecondName& second, const Error& error)
{
    return Failure::on_standard_error(
        "%s, a second name of USER.QZ left by a conversion cut off, could not be removed (%s); "
        "no file was changed.\n",
        second.name.text, error.text());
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

void find_cut_swap(const Directory& data, CutSwap& cut)
{
    cut = {};
    EntryInfo user;
    if (!describe(data, find_data_file(data, USER_FILE_NAME).text, Follow::no, user)
             .is(Error::Kind::not_found))
        return;
    const DataFileName backup = find_data_file(data, BACKUP_USER_FILE_NAME);
    EntryInfo old_file;
    std::int16_t old_count = 0, new_count = 0;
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

bool RecordBatches::next()
{
    if (started_)
        first_ += count_;
    started_ = true;
    const int users = pass_.user_count > 0 ? pass_.user_count : 0;
    count_ = users - first_ < per_batch_ ? users - first_ : per_batch_;
    if (count_ <= 0 || fell_short_)
        return false;
    const std::size_t wanted = static_cast<std::size_t>(count_) * record_size_;
    Transfer read = read_at(pass_.file, offset(), bytes_, wanted);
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

Transfer RecordBatches::write_back() const
{
    return write_at(pass_.file, offset(), bytes_, static_cast<std::size_t>(count_) * record_size_);
}

} // namespace qz
