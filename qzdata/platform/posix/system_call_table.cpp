#include "system_call_table.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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

} // namespace qz::system_calls

namespace qz::posix {

// A failed open refuses access, a failed write or reservation finds the disk
// full, and every other failed call is an input/output error.
const SystemCallTable sys = {
    {"open", [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }, -1,
     EACCES},
    {"openat",
     [](int at, const char* path, int flags, mode_t mode) {
         return ::openat(at, path, flags, mode);
     },
     -1, EACCES},
    {"close", ::close, -1, EIO, true},
    {"read", ::read, -1, EIO},
    {"pread", ::pread, -1, EIO},
    {"write", ::write, -1, ENOSPC},
    {"pwrite", ::pwrite, -1, ENOSPC},
    {"fsync", ::fsync, -1, EIO},
    {"fstat", ::fstat, -1, EIO},
    {"fstatat", ::fstatat, -1, EIO},
    {"lstat", ::lstat, -1, EIO},
    {"stat", ::stat, -1, EIO},
    {"readlink", ::readlink, -1, EIO},
    {"realpath", ::realpath, nullptr, EIO},
    {"fchown", ::fchown, -1, EIO},
    {"fchmod", ::fchmod, -1, EIO},
    {"posix_fallocate", ::posix_fallocate, ENOSPC, ENOSPC},
    {"ftruncate", ::ftruncate, -1, EIO},
    {"ioctl", [](int fd, unsigned long request, int* flags) { return ::ioctl(fd, request, flags); },
     -1, EIO},
    {"unlink", ::unlink, -1, EIO},
    {"unlinkat", ::unlinkat, -1, EIO},
    {"renameat2", ::renameat2, -1, EIO},
    {"link", ::link, -1, EIO},
    {"rename", ::rename, -1, EIO},
    {"renameat", ::renameat, -1, EIO},
    {"flock", ::flock, -1, EIO},
    {"opendir", ::opendir, nullptr, EIO},
    {"readdir", ::readdir, nullptr, EIO},
    {"closedir", ::closedir, -1, EIO, true},
    // A failed look at the user runs as nobody, whom the link rules leave alone.
    {"geteuid", ::geteuid, static_cast<uid_t>(65534), EIO},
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
};

} // namespace qz::posix
