#pragma once

#include <string>

// Set-ups of the tests that run as root on Linux: a file system of their
// own, and the immutable and append-only flags of a file.

// A small tmpfs mounted on a directory made for it at `path` (`options` as
// mount(8) takes them), unmounted again before the scratch directory goes.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& path, const std::string& options = "size=256k");
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    int error() const { return error_; } // 0 once mounted
    const std::string& path() const { return path_; }

    // Mounts it again read-only, or writable; 0, or what the system said.
    int remount(bool read_only) const;
    // Writes a file until the file system has no room left.
    void fill() const;

private:
    std::string path_;
    int error_ = 0;
};

// Takes the file system flags `clear` off a file or directory and puts `set`
// on it (FS_IMMUTABLE_FL, FS_APPEND_FL); 0, or what the system said.
int change_file_flags(const std::string& path, int clear, int set);

// A file system flag set for a test and taken off again before the scratch
// directory is removed.
class FileFlag {
public:
    FileFlag(const std::string& path, int flag);
    ~FileFlag();
    FileFlag(const FileFlag&) = delete;
    FileFlag& operator=(const FileFlag&) = delete;
    int error() const { return error_; } // 0 once set

private:
    std::string path_;
    int flag_;
    int error_ = 0;
};
