/*
 * Makes root-only set-ups through Linux system calls and undoes them in destructors. Each class
 * keeps the errno of its set-up, and its destructor acts only when that is 0, so a test should
 * look at error() before relying on the set-up.
 */
#include "small_file_system.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

SmallFileSystem::SmallFileSystem(const std::string& path, const std::string& options) : path_(path)
{
    // When mkdir fails the mount is not tried, so errno belongs to the call that failed.
    if (::mkdir(path.c_str(), 0755) != 0 ||
        ::mount("qz-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        error_ = errno;
}

SmallFileSystem::~SmallFileSystem()
{
    // MNT_DETACH lets the unmount succeed while files there are still open.
    if (error_ == 0 && ::umount2(path_.c_str(), MNT_DETACH) != 0)
        ADD_FAILURE() << "cannot unmount " << path_;
}

int SmallFileSystem::remount(bool read_only) const
{
    const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
    return ::mount(nullptr, path_.c_str(), nullptr, flags, nullptr) == 0 ? 0 : errno;
}

void SmallFileSystem::fill() const
{
    // O_EXCL makes a second fill() fail here while the first filler remains.
    int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'F');
    ssize_t written;
    do
        written = ::write(fd, block.data(), block.size());
    while (written > 0);
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
}

int change_file_flags(const std::string& path, int clear, int set)
{
    // Read-only, since an immutable file refuses to be opened for writing; O_NONBLOCK keeps a FIFO
    // from blocking.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    int flags = 0;
    int error = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        error = errno;
    else {
        // Other flags are kept, and a bit in both masks ends up set: 6 with clear 2 and set 8
        // gives 12.
        flags = (flags & ~clear) | set;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            error = errno;
    }
    ::close(fd);
    return error;
}

FileFlag::FileFlag(const std::string& path, int flag)
    : path_(path), flag_(flag), error_(change_file_flags(path, 0, flag))
{}

FileFlag::~FileFlag()
{
    if (error_ == 0 && change_file_flags(path_, flag_, 0) != 0)
        ADD_FAILURE() << "the flag stays on " << path_;
}
