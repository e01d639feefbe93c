#include "qzdata/file_ops.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

namespace qz {

namespace {

bool has_no_write_bit(const struct stat& status) { return (status.st_mode & 0222) == 0; }

FileIdentity identity_from(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<unsigned>(status.st_mode & S_IFMT)};
}

int open_retrying(const char* name, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int open_at_retrying(int directory, const char* name, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::openat(directory, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A data file must be a regular file: a directory opens for reading on
// Linux and fails only at the first read, and a device or a pipe holds no
// data file either.
int require_regular(const struct stat& status, bool refuse_read_only)
{
    if (S_ISDIR(status.st_mode))
        return EISDIR;
    if (!S_ISREG(status.st_mode))
        return ENODEV;
    if (refuse_read_only && has_no_write_bit(status))
        return EACCES;
    return 0;
}

// What a name leads to, under the rules for root: every symbolic link on the
// way must belong to root or to the owner of the file at its end, and that
// file must have no other hard link.
struct LinkWalk {
    FileIdentity identity; // of the file at the end
    bool through_link = false;
};

constexpr int MAX_LINKS_FOLLOWED = 40;

int walk_links_as_root(const char* name, LinkWalk& walk)
{
    char path[PATH_MAX];
    if (std::snprintf(path, sizeof path, "%s", name) >= static_cast<int>(sizeof path))
        return ENAMETOOLONG;
    unsigned link_owners[MAX_LINKS_FOLLOWED];
    int links = 0;
    struct stat status;
    for (;;) {
        if (::lstat(path, &status) != 0)
            return errno;
        if (!S_ISLNK(status.st_mode))
            break;
        if (links == MAX_LINKS_FOLLOWED)
            return ELOOP;
        link_owners[links++] = status.st_uid;
        char target[PATH_MAX];
        ssize_t length = ::readlink(path, target, sizeof target - 1);
        if (length < 0)
            return errno;
        target[length] = '\0';
        if (target[0] == '/') {
            std::memcpy(path, target, static_cast<std::size_t>(length) + 1);
        } else {
            // Relative to the directory that holds the link.
            const char* slash = std::strrchr(path, '/');
            int kept = slash == nullptr ? 0 : static_cast<int>(slash - path) + 1;
            char joined[PATH_MAX];
            if (std::snprintf(joined, sizeof joined, "%.*s%s", kept, path, target) >=
                static_cast<int>(sizeof joined))
                return ENAMETOOLONG;
            std::memcpy(path, joined, sizeof joined);
        }
    }
    for (int i = 0; i < links; ++i)
        if (link_owners[i] != 0 && link_owners[i] != status.st_uid)
            return ELOOP;
    if (S_ISREG(status.st_mode) && status.st_nlink > 1)
        return EMLINK;
    walk.identity = identity_from(status);
    walk.through_link = links > 0;
    return 0;
}

int open_checked(const char* name, int flags, bool refuse_read_only, File& file)
{
    const bool root = running_as_root();
    LinkWalk walk;
    if (root) {
        int error = walk_links_as_root(name, walk);
        if (error != 0)
            return error;
        // A name that was no link must not become one before the open.
        if (!walk.through_link)
            flags |= O_NOFOLLOW;
    }
    int fd = open_retrying(name, flags | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat status;
    int error = ::fstat(fd, &status) != 0 ? errno : require_regular(status, refuse_read_only);
    // The file opened must be the one whose links were checked.
    if (error == 0 && root && (identity_from(status) != walk.identity || status.st_nlink > 1))
        error = status.st_nlink > 1 ? EMLINK : ELOOP;
    if (error != 0) {
        ::close(fd);
        return error;
    }
    file.adopt(fd);
    return 0;
}

int sync_descriptor(int fd)
{
    int result;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

int stat_in(const Directory& directory, const char* name, struct stat& status)
{
    return ::fstatat(directory.fd(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

} // namespace

bool running_as_root() { return ::geteuid() == 0; }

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

Directory::~Directory() { close(); }

int Directory::open(const char* path)
{
    close();
    fd_ = open_retrying(path, O_RDONLY | O_DIRECTORY);
    return fd_ >= 0 ? 0 : errno;
}

void Directory::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int open_for_reading(const char* name, File& file)
{
    return open_checked(name, O_RDONLY, false, file);
}

int open_for_update(const char* name, File& file)
{
    return open_checked(name, O_RDWR, true, file);
}

int check_links(const char* name)
{
    if (!running_as_root()) {
        struct stat status;
        return ::lstat(name, &status) == 0 ? 0 : errno;
    }
    LinkWalk walk;
    return walk_links_as_root(name, walk);
}

int resolve_in_directory(const char* name, Directory& directory,
                         char (&name_in_directory)[NAME_CAPACITY])
{
    if (running_as_root()) {
        LinkWalk walk;
        int error = walk_links_as_root(name, walk);
        if (error != 0)
            return error;
    }
    struct stat status;
    if (::lstat(name, &status) != 0)
        return errno;
    char resolved[PATH_MAX];
    const char* path = name;
    if (S_ISLNK(status.st_mode)) {
        if (::realpath(name, resolved) == nullptr)
            return errno;
        path = resolved;
    }
    const char* slash = std::strrchr(path, '/');
    const char* base = slash == nullptr ? path : slash + 1;
    if (std::snprintf(name_in_directory, NAME_CAPACITY, "%s", base) >=
        static_cast<int>(NAME_CAPACITY))
        return ENAMETOOLONG;
    if (slash == nullptr)
        return directory.open(".");
    char parent[PATH_MAX];
    std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    std::memcpy(parent, path, length);
    parent[length] = '\0';
    return directory.open(parent);
}

int open_in_for_reading(const Directory& directory, const char* name, File& file)
{
    int fd = open_at_retrying(directory.fd(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat status;
    int error = ::fstat(fd, &status) != 0 ? errno : require_regular(status, false);
    if (error != 0) {
        ::close(fd);
        return error;
    }
    file.adopt(fd);
    return 0;
}

int create_exclusive_in(const Directory& directory, const char* name,
                        const FileAttributes& attributes, File& file)
{
    int fd = open_at_retrying(directory.fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    file.adopt(fd);
    // Root can give the file to the old one's owner, so that the voting
    // program can still write it; anyone else keeps it and at most sets the
    // group. The bits come last: a change of owner clears set-id bits.
    if (::fchown(fd, attributes.owner, attributes.group) != 0) {
        if (errno != EPERM)
            return errno;
        if (::fchown(fd, static_cast<uid_t>(-1), attributes.group) != 0 && errno != EPERM)
            return errno;
    }
    // The creation mode passes through the umask; the requested bits are set exactly.
    if (::fchmod(fd, static_cast<mode_t>(attributes.mode & 07777)) != 0)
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

int sync_file(const File& file) { return sync_descriptor(file.fd()); }

int file_size(const File& file, std::uint64_t& size)
{
    struct stat status;
    if (::fstat(file.fd(), &status) != 0)
        return errno;
    size = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

int attributes_of(const File& file, FileAttributes& attributes)
{
    struct stat status;
    if (::fstat(file.fd(), &status) != 0)
        return errno;
    attributes = {status.st_mode & 07777u, status.st_uid, status.st_gid};
    return 0;
}

int identity_of(const File& file, FileIdentity& identity)
{
    struct stat status;
    if (::fstat(file.fd(), &status) != 0)
        return errno;
    identity = identity_from(status);
    return 0;
}

int hard_links_in(const Directory& directory, const char* name, unsigned& links)
{
    struct stat status;
    int error = stat_in(directory, name, status);
    if (error == 0)
        links = static_cast<unsigned>(status.st_nlink);
    return error;
}

int identity_in(const Directory& directory, const char* name, FileIdentity& identity)
{
    struct stat status;
    int error = stat_in(directory, name, status);
    if (error == 0)
        identity = identity_from(status);
    return error;
}

int reserve_space(const File& file, std::uint64_t size)
{
    if (size == 0)
        return 0;
    int error;
    do
        error = ::posix_fallocate(file.fd(), 0, static_cast<off_t>(size));
    while (error == EINTR);
    return error;
}

int truncate_file(const File& file, std::uint64_t size)
{
    int result;
    do
        result = ::ftruncate(file.fd(), static_cast<off_t>(size));
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

namespace {

bool has_immutable_flag(int fd)
{
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    int flags = 0;
    // Not every file system keeps these flags; one that does not has none set.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
#else
    (void)fd;
    return false;
#endif
}

} // namespace

bool is_immutable(const File& file) { return has_immutable_flag(file.fd()); }
bool is_immutable(const Directory& directory) { return has_immutable_flag(directory.fd()); }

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

bool is_read_only_in(const Directory& directory, const char* name)
{
    struct stat status;
    return stat_in(directory, name, status) == 0 && !S_ISLNK(status.st_mode) &&
           has_no_write_bit(status);
}

namespace {

int deletable(const struct stat& status)
{
    if (S_ISDIR(status.st_mode))
        return EISDIR;
    if (!S_ISLNK(status.st_mode) && has_no_write_bit(status))
        return EACCES;
    return 0;
}

} // namespace

int delete_file(const char* name)
{
    struct stat status;
    if (::lstat(name, &status) != 0)
        return errno;
    int error = deletable(status);
    if (error != 0)
        return error;
    return ::unlink(name) == 0 ? 0 : errno;
}

int delete_in(const Directory& directory, const char* name)
{
    struct stat status;
    int error = stat_in(directory, name, status);
    if (error == 0)
        error = deletable(status);
    if (error != 0)
        return error;
    // Without AT_REMOVEDIR a directory put there meanwhile is not removed.
    return ::unlinkat(directory.fd(), name, 0) == 0 ? 0 : errno;
}

int unlink_in(const Directory& directory, const char* name)
{
    return ::unlinkat(directory.fd(), name, 0) == 0 ? 0 : errno;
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
    if (::link(from, to) == 0) {
        if (::unlink(from) == 0)
            return 0;
        // Undone, so that the file does not keep two names.
        int error = errno;
        (void)::unlink(to);
        return error;
    }
    if (errno != EPERM && errno != ENOTSUP)
        return errno;

    // No hard links either: check, then rename. The directory lock keeps
    // every other run of the tools out, so the check still holds at the rename.
    if (entry_exists(to))
        return EEXIST;
    return ::rename(from, to) == 0 ? 0 : errno;
}

int rename_over_in(const Directory& directory, const char* from, const char* to)
{
    return ::renameat(directory.fd(), from, directory.fd(), to) == 0 ? 0 : errno;
}

int sync_directory(const char* path)
{
    int fd = open_retrying(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return errno;
    int error = sync_descriptor(fd);
    ::close(fd);
    return error;
}

int sync_directory(const Directory& directory) { return sync_descriptor(directory.fd()); }

} // namespace qz
