#pragma once

// The POSIX functions that the platform layer calls, each once here. Every
// use in posix/ goes through `sys`, so that a test hook can fail any of them.

#include "../system_call_entry.hpp"

#include <cstdio>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

namespace qz::posix {

using system_calls::Entry;

struct SystemCallTable {
    // Files and directories.
    Entry<int(const char*, int, mode_t)> open;
    Entry<int(int, const char*, int, mode_t)> openat;
    Entry<int(int)> close;
    Entry<ssize_t(int, void*, size_t)> read;
    Entry<ssize_t(int, void*, size_t, off_t)> pread;
    Entry<ssize_t(int, const void*, size_t)> write;
    Entry<ssize_t(int, const void*, size_t, off_t)> pwrite;
    Entry<int(int)> fsync;
    Entry<int(int, struct stat*)> fstat;
    Entry<int(int, const char*, struct stat*, int)> fstatat;
    Entry<int(const char*, struct stat*)> lstat;
    Entry<int(const char*, struct stat*)> stat;
    Entry<ssize_t(const char*, char*, size_t)> readlink;
    Entry<char*(const char*, char*)> realpath;
    Entry<int(int, uid_t, gid_t)> fchown;
    Entry<int(int, mode_t)> fchmod;
    Entry<int(int, off_t, off_t)> posix_fallocate; // returns the error, not -1
    Entry<int(int, off_t)> ftruncate;
    Entry<int(int, unsigned long, int*)> ioctl_flags;
    Entry<int(const char*)> unlink;
    Entry<int(int, const char*, int)> unlinkat;
    Entry<int(int, const char*, int, const char*, unsigned)> renameat2;
    Entry<int(const char*, const char*)> link;
    Entry<int(const char*, const char*)> rename;
    Entry<int(int, const char*, int, const char*)> renameat;
    Entry<int(int, int)> flock;
    Entry<DIR*(const char*)> opendir;
    Entry<struct dirent*(DIR*)> readdir;
    Entry<int(DIR*)> closedir;
    // The process.
    Entry<uid_t()> geteuid;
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
};

extern const SystemCallTable sys;

} // namespace qz::posix
