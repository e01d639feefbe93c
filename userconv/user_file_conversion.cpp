#include "user_file_conversion.hpp"

#include "qzdata/files/data_file_name.hpp"
#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/files/temporary_file.hpp"
#include "qzdata/output/console.hpp"
#include "qzdata/output/failure.hpp"
#include "qzdata/output/spinner.hpp"
#include "qzdata/platform/platform.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qz {

namespace {

constexpr int BATCH_RECORDS = 64;
std::uint8_t input_batch[BATCH_RECORDS * OLD_USER_RECORD_SIZE];
std::uint8_t new_record_bytes[USER_RECORD_SIZE];

// The new file goes out in blocks of 64 KiB at offsets that are multiples of
// the block, the header included. Odd-sized writes at odd offsets (a batch of
// 85-byte records after the 2-byte header) cost the page cache and the sync
// far more: at 32767 users the whole conversion took half as long again.
constexpr std::size_t OUTPUT_BLOCK_SIZE = 64 * 1024;
std::uint8_t output_block[OUTPUT_BLOCK_SIZE];

class BlockWriter {
public:
    explicit BlockWriter(const File& file) : file_(file) {}

    // Each returns the error of the write that failed, if one did.
    [[nodiscard]] Error append(const std::uint8_t* bytes, std::size_t count)
    {
        while (count > 0) {
            std::size_t part = std::min(count, OUTPUT_BLOCK_SIZE - used_);
            std::memcpy(output_block + used_, bytes, part);
            used_ += part;
            bytes += part;
            count -= part;
            if (used_ == OUTPUT_BLOCK_SIZE) {
                Error error = flush();
                if (error)
                    return error;
            }
        }
        return {};
    }
    [[nodiscard]] Error flush()
    {
        std::size_t count = used_;
        used_ = 0;
        return count == 0 ? Error() : write_fully(file_, output_block, count);
    }

private:
    const File& file_;
    std::size_t used_ = 0;
};

[[noreturn]] void refuse_temporary()
{
    throw Failure(Channel::standard_error, "Unable to open temporary user file.\n");
}

// The message says what became of USER-QZ.TMP, so it is removed first: on a
// failing disk the removal can fail too.
[[noreturn]] void refuse_write(const Error& error, TemporaryFile& temporary)
{
    if (temporary.discard())
        throw Failure::on_standard_error(
            "USER-QZ.TMP could not be written (%s); it was removed and USER.QZ is unchanged.\n",
            error.text());
    throw Failure::on_standard_error(
        "USER-QZ.TMP could not be written (%s) and could not be removed; USER.QZ is "
        "unchanged.\n",
        error.text());
}

[[noreturn]] void refuse_read(std::uint64_t at, const ReadResult& read, TemporaryFile& temporary)
{
    const char* reason = read.error ? read.error.text() : "the file ended early";
    if (temporary.discard())
        throw Failure::on_standard_error(
            "USER.QZ could not be read at byte %llu (%s); USER-QZ.TMP was removed and "
            "USER.QZ is unchanged.\n",
            static_cast<unsigned long long>(at), reason);
    throw Failure::on_standard_error(
        "USER.QZ could not be read at byte %llu (%s); USER-QZ.TMP could not be removed, and "
        "USER.QZ is unchanged.\n",
        static_cast<unsigned long long>(at), reason);
}

} // namespace

void write_warning(OutputChannel& out)
{
    out.write("** WARNING **\n\n");
    out.write("This program should only be run ONCE; when you upgrade from QZ1.3\n");
    out.write("to 1.4"
              "\xE1"
              ".  Running it more than once on the same data will DESTROY\n");
    out.write("all users' voting information!\n\n");
    out.write("Continue with USER.QZ conversion (y/n)? ");
}

bool answer_proceeds(int key)
{
    int upper = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
    return upper == 'Y';
}

SlotBooths slot_booths(const BoothTable& table)
{
    SlotBooths slots{table.booth_count, {}};
    for (int s = 0; s < table.booth_count; ++s)
        slots.id[s] = table.booths[s].id;
    return slots;
}

void convert_record(const OldUserRecord& old, const BoothTable& table, UserRecord& converted)
{
    convert_record(old, slot_booths(table), converted);
}

void convert_record(const OldUserRecord& old, const SlotBooths& slots, UserRecord& converted)
{
    std::uint8_t old_bytes[OLD_USER_RECORD_SIZE];
    std::uint8_t new_bytes[USER_RECORD_SIZE];
    encode_old_record(old, old_bytes);
    convert_record_bytes(old_bytes, slots, new_bytes);
    decode_record(new_bytes, converted);
}

