// Files and directories on POSIX.

#include "error.hpp"
#include "system_call_table.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

namespace qz {

using posix::error_from;
using posix::last_error;
using posix::sys;

namespace {

int fd_of(const File& file)
{
    return static_cast<int>(file.handle());
}
int fd_of(const Directory& directory)
{
    return static_cast<int>(directory.handle());
}

bool has_no_write_bit(const struct stat& status)
{
    return (status.st_mode & 0222) == 0;
}

FileIdentity identity_from(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<unsigned>(status.st_mode & S_IFMT)};
}

int open_retrying(const char* name, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = sys.open(name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int open_at_retrying(int directory, const char* name, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = sys.openat(directory, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

Error sync_descriptor(int fd)
{
    int result;
    do
        result = sys.fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0 ? Error() : last_error();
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

// What a name leads to, under the rules for a privileged run: every
// symbolic link on the way must belong to root or to the owner of the file
// at its end, and that file must have no other hard link.
struct LinkWalk {
    FileIdentity identity; // of the file at the end
    bool through_link = false;
};

constexpr int MAX_LINKS_FOLLOWED = 40;

// The rules' own refusals, kept apart from the errno values of the system
// (whose ELOOP is a loop of links, not a refusal).
constexpr int REFUSED_LINK = -1;
constexpr int REFUSED_HARD_LINKS = -2;

Error walk_error(int error)
{
    if (error == REFUSED_LINK)
        return {Error::Kind::untrusted_link, ELOOP};
    if (error == REFUSED_HARD_LINKS)
        return {Error::Kind::several_links, EMLINK};
    return error_from(error);
}

int walk_links_as_root(const char* name, LinkWalk& walk)
{
    char path[PATH_MAX];
    if (std::snprintf(path, sizeof path, "%s", name) >= static_cast<int>(sizeof path))
        return ENAMETOOLONG;
    unsigned link_owners[MAX_LINKS_FOLLOWED];
    int links = 0;
    struct stat status;
    for (;;) {
        if (sys.lstat(path, &status) != 0)
            return errno;
        if (!S_ISLNK(status.st_mode))
            break;
        if (links == MAX_LINKS_FOLLOWED)
            return ELOOP;
        link_owners[links++] = status.st_uid;
        char target[PATH_MAX];
        ssize_t length = sys.readlink(path, target, sizeof target - 1);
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
            return REFUSED_LINK;
    if (S_ISREG(status.st_mode) && status.st_nlink > 1)
        return REFUSED_HARD_LINKS;
    walk.identity = identity_from(status);
    walk.through_link = links > 0;
    return 0;
}

// After the open of a name whose links were walked: the file must be the one
// the walk ended at, with no other hard link (the name may have been swapped
// for another link between the two).
int same_as_walked(const struct stat& status, const LinkWalk& walk)
{
    if (status.st_nlink > 1)
        return REFUSED_HARD_LINKS;
    return identity_from(status) == walk.identity ? 0 : REFUSED_LINK;
}

// Opens `name` (of the directory `at`) and checks what was opened.
Error open_and_check(int at, const char* name, int flags, bool refuse_read_only,
                     const LinkWalk* walk, File& file)
{
    int fd = open_at_retrying(at, name, flags | O_NONBLOCK);
    if (fd < 0) {
        // A name that the walk found no link has become one.
        if (errno == ELOOP && walk != nullptr && (flags & O_NOFOLLOW) != 0)
            return walk_error(REFUSED_LINK);
        return last_error();
    }
    struct stat status;
    int error = sys.fstat(fd, &status) != 0 ? errno : require_regular(status, refuse_read_only);
    if (error == 0 && walk != nullptr)
        error = same_as_walked(status, *walk);
    if (error != 0) {
        sys.close(fd);
        return walk_error(error);
    }
    file.adopt(fd);
    return {};
}

Error open_checked(const char* name, int flags, bool refuse_read_only, File& file)
{
    if (!running_privileged())
        return open_and_check(AT_FDCWD, name, flags, refuse_read_only, nullptr, file);
    LinkWalk walk;
    int error = walk_links_as_root(name, walk);
    if (error != 0)
        return walk_error(error);
    // A name that was no link must not become one before the open.
    if (!walk.through_link)
        flags |= O_NOFOLLOW;
    return open_and_check(AT_FDCWD, name, flags, refuse_read_only, &walk, file);
}

int stat_in(const Directory& directory, const char* name, struct stat& status)
{
    return sys.fstatat(fd_of(directory), name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int deletable(const struct stat& status)
{
    if (S_ISDIR(status.st_mode))
        return EISDIR;
    if (!S_ISLNK(status.st_mode) && has_no_write_bit(status))
        return EACCES;
    return 0;
}

bool has_immutable_flag(int fd)
{
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    int flags = 0;
    // Not every file system keeps these flags; one that does not has none set.
    if (sys.ioctl_flags(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
#else
    (void)fd;
    return false;
#endif
}

} // namespace

bool running_privileged()
{
    return sys.geteuid() == 0;
}

Error File::close()
{
    int fd = fd_of(*this);
    handle_ = CLOSED;
    if (fd < 0)
        return {};
    // Linux releases the descriptor even when close reports EINTR, so it is
    // never retried.
    return sys.close(fd) == 0 ? Error() : last_error();
}

Directory::~Directory()
{
    close();
}

Error Directory::open(const char* path)
{
    close();
    if (std::snprintf(path_, sizeof path_, "%s", path) >= static_cast<int>(sizeof path_))
        return error_from(ENAMETOOLONG);
    int fd = open_retrying(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return last_error();
    handle_ = fd;
    return {};
}

void Directory::close()
{
    (void)lock_file_.close();
    if (is_open())
        sys.close(fd_of(*this));
    handle_ = File::CLOSED;
}

Error open_for_reading(const char* name, File& file)
{
    return open_checked(name, O_RDONLY, false, file);
}

Error open_for_update(const char* name, File& file)
{
    return open_checked(name, O_RDWR, true, file);
}

Error check_links(const char* name)
{
    if (!running_privileged()) {
        struct stat status;
        return sys.lstat(name, &status) == 0 ? Error() : last_error();
    }
    LinkWalk walk;
    return walk_error(walk_links_as_root(name, walk));
}

Error open_resolved_for_reading(const char* name, Directory& directory,
                                char (&name_in_directory)[NAME_CAPACITY], File& file)
{
    const bool privileged = running_privileged();
    LinkWalk walk;
    if (privileged) {
        int error = walk_links_as_root(name, walk);
        if (error != 0)
            return walk_error(error);
    }
    struct stat status;
    if (sys.lstat(name, &status) != 0)
        return last_error();
    char resolved[PATH_MAX];
    const char* path = name;
    if (S_ISLNK(status.st_mode)) {
        if (sys.realpath(name, resolved) == nullptr)
            return last_error();
        path = resolved;
    }
    const char* slash = std::strrchr(path, '/');
    const char* base = slash == nullptr ? path : slash + 1;
    if (std::snprintf(name_in_directory, NAME_CAPACITY, "%s", base) >=
        static_cast<int>(NAME_CAPACITY))
        return error_from(ENAMETOOLONG);
    Error error;
    if (slash == nullptr) {
        error = directory.open(".");
    } else {
        char parent[PATH_MAX];
        std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        std::memcpy(parent, path, length);
        parent[length] = '\0';
        error = directory.open(parent);
    }
    if (error)
        return error;
    // The file at the end, which must be the one the walk checked: the name
    // may have been swapped for another link after it.
    error = open_and_check(fd_of(directory), name_in_directory, O_RDONLY | O_NOFOLLOW, false,
                           privileged ? &walk : nullptr, file);
    // A link where the lookup found the file: swapped in since the walk.
    if (privileged && error.is(Error::Kind::other) && error.code() == ELOOP)
        return walk_error(REFUSED_LINK);
    return error;
}

Error open_in_for_reading(const Directory& directory, const char* name, File& file)
{
    int fd = open_at_retrying(fd_of(directory), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ELOOP ? error_from(ESTALE) : last_error();
    struct stat status;
    int error = sys.fstat(fd, &status) != 0 ? errno : require_regular(status, false);
    if (error != 0) {
        sys.close(fd);
        return error_from(error);
    }
    file.adopt(fd);
    return {};
}

Error create_exclusive_in(const Directory& directory, const char* name,
                          const FileAttributes& attributes, File& file)
{
    int fd =
        open_at_retrying(fd_of(directory), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        return last_error();
    file.adopt(fd);
    // Root can give the file to the old one's owner, so that the voting
    // program can still write it; anyone else keeps it and at most sets the
    // group. The bits come last: a change of owner clears set-id bits.
    if (sys.fchown(fd, attributes.owner, attributes.group) != 0) {
        if (errno != EPERM)
            return last_error();
        if (sys.fchown(fd, static_cast<uid_t>(-1), attributes.group) != 0 && errno != EPERM)
            return last_error();
    }
    // The creation mode passes through the umask; the requested bits are set exactly.
    if (sys.fchmod(fd, static_cast<mode_t>(attributes.bits & 07777)) != 0)
        return last_error();
    return {};
}

// The transfers loop over short counts and are tried again when a signal
// interrupts them.
ReadResult read_fully_from(const File& file, const std::uint64_t* offset, void* buffer,
                           std::size_t count)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = offset == nullptr ? sys.read(fd_of(file), bytes + done, count - done)
                                        : sys.pread(fd_of(file), bytes + done, count - done,
                                                    static_cast<off_t>(*offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {done, last_error()};
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return {done, {}};
}

Error write_fully_from(const File& file, const std::uint64_t* offset, const void* bytes,
                       std::size_t count)
{
    const auto* next = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        ssize_t written = offset == nullptr ? sys.write(fd_of(file), next + done, count - done)
                                            : sys.pwrite(fd_of(file), next + done, count - done,
                                                         static_cast<off_t>(*offset + done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        if (written == 0)
            return error_from(ENOSPC);
        done += static_cast<std::size_t>(written);
    }
    return {};
}

Error sync_file(const File& file)
{
    return sync_descriptor(fd_of(file));
}

Error file_size(const File& file, std::uint64_t& size)
{
    struct stat status;
    if (sys.fstat(fd_of(file), &status) != 0)
        return last_error();
    size = static_cast<std::uint64_t>(status.st_size);
    return {};
}

Error attributes_of(const File& file, FileAttributes& attributes)
{
    struct stat status;
    if (sys.fstat(fd_of(file), &status) != 0)
        return last_error();
    attributes = {status.st_mode & 07777u, status.st_uid, status.st_gid, has_no_write_bit(status)};
    return {};
}

Error identity_of(const File& file, FileIdentity& identity)
{
    struct stat status;
    if (sys.fstat(fd_of(file), &status) != 0)
        return last_error();
    identity = identity_from(status);
    return {};
}

Error reserve_space(const File& file, std::uint64_t size)
{
    if (size == 0)
        return {};
    int error;
    do
        error = sys.posix_fallocate(fd_of(file), 0, static_cast<off_t>(size));
    while (error == EINTR);
    return error_from(error);
}

Error truncate_file(const File& file, std::uint64_t size)
{
    int result;
    do
        result = sys.ftruncate(fd_of(file), static_cast<off_t>(size));
    while (result != 0 && errno == EINTR);
    return result == 0 ? Error() : last_error();
}

bool is_immutable(const File& file)
{
    return has_immutable_flag(fd_of(file));
}
bool is_immutable(const Directory& directory)
{
    return has_immutable_flag(fd_of(directory));
}

bool entry_exists_exactly(const char* name)
{
    struct stat status;
    return sys.lstat(name, &status) == 0;
}

bool list_directory(void (*visit)(const char* name, void* context), void* context)
{
    DIR* directory = sys.opendir(".");
    if (directory == nullptr)
        return false;
    while (const dirent* entry = sys.readdir(directory))
        visit(entry->d_name, context);
    sys.closedir(directory);
    return true;
}

bool is_read_only(const char* name)
{
    struct stat status;
    return sys.stat(name, &status) == 0 && has_no_write_bit(status);
}

bool is_read_only_in(const Directory& directory, const char* name)
{
    struct stat status;
    return stat_in(directory, name, status) == 0 && !S_ISLNK(status.st_mode) &&
           has_no_write_bit(status);
}

Error identity_in(const Directory& directory, const char* name, FileIdentity& identity)
{
    struct stat status;
    int error = stat_in(directory, name, status);
    if (error == 0)
        identity = identity_from(status);
    return error_from(error);
}

Error hard_links_in(const Directory& directory, const char* name, unsigned& links)
{
    struct stat status;
    int error = stat_in(directory, name, status);
    if (error == 0)
        links = static_cast<unsigned>(status.st_nlink);
    return error_from(error);
}

Error delete_file(const char* name)
{
    struct stat status;
    if (sys.lstat(name, &status) != 0)
        return last_error();
    int error = deletable(status);
    if (error != 0)
        return error_from(error);
    return sys.unlink(name) == 0 ? Error() : last_error();
}

Error delete_in(const Directory& directory, const char* name)
{
    struct stat status;
    int error = stat_in(directory, name, status);
    if (error == 0)
        error = deletable(status);
    if (error != 0)
        return error_from(error);
    return unlink_in(directory, name);
}

Error unlink_in(const Directory& directory, const char* name)
{
    // Without AT_REMOVEDIR a directory put there meanwhile is not removed.
    return sys.unlinkat(fd_of(directory), name, 0) == 0 ? Error() : last_error();
}

Error rename_no_replace(const char* from, const char* to)
{
    if (sys.renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return last_error();

    // The file system cannot rename without replacing: a hard link fails
    // when the new name exists, and the old name goes only once the new one
    // stands. Until the unlink both names hold the same file.
    if (sys.link(from, to) == 0) {
        if (sys.unlink(from) == 0)
            return {};
        // Undone, so that the file does not keep two names.
        Error error = last_error();
        (void)sys.unlink(to);
        return error;
    }
    if (errno != EPERM && errno != ENOTSUP)
        return last_error();

    // No hard links either: check, then rename. The directory lock keeps
    // every other run of the tools out, so the check still holds at the rename.
    if (entry_exists_exactly(to))
        return error_from(EEXIST);
    return sys.rename(from, to) == 0 ? Error() : last_error();
}

Error rename_over_in(const Directory& directory, const char* from, const char* to)
{
    return sys.renameat(fd_of(directory), from, fd_of(directory), to) == 0 ? Error() : last_error();
}

Error sync_directory(const char* path)
{
    int fd = open_retrying(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return last_error();
    Error error = sync_descriptor(fd);
    sys.close(fd);
    return error;
}

Error sync_directory(const Directory& directory)
{
    return sync_descriptor(fd_of(directory));
}

Error lock_directory(Directory& directory, LockMode mode)
{
    int operation = (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int result;
    do
        result = sys.flock(fd_of(directory), operation);
    while (result != 0 && errno == EINTR);
    return result == 0 ? Error() : last_error();
}

} // namespace qz
