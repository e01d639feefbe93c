#include "qzdata/file_ops.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz {

namespace {

bool has_no_write_bit(const struct stat& status) { return (status.st_mode & 0222) == 0; }

int open_retrying(const char* name, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A data file must be a regular file: a directory opens for reading on
// Linux and fails only at the first read, and a device or a pipe holds no
// data file either.
int require_regular(int fd, bool refuse_read_only)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return errno;
    if (S_ISDIR(status.st_mode))
        return EISDIR;
    if (!S_ISREG(status.st_mode))
        return ENODEV;
    if (refuse_read_only && has_no_write_bit(status))
        return EACCES;
    return 0;
}

int open_checked(const char* name, int flags, bool refuse_read_only, File& file)
{
    int fd = open_retrying(name, flags | O_NONBLOCK);
    if (fd < 0)
        return errno;
    int error = require_regular(fd, refuse_read_only);
    if (error != 0) {
        ::close(fd);
        return error;
    }
    file.adopt(fd);
    return 0;
}

} // namespace

File::~File()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int File::close()
{
    int fd = fd_;
    fd_ = -1;
    if (fd < 0)
        return 0;
    // Linux releases the descriptor even when close reports EINTR, so it is
    // never retried.
    return ::close(fd) == 0 ? 0 : errno;
}

int open_for_reading(const char* name, File& file)
{
    return open_checked(name, O_RDONLY, false, file);
}

int open_for_update(const char* name, File& file)
{
    return open_checked(name, O_RDWR, true, file);
}

int create_exclusive(const char* name, unsigned mode, File& file)
{
    int fd = open_retrying(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    file.adopt(fd);
    // The creation mode passes through the umask; the requested bits are set exactly.
    if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0)
        return errno;
    return 0;
}

ReadResult read_fully(const File& file, void* buffer, std::size_t count)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::read(file.fd(), bytes + done, count - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {done, errno};
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return {done, 0};
}

ReadResult read_fully_at(const File& file, std::uint64_t offset, void* buffer, std::size_t count)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(file.fd(), bytes + done, count - done,
                              static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {done, errno};
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return {done, 0};
}

int write_fully(const File& file, const void* bytes, std::size_t count)
{
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        ssize_t written = ::write(file.fd(), next, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return ENOSPC;
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

int write_fully_at(const File& file, std::uint64_t offset, const void* bytes, std::size_t count)
{
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        ssize_t written = ::pwrite(file.fd(), next, count, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return ENOSPC;
        next += written;
        offset += static_cast<std::uint64_t>(written);
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

int sync_file(const File& file)
{
    int result;
    do
        result = ::fsync(file.fd());
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

int file_size(const File& file, std::uint64_t& size)
{
    struct stat status;
    if (::fstat(file.fd(), &status) != 0)
        return errno;
    size = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

int permission_bits(const File& file, unsigned& mode)
{
    struct stat status;
    if (::fstat(file.fd(), &status) != 0)
        return errno;
    mode = status.st_mode & 07777;
    return 0;
}

bool entry_exists(const char* name)
{
    struct stat status;
    return ::lstat(name, &status) == 0;
}

bool is_read_only(const char* name)
{
    struct stat status;
    return ::stat(name, &status) == 0 && has_no_write_bit(status);
}

int delete_file(const char* name)
{
    struct stat status;
    if (::lstat(name, &status) != 0)
        return errno;
    if (!S_ISLNK(status.st_mode) && has_no_write_bit(status))
        return EACCES;
    return ::unlink(name) == 0 ? 0 : errno;
}

int rename_no_replace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;

    // The file system cannot rename without replacing: a hard link fails
    // when the new name exists, and the old name goes only once the new one
    // stands. Until the unlink both names hold the same file.
    if (::link(from, to) == 0)
        return ::unlink(from) == 0 ? 0 : errno;
    if (errno != EPERM && errno != ENOTSUP)
        return errno;

    // No hard links either: check, then rename. Nothing else renames data
    // files while the programs run, so the check still holds at the rename.
    if (entry_exists(to))
        return EEXIST;
    return ::rename(from, to) == 0 ? 0 : errno;
}

int sync_directory(const char* path)
{
    int fd = open_retrying(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return errno;
    int result;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace qz
