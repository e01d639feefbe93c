#include "system_call_table.hpp"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <langinfo.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qz::system_calls {

void set_failure(long error)
{
    errno = static_cast<int>(error);
}

long interruption()
{
    return EINTR;
}

long unsupported()
{
    return EOPNOTSUPP;
}

} // namespace qz::system_calls

namespace qz::posix {

// A failed open refuses access, a failed write or reservation finds the disk
// full, and every other failed call is an input/output error.
const SystemCallTable sys = {
    {"openat",
     [](int at, const char* path, int flags, mode_t mode) {
         return ::openat(at, path, flags, mode);
     },
     -1, EACCES},
    {"close", ::close, -1, EIO, true},
    {"pread", ::pread, -1, EIO},
    {"pwrite", ::pwrite, -1, ENOSPC, false, true, 0},
    {"fsync", ::fsync, -1, EIO},
    {"statx", ::statx, -1, EIO},
    {"fstatat", ::fstatat, -1, EIO},
    {"faccessat", ::faccessat, -1, EIO},
    {"readlinkat", ::readlinkat, -1, EIO},
    {"fcntl", [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }, -1, EMFILE},
    {"lseek", ::lseek, static_cast<off_t>(-1), EIO},
    {"fdopendir", ::fdopendir, nullptr, EIO},
    {"readdir", ::readdir, nullptr, EIO},
    {"closedir", ::closedir, -1, EIO, true},
    {"fchown", ::fchown, -1, EIO},
    {"fchmod", ::fchmod, -1, EIO},
    {"perm_copy_fd", ::perm_copy_fd, -1, EIO},
    {"attr_copy_fd", ::attr_copy_fd, -1, EIO},
    {"flistxattr", ::flistxattr, -1, EIO},
    {"fgetxattr", ::fgetxattr, -1, EIO},
    // posix_fallocate returns its error; here it sets errno as the others do.
    {"posix_fallocate",
     [](int fd, off_t offset, off_t length) {
         int error = ::posix_fallocate(fd, offset, length);
         errno = error;
         return error == 0 ? 0 : -1;
     },
     -1, ENOSPC},
    {"ftruncate", ::ftruncate, -1, EIO},
    {"unlinkat", ::unlinkat, -1, EIO},
    {"renameat2", ::renameat2, -1, EIO},
    {"linkat", ::linkat, -1, EIO},
    {"renameat", ::renameat, -1, EIO},
    {"flock", ::flock, -1, EIO},
    {"fstatvfs", ::fstatvfs, -1, EIO},
    {"open", [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }, -1,
     EACCES},
    {"write", ::write, -1, ENOSPC, false, true, 0},
    {"read", ::read, -1, EIO},
    // A failed look at the user runs as nobody, whom no rule favours.
    {"geteuid", ::geteuid, static_cast<uid_t>(65534), EIO},
    {"getegid", ::getegid, static_cast<gid_t>(65534), EIO},
    {"getgroups", ::getgroups, -1, EIO},
    {"getpwuid_r", ::getpwuid_r, EIO, EIO},
    {"getgrgid_r", ::getgrgid_r, EIO, EIO},
    // A failed look at another user's groups finds none.
    {"getgrouplist", ::getgrouplist, -1, EIO},
    {"fcntl", [](int fd) { return ::fcntl(fd, F_GETFD); }, -1, EIO},
    {"dup2", ::dup2, -1, EIO},
    {"sigaction", ::sigaction, -1, EIO},
    {"sigprocmask", ::sigprocmask, -1, EIO},
    {"raise", ::raise, -1, EIO},
    {"isatty", ::isatty, 0, ENOTTY},
    {"tcgetattr", ::tcgetattr, -1, EIO},
    {"tcsetattr", ::tcsetattr, -1, EIO},
    {"tcflush", ::tcflush, -1, EIO},
    {"tcgetpgrp", ::tcgetpgrp, static_cast<pid_t>(-1), EIO},
    {"getpgrp", ::getpgrp, static_cast<pid_t>(-1), EIO},
    // A locale that cannot be set, or asked, is taken for plain ASCII.
    {"setlocale", ::setlocale, nullptr, EIO},
    {"nl_langinfo", ::nl_langinfo, nullptr, EIO},
};

} // namespace qz::posix
