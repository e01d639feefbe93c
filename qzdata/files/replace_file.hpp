#pragma once

#include "qzdata/files/temporary_file.hpp"
#include "qzdata/platform/platform.hpp"

#include <cstddef>
#include <cstdint>

// Durable replacement of a whole file: the new contents go to a temporary
// file in the same directory, which is synced and then renamed over the old
// one, and the directory is synced. A crash at any moment leaves either the
// old file or the new one under the name, never a mix. The temporary file
// takes the old file's permission bits, owner and group.
//
// The file to replace is given as a name in an open directory together with
// the identity of the file that was read from it: if the name comes to hold
// another file, or a link, before the rename, nothing is replaced.

namespace qz {

class FileReplacement {
public:
    static constexpr std::size_t BUFFER_SIZE = 512;

    FileReplacement() = default;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~FileReplacement() { abandon(); }

    enum class Step {
        target,  // the file to replace is read-only or not a regular file
        changed, // the name no longer holds the file that was read
        create,  // the temporary file could not be made
        reserve, // the disk has no room for the new contents
        write,
        sync,
        close,
        rename,
        sync_directory, // after the rename: the new contents are in place
    };
    struct Outcome {
        Error error; // none when done
        Step step;   // where it failed
    };

    // Prepares to replace `name` of `directory` (which must stay open while
    // this object lives) through `temporary_name` beside it, and sets aside
    // `reserve` bytes of disk for the new contents.
    [[nodiscard]] Outcome begin(const Directory& directory, const char* name,
                                const FileIdentity& expected, const char* temporary_name,
                                std::uint64_t reserve);
    bool pending() const { return temporary_.pending(); }

    // Buffered writes into the temporary file; the first error sticks.
    void write(const char* bytes, std::size_t count);

    // Flushes, syncs and closes the temporary file, checks that the name
    // still holds the file that was read, renames the temporary file over it
    // and syncs the directory. Up to the rename a failure leaves the target
    // as it was; after it, the target holds the new contents.
    [[nodiscard]] Outcome commit();

    // Gives up: the temporary file is removed, the target stays as it was.
    void abandon() { (void)temporary_.discard(); }

private:
    void flush_buffer();
    bool still_expected() const;

    const Directory* directory_ = nullptr;
    char name_[NAME_CAPACITY] = {};
    FileIdentity expected_;
    TemporaryFile temporary_;
    char buffer_[BUFFER_SIZE] = {};
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t reserved_ = 0;
    Error write_error_;
};

} // namespace qz
