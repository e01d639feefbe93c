// Files and directories on POSIX: every name is looked up relative to a
// directory's descriptor (the *at calls), so a directory, once opened, keeps
// its names whatever becomes of the path that led there.

#include "error.hpp"
#include "system_call_table.hpp"

#include "qzdata/platform/system_handle.hpp"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qz {

using posix::error_from;
using posix::last_error;
using posix::retrying;
using posix::sys;

namespace {

int fd_of(const Handle& handle)
{
    return static_cast<int>(SystemHandle::value(handle));
}

// The current directory, for a Directory that is not given.
int fd_or_current(const Directory* directory)
{
    return directory == nullptr ? AT_FDCWD : fd_of(*directory);
}

EntryKind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::regular;
    if (S_ISDIR(mode))
        return EntryKind::directory;
    if (S_ISLNK(mode))
        return EntryKind::link;
    return EntryKind::other;
}

void fill_from_mode(EntryInfo& info, mode_t mode)
{
    info.identity.kind = kind_of(mode);
    info.bits = static_cast<std::uint32_t>(mode & 07777);
    info.read_only = info.identity.kind != EntryKind::link && (mode & 0222) == 0;
    info.owners_only_removal = S_ISDIR(mode) && (mode & S_ISVTX) != 0;
    info.owners_known = true;
}

// Where the system has no statx: the same from fstatat, without the marks.
Error describe_without_statx(int at, const char* name, int flags, EntryInfo& info)
{
    struct stat status;
    if (sys.fstatat(at, name, &status, flags) != 0)
        return last_error();
    info.identity.device = static_cast<std::uint64_t>(status.st_dev);
    info.identity.number = static_cast<std::uint64_t>(status.st_ino);
    info.links = static_cast<std::uint64_t>(status.st_nlink);
    info.size = static_cast<std::uint64_t>(status.st_size);
    info.owner = status.st_uid;
    info.group = status.st_gid;
    fill_from_mode(info, status.st_mode);
    return {};
}

// The access control list and the extended attributes are copied by the
// libraries made for it; the first error they hear of is the one reported.
struct CopyErrors {
    error_context context;
    int first_errno;
};

void note_copy_error(error_context* context, const char*, ...)
{
    auto* errors = reinterpret_cast<CopyErrors*>(context);
    if (errors->first_errno == 0)
        errors->first_errno = errno != 0 ? errno : EIO;
}

// The attributes a run can read and set: the user namespace for anyone, and
// for root also security.* and trusted.*, which other users may not set.
// Those the system's own table skips, or leaves to the access control list,
// are not copied here.
int copies_attribute(const char* name, error_context* context)
{
    if (attr_copy_check_permissions(name, context) == 0)
        return 0;
    if (std::strncmp(name, "user.", 5) == 0)
        return 1;
    return sys.geteuid() == 0 &&
           (std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0);
}

// An attribute that only root may set, and that the system's own table
// does not leave out of every copy.
bool root_only_attribute(const char* name)
{
    if (std::strncmp(name, "security.", 9) != 0 && std::strncmp(name, "trusted.", 8) != 0)
        return false;
    CopyErrors errors{{note_copy_error, nullptr, nullptr}, 0};
    return attr_copy_check_permissions(name, &errors.context) != 0;
}

// Whether `created` holds the attribute `name` with the value `model`
// holds; values too long to compare count as the same when their sizes are.
bool holds_same_attribute(const File& model, const File& created, const char* name)
{
    static char wanted[4096];
    static char held[sizeof wanted];
    const ssize_t size = sys.fgetxattr(fd_of(model), name, nullptr, 0);
    if (size < 0 || sys.fgetxattr(fd_of(created), name, nullptr, 0) != size)
        return false;
    if (static_cast<std::size_t>(size) > sizeof wanted)
        return true;
    return sys.fgetxattr(fd_of(model), name, wanted, sizeof wanted) == size &&
           sys.fgetxattr(fd_of(created), name, held, sizeof held) == size &&
           std::memcmp(wanted, held, static_cast<std::size_t>(size)) == 0;
}

Error copy_error(int result, const CopyErrors& errors)
{
    if (result == 0)
        return {};
    return error_from(errors.first_errno != 0 ? errors.first_errno : errno != 0 ? errno : EIO);
}

