#include "qzdata/replace_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qz {

namespace {

bool copy_text(char* to, std::size_t capacity, const char* from)
{
    int count = std::snprintf(to, capacity, "%s", from);
    return count >= 0 && static_cast<std::size_t>(count) < capacity;
}

} // namespace

FileReplacement::~FileReplacement() { abandon(); }

int FileReplacement::begin(const char* target, const char* temporary_name)
{
    abandon();
    used_ = 0;
    write_error_ = 0;

    struct stat status;
    if (::lstat(target, &status) != 0)
        return errno;
    if (S_ISLNK(status.st_mode)) {
        static_assert(PATH_CAPACITY >= PATH_MAX);
        if (::realpath(target, target_) == nullptr)
            return errno;
        if (::stat(target_, &status) != 0)
            return errno;
    } else if (!copy_text(target_, sizeof target_, target)) {
        return ENAMETOOLONG;
    }
    if (!S_ISREG(status.st_mode))
        return S_ISDIR(status.st_mode) ? EISDIR : ENODEV;
    if ((status.st_mode & 0222) == 0)
        return EACCES; // a read-only file is never replaced

    const char* slash = std::strrchr(target_, '/');
    if (slash == nullptr) {
        copy_text(directory_, sizeof directory_, ".");
        if (!copy_text(temporary_path_, sizeof temporary_path_, temporary_name))
            return ENAMETOOLONG;
    } else {
        std::size_t length = static_cast<std::size_t>(slash - target_);
        std::memcpy(directory_, target_, length);
        directory_[length == 0 ? 1 : length] = '\0';
        if (length == 0)
            directory_[0] = '/';
        int count = std::snprintf(temporary_path_, sizeof temporary_path_, "%.*s/%s",
                                  static_cast<int>(length), target_, temporary_name);
        if (count < 0 || static_cast<std::size_t>(count) >= sizeof temporary_path_)
            return ENAMETOOLONG;
    }

    // A temporary file left by a killed run is stale: it is replaced.
    if (::unlink(temporary_path_) != 0 && errno != ENOENT)
        return errno;
    int error = create_exclusive(temporary_path_, status.st_mode & 07777, temporary_);
    if (temporary_.is_open())
        pending_ = true;
    if (error != 0)
        return error;
    // Keep the owner too, so that the voting program can still write the
    // file after an operator ran this as root. Only root can give a file
    // away; for anyone else the file is theirs already.
    if (::fchown(temporary_.fd(), status.st_uid, status.st_gid) != 0 && errno != EPERM)
        return errno;
    return 0;
}

void FileReplacement::flush_buffer()
{
    if (used_ > 0 && write_error_ == 0)
        write_error_ = write_fully(temporary_, buffer_, used_);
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
        if (used_ == BUFFER_SIZE)
            flush_buffer();
    }
}

FileReplacement::Outcome FileReplacement::commit()
{
    flush_buffer();
    Outcome outcome{write_error_, Step::write};
    if (outcome.error == 0)
        outcome = {sync_file(temporary_), Step::sync};
    if (outcome.error == 0)
        outcome = {temporary_.close(), Step::close};
    if (outcome.error == 0)
        outcome = {::rename(temporary_path_, target_) == 0 ? 0 : errno, Step::rename};
    if (outcome.error != 0) {
        abandon();
        return outcome;
    }
    pending_ = false;
    return {sync_directory(directory_), Step::sync_directory};
}

void FileReplacement::abandon()
{
    if (temporary_.is_open())
        (void)temporary_.close();
    if (pending_) {
        ::unlink(temporary_path_);
        pending_ = false;
    }
}

} // namespace qz