void convert_record_bytes(const std::uint8_t* old_bytes, const SlotBooths& slots,
                          std::uint8_t* new_bytes)
{
    // The name up to and including its first zero byte, zeros behind it; all
    // 41 bytes where it has none.
    const void* terminator = std::memchr(old_bytes, 0, NAME_SIZE);
    std::size_t kept =
        terminator == nullptr
            ? NAME_SIZE
            : static_cast<std::size_t>(static_cast<const std::uint8_t*>(terminator) - old_bytes) +
                  1;
    std::memcpy(new_bytes, old_bytes, kept);
    std::memset(new_bytes + kept, 0, NAME_SIZE - kept);
    std::memcpy(new_bytes + NAME_SIZE, old_bytes + NAME_SIZE, USER_INFO_SIZE);
    // A vote that is kept goes across as its two bytes, unchanged.
    for (int s = 0; s < VOTE_SLOTS; ++s) {
        const std::uint8_t* vote = old_bytes + OLD_VOTES_OFFSET + 2 * s;
        std::uint8_t* slot = new_bytes + VOTES_OFFSET + 2 * s;
        if (keeps_vote(slots, s, get_32(old_bytes + OLD_BOOTH_IDS_OFFSET + 4 * s))) {
            slot[0] = vote[0];
            slot[1] = vote[1];
        } else {
            slot[0] = slot[1] = 0xFF; // -1, no vote
        }
    }
}

// Where the system cannot rename without replacing, USER.QZ becomes
// USER-QZ.BAK by a hard link and an unlink of the old name. A run cut off
// between the two leaves both names on the one release 1.3 file, the old
// backup already deleted: the second name is dropped again, so that the
// file has one name and this run can convert it.
void finish_interrupted_backup(const DataFileName& user_name, const DataFileName& backup_name)
{
    Directory directory;
    FileIdentity user, backup;
    unsigned links = 0;
    if (directory.open(".") || identity_in(directory, user_name.text, user) ||
        identity_in(directory, backup_name.text, backup) || user != backup ||
        hard_links_in(directory, user_name.text, links) || links != 2)
        return;
    (void)unlink_in(directory, backup_name.text);
}

void check_user_file_for_conversion(std::uint64_t size, std::int16_t user_count)
{
    // A converted file of n users is 2 + 85n bytes, too short for n release
    // 1.3 records: this is what stops a second run.
    if (!holds_announced_records(size, user_count, OLD_USER_RECORD_SIZE))
        throw Failure::on_standard_error(
            "USER.QZ is shorter than its user count for release 1.3 records (%d users need "
            "%llu bytes, the file has %llu); it may already be in the release 1.4 layout. "
            "No file was changed.\n",
            user_count,
            static_cast<unsigned long long>(announced_size(user_count, OLD_USER_RECORD_SIZE)),
            static_cast<unsigned long long>(size));
}