// What `name` of `at` holds; the descriptor itself for an empty name.
Error describe_entry(int at, const char* name, Follow follow, EntryInfo& info)
{
    info = {};
    int flags =
        (follow == Follow::no ? AT_SYMLINK_NOFOLLOW : 0) | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    struct statx status;
    if (sys.statx(at, name, flags, STATX_BASIC_STATS, &status) == 0) {
        info.identity.device = makedev(status.stx_dev_major, status.stx_dev_minor);
        info.identity.number = status.stx_ino;
        info.links = status.stx_nlink;
        info.size = status.stx_size;
        info.owner = status.stx_uid;
        info.group = status.stx_gid;
        fill_from_mode(info, status.stx_mode);
        info.immutable = (status.stx_attributes & status.stx_attributes_mask &
                          (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
        return {};
    }
    if (errno != ENOSYS)
        return last_error();
    return describe_without_statx(at, name, flags, info);
}

} // namespace

Error Handle::close()
{
    int fd = static_cast<int>(SystemHandle::release(*this));
    if (fd < 0)
        return {};
    // Linux releases the descriptor even when close reports EINTR, so it is
    // never retried.
    return sys.close(fd) == 0 ? Error() : last_error();
}

Error open_directory(const Directory* at, const char* path, Directory& opened)
{
    (void)opened.close();
    int fd = retrying([&] {
        return sys.openat(fd_or_current(at), path, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC,
                          0);
    });
    if (fd < 0)
        return last_error();
    SystemHandle::adopt(opened, fd);
    return {};
}

Error describe(const Directory& at, const char* name, Follow follow, EntryInfo& info)
{
    if (Error error = describe_entry(fd_of(at), name, follow, info))
        return error;
    // Whether this user may write it, as the system decides: permission bits,
    // access control lists, a read-only mount, an immutable mark.
    if (name[0] != '\0' &&
        (info.identity.kind == EntryKind::regular || info.identity.kind == EntryKind::directory)) {
        int wanted = info.identity.kind == EntryKind::directory ? W_OK | X_OK : W_OK;
        if (sys.faccessat(fd_of(at), name, wanted,
                          AT_EACCESS | (follow == Follow::no ? AT_SYMLINK_NOFOLLOW : 0)) != 0)
            info.write_access = last_error();
    }
    return {};
}

Error describe(const File& file, EntryInfo& info)
{
    return describe_entry(fd_of(file), "", Follow::no, info);
}

Error read_link(const Directory& directory, const char* name, char* target, std::size_t capacity)
{
    ssize_t length = sys.readlinkat(fd_of(directory), name, target, capacity);
    if (length < 0)
        return last_error();
    // The system cuts a target to the room given without a word; one that
    // leaves no room for the end of the text did not fit, and is not given
    // (the system keeps a target within PATH_MAX, which a Directory's path
    // holds).
    if (static_cast<std::size_t>(length) >= capacity)
        length = 0;
    target[length] = '\0';
    return {};
}

Error list_directory(const Directory& directory, void (*visit)(const char* name, void* context),
                     void* context)
{
    int fd = retrying(
        [&] { return sys.openat(fd_of(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    if (fd < 0)
        return last_error();
    DIR* listing = sys.fdopendir(fd);
    if (listing == nullptr) {
        Error error = last_error();
        sys.close(fd);
        return error;
    }
    errno = 0;
    while (const dirent* entry = sys.readdir(listing)) {
        visit(entry->d_name, context);
        errno = 0;
    }
    Error error = last_error(); // none at the end of the listing
    sys.closedir(listing);
    return error;
}

Error open_file(const Directory& directory, const char* name, Access access, File& file)
{
    (void)file.close();
    int flags = (access == Access::read ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK |
                O_CLOEXEC;
    int fd = retrying([&] { return sys.openat(fd_of(directory), name, flags, 0); });
    if (fd < 0)
        return last_error();
    SystemHandle::adopt(file, fd);
    return {};
}

Error create_file(const Directory& directory, const char* name, const File& model, File& created)
{
    (void)created.close();
    int fd = retrying([&] {
        return sys.openat(fd_of(directory), name,
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    });
    if (fd < 0)
        return last_error();
    SystemHandle::adopt(created, fd);
    EntryInfo like;
    if (Error error = describe(model, like))
        return error;
    // The owner first: a change of owner clears the set-id bits, which the
    // permission bits then set again.
    if (sys.fchown(fd, like.owner, like.group) != 0)
        return last_error();
    // The extended attributes while the file still has its owner's write
    // bit: a user who is not root sets user.* only on a file that the
    // permission bits let it write, and the old file's bits may not.
    CopyErrors errors{{note_copy_error, nullptr, nullptr}, 0};
    errno = 0;
    if (Error error = copy_error(
            sys.attr_copy_fd("", fd_of(model), "", fd, copies_attribute, &errors.context), errors))
        return error;
    // The creation mode passed through the umask; the bits are set exactly.
    if (sys.fchmod(fd, static_cast<mode_t>(like.bits & 07777)) != 0)
        return last_error();
    // The access control list (where the file system keeps none, or the
    // file has none beyond its bits, this sets nothing more).
    errno = 0;
    return copy_error(sys.perm_copy_fd("", fd_of(model), "", fd, &errors.context), errors);
}

Error attributes_left_out(const File& model, const File* created, char* names, std::size_t capacity)
{
    names[0] = '\0';
    if (sys.geteuid() == 0)
        return {};
    static char listed[64 * 1024]; // as long as a list of names can be
    const ssize_t length = sys.flistxattr(fd_of(model), listed, sizeof listed);
    if (length < 0)
        return errno == ENOTSUP ? Error() : last_error();
    // Room is kept for ", ..." after the last name that fits.
    constexpr std::size_t MARK = sizeof ", ...";
    std::size_t used = 0;
    for (const char* name = listed; name < listed + length; name += std::strlen(name) + 1) {
        if (!root_only_attribute(name) ||
            (created != nullptr && holds_same_attribute(model, *created, name)))
            continue;
        const char* separator = used > 0 ? ", " : "";
        if (used + std::strlen(separator) + std::strlen(name) + MARK > capacity) {
            if (used + MARK <= capacity)
                std::snprintf(names + used, capacity - used, "%s...", separator);
            break;
        }
        used += static_cast<std::size_t>(
            std::snprintf(names + used, capacity - used, "%s%s", separator, name));
    }
    return {};
}

Transfer read_at(const File& file, std::uint64_t offset, void* buffer, std::size_t count)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    Transfer done;
    while (done.count < count) {
        ssize_t got = retrying([&] {
            return sys.pread(fd_of(file), bytes + done.count, count - done.count,
                             static_cast<off_t>(offset + done.count));
        });
        if (got < 0) {
            done.error = last_error();
            break;
        }
        if (got == 0)
            break;
        done.count += static_cast<std::size_t>(got);
    }
    return done;
}

Transfer write_at(const File& file, std::uint64_t offset, const void* bytes, std::size_t count)
{
    const auto* next = static_cast<const unsigned char*>(bytes);
    Transfer done;
    int taking_nothing = 0;
    while (done.count < count) {
        ssize_t written = retrying([&] {
            return sys.pwrite(fd_of(file), next + done.count, count - done.count,
                              static_cast<off_t>(offset + done.count));
        });
        if (written < 0) {
            done.error = last_error();
            break;
        }
        // None taken is a short write like any other: the next one takes
        // more, or fails with the system's reason (ENOSPC, EFBIG). A system
        // that does neither, time after time, would hold the run for ever.
        taking_nothing = written == 0 ? taking_nothing + 1 : 0;
        if (taking_nothing == WRITES_TAKING_NOTHING) {
            done.stalled = true;
            break;
        }
        done.count += static_cast<std::size_t>(written);
    }
    return done;
}

Error resize(const File& file, std::uint64_t size, Space space)
{
    if (space == Space::cut)
        return retrying([&] { return sys.ftruncate(fd_of(file), static_cast<off_t>(size)); }) == 0
                   ? Error()
                   : last_error();
    if (size == 0)
        return {};
    return retrying(
               [&] { return sys.posix_fallocate(fd_of(file), 0, static_cast<off_t>(size)); }) == 0
               ? Error()
               : last_error();
}

Error sync(const File& file)
{
    return retrying([&] { return sys.fsync(fd_of(file)); }) == 0 ? Error() : last_error();
}

Error sync(const Directory& directory)
{
    return retrying([&] { return sys.fsync(fd_of(directory)); }) == 0 ? Error() : last_error();
}

Error remove_entry(const Directory& directory, const char* name)
{
    // Without AT_REMOVEDIR a directory put there meanwhile is not removed.
    return sys.unlinkat(fd_of(directory), name, 0) == 0 ? Error() : last_error();
}

// POSIX asks nothing of the entry itself to remove or rename it: the
// directory's write and search bits, its sticky bit and the marks decide,
// and the portable rules weigh each of them (describe tells them).
Error removal_access(const Directory&, const char*)
{
    return {};
}

Error rename_entry(const Directory& directory, const char* from, const char* to, Replace replace)
{
    const int at = fd_of(directory);
    if (replace == Replace::yes)
        return sys.renameat(at, from, at, to) == 0 ? Error() : last_error();

    if (sys.renameat2(at, from, at, to, RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return last_error();

    // The file system cannot rename without replacing: a hard link fails
    // when the new name exists, and the old name goes only once the new one
    // stands. Until the unlink both names hold the same file.
    if (sys.linkat(at, from, at, to, 0) == 0) {
        if (sys.unlinkat(at, from, 0) == 0)
            return {};
        // Undone, so that the file does not keep two names.
        Error error = last_error();
        (void)sys.unlinkat(at, to, 0);
        return error;
    }
    if (errno != EPERM && errno != ENOTSUP)
        return last_error();

    // No hard links either: look, then rename. The directory lock keeps
    // every other run of the tools out, so what was seen still holds.
    EntryInfo there;
    Error seen = describe(directory, to, Follow::no, there);
    if (seen && !seen.is(Error::Kind::not_found))
        return seen;
    bool claimed = false;
    if (!seen) {
        // Taken: a name made there anew would fail, and its error is the
        // system's word for it. Gone since the look, the new empty file is
        // this run's, and holds the name for the rename.
        int fd = retrying([&] {
            return sys.openat(
                at, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        });
        if (fd < 0)
            return last_error();
        sys.close(fd);
        claimed = true;
    }
    if (sys.renameat(at, from, at, to) == 0)
        return {};
    Error error = last_error();
    if (claimed)
        (void)sys.unlinkat(at, to, 0);
    return error;
}

Error link_entry(const Directory& directory, const char* from, const char* to)
{
    const int at = fd_of(directory);
    // Without AT_SYMLINK_FOLLOW a link there gets the second name itself.
    return sys.linkat(at, from, at, to, 0) == 0 ? Error() : last_error();
}

Error lock_directory(const Directory& directory, LockMode mode, File& lock, bool& held)
{
    (void)lock.close();
    held = false;
    // A descriptor of its own, so that the lock goes with `lock` alone.
    int fd = retrying(
        [&] { return sys.openat(fd_of(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    if (fd < 0)
        return last_error();
    const int operation = (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (retrying([&] { return sys.flock(fd, operation); }) != 0) {
        Error error = last_error();
        held = error.is(Error::Kind::busy);
        sys.close(fd);
        return error;
    }
    SystemHandle::adopt(lock, fd);
    return {};
}

Error free_space(const Directory& directory, FreeSpace& space)
{
    struct statvfs status;
    if (sys.fstatvfs(fd_of(directory), &status) != 0)
        return last_error();
    // Root may use the blocks and files kept back for it.
    const bool root = sys.geteuid() == 0;
    space.block = status.f_frsize > 0 ? static_cast<std::uint64_t>(status.f_frsize) : 1;
    space.bytes = static_cast<std::uint64_t>(root ? status.f_bfree : status.f_bavail) * space.block;
    // A file system that counts no files (f_files 0) limits them by space alone.
    space.entries = status.f_files == 0
                        ? UINT64_MAX
                        : static_cast<std::uint64_t>(root ? status.f_ffree : status.f_favail);
    return {};
}

} // namespace qz
