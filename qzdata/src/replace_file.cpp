/*
 * Replaces a file by writing a temporary one in the same directory and renaming it over the old
 * name, so that the name leads to either the old or the new contents. The order is begin, any
 * number of writes, then commit. Errors while writing are held back until commit, which reports
 * them with the step that failed.
 */
#include "qzdata/replace_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qz {

bool FileReplacement::still_expected() const
{
    FileIdentity now;
    return identity_in(*directory_, name_, now) == 0 && now == expected_;
}

FileReplacement::Outcome FileReplacement::begin(const Directory& directory, const char* name,
                                                const FileIdentity& expected,
                                                const char* temporary_name, std::uint64_t reserve)
{
    abandon();
    // Only the address is kept, so the directory must stay open and in place until commit returns.
    directory_ = &directory;
    expected_ = expected;
    used_ = 0;
    written_ = 0;
    reserved_ = 0;
    write_error_ = 0;
    if (std::snprintf(name_, sizeof name_, "%s", name) >= static_cast<int>(sizeof name_))
        return {ENAMETOOLONG, Step::target};

    if (!still_expected())
        return {ESTALE, Step::changed};
    File target;
    FileAttributes attributes;
    int error = open_in_for_reading(directory, name_, target);
    if (error == 0)
        error = attributes_of(target, attributes);
    if (error != 0)
        return {error, Step::target};
    if ((attributes.mode & 0222) == 0)
        return {EACCES, Step::target}; // a read-only file is never replaced
    (void)target.close(); // only read

    error = temporary_.create(directory, temporary_name, attributes);
    if (error != 0)
        return {error, Step::create};
    error = reserve_space(temporary_.file(), reserve);
    if (error != 0) {
        abandon();
        return {error, Step::reserve};
    }
    // Set only once the space is held. Commit cuts off the surplus: with 1000 bytes reserved and
    // 940 written, the file ends at 940.
    reserved_ = reserve;
    return {0, Step::target};
}

void FileReplacement::flush_buffer()
{
    // The first error sticks and later output is discarded, so nothing is written after a gap.
    if (used_ > 0 && write_error_ == 0)
        write_error_ = write_fully(temporary_.file(), buffer_, used_);
    written_ += used_;
    used_ = 0;
}

void FileReplacement::write(const char* bytes, std::size_t count)
{
    while (count > 0) {
        // Never zero, because a full buffer is flushed at once; each round therefore makes
        // progress.
        std::size_t room = BUFFER_SIZE - used_;
        std::size_t part = count < room ? count : room;
        std::memcpy(buffer_ + used_, bytes, part);
        used_ += part;
        bytes += part;
        count -= part;
        if (used_ == BUFFER_SIZE)
            flush_buffer();
    }
}

FileReplacement::Outcome FileReplacement::commit()
{
    flush_buffer();
    Outcome outcome{write_error_, Step::write};
    // The reservation made the file as long as the widest contents could be.
    if (outcome.error == 0 && written_ < reserved_)
        outcome = {truncate_file(temporary_.file(), written_), Step::write};
    if (outcome.error == 0)
        outcome = {sync_file(temporary_.file()), Step::sync};
    if (outcome.error == 0)
        outcome = {temporary_.file().close(), Step::close};
    // Checked again just before the rename, since another file may have taken the name while the
    // contents were being written.
    if (outcome.error == 0 && !still_expected())
        outcome = {ESTALE, Step::changed};
    if (outcome.error == 0)
        outcome = {rename_over_in(*directory_, temporary_.name(), name_), Step::rename};
    if (outcome.error != 0) {
        abandon();
        return outcome;
    }
    // The new file now stands under the target name, so a failed directory sync is reported but
    // nothing is undone.
    temporary_.keep();
    return {sync_directory(*directory_), Step::sync_directory};
}

} // namespace qz
