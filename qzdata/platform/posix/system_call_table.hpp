#pragma once

// The POSIX functions that the platform layer calls, each once here. Every
// use in posix/ goes through `sys`, so that a test hook can fail any of them.

#include "../system_call_entry.hpp"

#include <dirent.h>
#include <grp.h>
#include <langinfo.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <termios.h>

struct error_context;

namespace qz::posix {

using system_calls::Entry;

struct SystemCallTable {
    // Files and directories.
    Entry<int(int, const char*, int, mode_t)> openat;
    Entry<int(int)> close;
    Entry<ssize_t(int, void*, size_t, off_t)> pread;
    Entry<ssize_t(int, const void*, size_t, off_t)> pwrite;
    Entry<int(int)> fsync;
    Entry<int(int, const char*, int, unsigned, struct statx*)> statx;
    Entry<int(int, const char*, struct stat*, int)> fstatat; // where there is no statx
    Entry<int(int, const char*, int, int)> faccessat;
    Entry<ssize_t(int, const char*, char*, size_t)> readlinkat;
    Entry<int(int)> fcntl_dupfd; // a second descriptor of the same open, closed on exec
    Entry<off_t(int, off_t, int)> lseek;
    Entry<DIR*(int)> fdopendir;
    Entry<struct dirent*(DIR*)> readdir;
    Entry<int(DIR*)> closedir;
    Entry<int(int, uid_t, gid_t)> fchown;
    Entry<int(int, mode_t)> fchmod;
    // The access control list and the extended attributes of a file that
    // replaces another: source and target, their descriptors, a filter of
    // the attributes' names and a context that hears of each error.
    Entry<int(const char*, int, const char*, int, struct error_context*)> perm_copy_fd;
    Entry<int(const char*, int, const char*, int, int (*)(const char*, struct error_context*),
              struct error_context*)>
        attr_copy_fd;
    // The names of a file's extended attributes, and the value of one.
    Entry<ssize_t(int, char*, size_t)> flistxattr;
    Entry<ssize_t(int, const char*, void*, size_t)> fgetxattr;
    Entry<int(int, off_t, off_t)> posix_fallocate; // -1 and errno, as the others
    Entry<int(int, off_t)> ftruncate;
    Entry<int(int, const char*, int)> unlinkat;
    Entry<int(int, const char*, int, const char*, unsigned)> renameat2;
    Entry<int(int, const char*, int, const char*, int)> linkat;
    Entry<int(int, const char*, int, const char*)> renameat;
    Entry<int(int, int)> flock;
    Entry<int(int, struct statvfs*)> fstatvfs;
    // The process and its user.
    Entry<int(const char*, int, mode_t)> open;
    Entry<ssize_t(int, const void*, size_t)> write;
    Entry<ssize_t(int, void*, size_t)> read;
    Entry<uid_t()> geteuid;
    Entry<gid_t()> getegid;
    Entry<int(int, gid_t*)> getgroups;
    Entry<int(uid_t, struct passwd*, char*, size_t, struct passwd**)> getpwuid_r;
    Entry<int(gid_t, struct group*, char*, size_t, struct group**)> getgrgid_r;
    Entry<int(const char*, gid_t, gid_t*, int*)> getgrouplist;
    Entry<int(int)> fcntl_getfd;
    Entry<int(int, int)> dup2;
    Entry<int(int, const struct sigaction*, struct sigaction*)> sigaction;
    Entry<int(int, const sigset_t*, sigset_t*)> sigprocmask;
    Entry<int(int)> raise;
    // The terminal.
    Entry<int(int)> isatty;
    Entry<int(int, struct termios*)> tcgetattr;
    Entry<int(int, int, const struct termios*)> tcsetattr;
    Entry<int(int, int)> tcflush;
    Entry<pid_t(int)> tcgetpgrp;
    Entry<pid_t()> getpgrp;
    // The locale's character set.
    Entry<char*(int, const char*)> setlocale;
    Entry<char*(nl_item)> nl_langinfo;
};

extern const SystemCallTable sys;

} // namespace qz::posix
