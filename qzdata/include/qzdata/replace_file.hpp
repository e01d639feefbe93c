#pragma once

#include "qzdata/file_ops.hpp"

#include <cstddef>

// Durable replacement of a whole file: the new contents go to a temporary
// file in the same directory, which is synced and then renamed over the old
// one, and the directory is synced. A crash at any moment leaves either the
// old file or the new one under the name, never a mix. The temporary file
// takes the old file's permission bits; a symbolic link is followed, so that
// its target is replaced and the link stays.

namespace qz {

class FileReplacement {
public:
    static constexpr std::size_t PATH_CAPACITY = 4096;
    static constexpr std::size_t BUFFER_SIZE = 512;

    FileReplacement() = default;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~FileReplacement();

    // Prepares to replace `target` through `temporary_name`, a name in the
    // target's directory. Refuses (EACCES) a read-only target. Returns 0 or errno.
    [[nodiscard]] int begin(const char* target, const char* temporary_name);

    // Buffered writes into the temporary file; the first error sticks.
    void write(const char* bytes, std::size_t count);

    enum class Step { write, sync, close, rename, sync_directory };
    struct Outcome {
        int error; // 0 when the target now holds the new contents durably
        Step step; // where it failed
    };

    // Flushes, syncs and closes the temporary file, renames it over the
    // target and syncs the directory. Up to the rename a failure leaves the
    // target as it was; after it, the target holds the new contents.
    [[nodiscard]] Outcome commit();

    // Gives up: the temporary file is removed, the target stays as it was.
    void abandon();

    const char* target_path() const { return target_; }

private:
    void flush_buffer();

    File temporary_;
    char target_[PATH_CAPACITY] = {};
    char temporary_path_[PATH_CAPACITY] = {};
    char directory_[PATH_CAPACITY] = {};
    char buffer_[BUFFER_SIZE] = {};
    std::size_t used_ = 0;
    int write_error_ = 0;
    bool pending_ = false;
};

} // namespace qz