void convert_to_temporary(const BoothTable& table, OutputChannel& out)
{
    DataFileName user_name = find_data_file(USER_FILE_NAME);
    File input;
    Error error = open_for_reading(user_name.text, input);
    if (error.is(Error::Kind::several_links)) {
        finish_interrupted_backup(user_name, find_data_file(BACKUP_USER_FILE_NAME));
        error = open_for_reading(user_name.text, input);
    }
    if (is_link_refusal(error))
        refuse_link(user_name.text, error);
    if (error)
        throw Failure(Channel::standard_error, "Unable to open user file.\n");

    std::uint64_t size = 0;
    FileAttributes attributes;
    std::uint8_t header_bytes[USER_HEADER_SIZE] = {};
    ReadResult header_read = read_fully(input, header_bytes, USER_HEADER_SIZE);
    error = header_read.error;
    if (!error)
        error = file_size(input, size);
    if (!error)
        error = attributes_of(input, attributes);
    if (error)
        throw Failure::on_standard_error("USER.QZ could not be read (%s); no file was changed.\n",
                                         error.text());
    UserFileHeader header = header_of(header_bytes, header_read.count);
    check_user_file_for_conversion(size, header.user_count);

    // The swap renames a USER-QZ.BAK only as the link it is, but a run as
    // root uses no data file that another user could have put there.
    DataFileName backup_name = find_data_file(BACKUP_USER_FILE_NAME);
    error = check_links(backup_name.text);
    if (is_link_refusal(error))
        refuse_link(backup_name.text, error);

    // The new USER.QZ keeps the old one's permission bits, owner and group,
    // so that the voting program can still write it after a run as root.
    Directory directory;
    if (directory.open("."))
        refuse_temporary();
    TemporaryFile temporary;
    if (temporary.create(directory, TEMPORARY_USER_FILE_NAME, attributes))
        refuse_temporary(); // a stale read-only file or a directory is left as it is

    BlockWriter output(temporary.file());
    encode_header(header, header_bytes);
    error = output.append(header_bytes, USER_HEADER_SIZE);
    if (error)
        refuse_write(error, temporary);

    char caption[64];
    std::snprintf(caption, sizeof caption, "Processing %d users [ ]", header.user_count);
    spinner_begin(caption, out);

    const SlotBooths slots = slot_booths(table);
    const int user_count = header.user_count;
    std::uint64_t offset = USER_HEADER_SIZE;
    for (int first = 0; first < user_count; first += BATCH_RECORDS) {
        int records = user_count - first < BATCH_RECORDS ? user_count - first : BATCH_RECORDS;
        std::size_t bytes = static_cast<std::size_t>(records) * OLD_USER_RECORD_SIZE;
        ReadResult read = read_fully(input, input_batch, bytes);
        if (read.error || read.count < bytes)
            refuse_read(offset + read.count, read, temporary);
        offset += bytes;
        for (int i = 0; i < records; ++i) {
            spinner_tick(static_cast<unsigned>(first + i), out);
            convert_record_bytes(input_batch + static_cast<std::size_t>(i) * OLD_USER_RECORD_SIZE,
                                 slots, new_record_bytes);
            error = output.append(new_record_bytes, USER_RECORD_SIZE);
            if (error)
                refuse_write(error, temporary);
        }
    }

    (void)input.close(); // only read
    error = output.flush();
    if (!error)
        error = sync_file(temporary.file());
    if (!error)
        error = temporary.file().close();
    if (error)
        refuse_write(error, temporary);
    temporary.keep();
}

void swap_user_files()
{
    DataFileName user_name = find_data_file(USER_FILE_NAME);
    DataFileName backup_name = find_data_file(BACKUP_USER_FILE_NAME);

    Error error = delete_file(backup_name.text);
    if (error && !error.is(Error::Kind::not_found))
        throw Failure::on_standard_error(
            "%s could not be deleted (%s); the release 1.3 data is still in %s and the "
            "converted data in %s.\n",
            backup_name.text, error.text(), user_name.text, TEMPORARY_USER_FILE_NAME);

    error = rename_no_replace(user_name.text, BACKUP_USER_FILE_NAME);
    if (error)
        throw Failure::on_standard_error(
            "%s could not be renamed to %s (%s); the release 1.3 data is still in %s and the "
            "converted data in %s.\n",
            user_name.text, BACKUP_USER_FILE_NAME, error.text(), user_name.text,
            TEMPORARY_USER_FILE_NAME);

    error = rename_no_replace(TEMPORARY_USER_FILE_NAME, user_name.text);
    if (error)
        throw Failure::on_standard_error(
            "%s could not be renamed to %s (%s); the release 1.3 data is in %s and the "
            "converted data in %s.\n",
            TEMPORARY_USER_FILE_NAME, user_name.text, error.text(), BACKUP_USER_FILE_NAME,
            TEMPORARY_USER_FILE_NAME);

    error = sync_directory(".");
    if (error)
        throw Failure::on_standard_error(
            "The files were renamed, but the directory could not be synced (%s): %s holds the "
            "converted data and %s the release 1.3 data, unless the system crashes now.\n",
            error.text(), user_name.text, BACKUP_USER_FILE_NAME);
}

void convert_user_file(BoothTable& table, OutputChannel& out)
{
    write_warning(out);
    int key = read_key();
    if (key >= 0) {
        char echo[KEY_ECHO_SIZE];
        console_write(echo, key_echo(static_cast<unsigned char>(key), echo), WithoutTerminal::drop);
    }
    if (!answer_proceeds(key))
        throw Failure(Channel::standard_output, "\n\nConversion aborted.\n");
    out.write("\n");

    load_booths(table, "Unable to open data file.\n\r");
    convert_to_temporary(table, out);
    out.write("\nBacking up old USER.QZ as USER-QZ.BAK\n");
    swap_user_files();
}

} // namespace qz
