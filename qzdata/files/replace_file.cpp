/*
 * Replaces a file by building its successor beside it. begin() checks the target against the
 * identity it was read under, makes the temporary file and reserves its room; write() gathers
 * bytes in a fixed buffer; commit() settles them on disk before the rename shows them under the
 * name. The calls must come in that order. A failed write is remembered and reported by commit(),
 * so write() itself returns nothing.
 */
#include "qzdata/files/replace_file.hpp"

#include <cstdio>
#include <cstring>

namespace qz {

// A name that cannot be looked up counts as changed, just like one that holds another file.
bool FileReplacement::still_expected() const
{
    FileIdentity now;
    return !identity_in(*directory_, name_, now) && now == expected_;
}

FileReplacement::Outcome FileReplacement::begin(const Directory& directory, const char* name,
                                                const FileIdentity& expected,
                                                const char* temporary_name, std::uint64_t reserve)
{
    abandon();
    directory_ = &directory;
    expected_ = expected;
    used_ = 0;
    written_ = 0;
    reserved_ = 0;
    write_error_ = {};
    if (std::snprintf(name_, sizeof name_, "%s", name) >= static_cast<int>(sizeof name_))
        return {{Error::Kind::other, 0}, Step::target};

    const Error changed(Error::Kind::changed, 0);
    if (!still_expected())
        return {changed, Step::changed};
    File target;
    FileAttributes attributes;
    Error error = open_in_for_reading(directory, name_, target);
    if (!error)
        error = attributes_of(target, attributes);
    if (error)
        return {error, error.is(Error::Kind::changed) ? Step::changed : Step::target};
    if (attributes.read_only)
        return {{Error::Kind::read_only, 0}, Step::target}; // never replaced
    (void)target.close();                                   // only read

    error = temporary_.create(directory, temporary_name, attributes);
    if (error)
        return {error, Step::create};
    error = reserve_space(temporary_.file(), reserve);
    if (error) {
        abandon();
        return {error, Step::reserve};
    }
    reserved_ = reserve;
    return {{}, Step::target};
}

void FileReplacement::flush_buffer()
{
    // After the first error nothing more is written, but the buffer is still emptied so that
    // write() keeps finding room.
    if (used_ > 0 && !write_error_)
        write_error_ = write_fully(temporary_.file(), buffer_, used_);
    written_ += used_;
    used_ = 0;
}

void FileReplacement::write(const char* bytes, std::size_t count)
{
    while (count > 0) {
        std::size_t room = BUFFER_SIZE - used_;
        std::size_t part = count < room ? count : room;
        std::memcpy(buffer_ + used_, bytes, part);
        used_ += part;
        bytes += part;
        count -= part;
        // Flushing as soon as the buffer fills leaves room on each turn, so the loop advances:
        // 1300 bytes into an empty buffer go out as 512 and 512, with 276 left waiting.
        if (used_ == BUFFER_SIZE)
            flush_buffer();
    }
}

FileReplacement::Outcome FileReplacement::commit()
{
    flush_buffer();
    Outcome outcome{write_error_, Step::write};
    // The reservation made the file as long as the widest contents could be.
    if (!outcome.error && written_ < reserved_)
        outcome = {truncate_file(temporary_.file(), written_), Step::write};
    if (!outcome.error)
        outcome = {sync_file(temporary_.file()), Step::sync};
    if (!outcome.error)
        outcome = {temporary_.file().close(), Step::close};
    if (!outcome.error && !still_expected())
        outcome = {{Error::Kind::changed, 0}, Step::changed};
    if (!outcome.error)
        outcome = {rename_over_in(*directory_, temporary_.name(), name_), Step::rename};
    if (outcome.error) {
        abandon();
        return outcome;
    }
    // The renamed file is now the target, so the destructor must not remove it. A failed directory
    // sync is reported without undoing the rename.
    temporary_.keep();
    return {sync_directory(*directory_), Step::sync_directory};
}

} // namespace qz
