#pragma once

#include <cstddef>
#include <cstdint>

// The file operations of the data files: the only place that calls the
// system for them. Every call retries when interrupted and loops over short
// transfers; each reports 0 or the errno value that made it fail.

namespace qz {

class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void adopt(int fd) { fd_ = fd; }

    // Closes the file; the result says whether the system accepted the close.
    [[nodiscard]] int close();

private:
    int fd_ = -1;
};

// Result of a read: `count` falls short of the request only at the end of the file.
struct ReadResult {
    std::size_t count;
    int error;
};

// Opens an existing regular file for reading. Anything else (a directory,
// a device) counts as a file that cannot be opened: EISDIR or ENODEV.
[[nodiscard]] int open_for_reading(const char* name, File& file);

// Opens an existing regular file for reading and writing, neither creating
// nor emptying it. A file without any write permission bit is read-only and
// is refused with EACCES, even for root.
[[nodiscard]] int open_for_update(const char* name, File& file);

// Creates a new file that must not exist yet, with exactly `mode`.
[[nodiscard]] int create_exclusive(const char* name, unsigned mode, File& file);

[[nodiscard]] ReadResult read_fully(const File& file, void* buffer, std::size_t count);
[[nodiscard]] ReadResult read_fully_at(const File& file, std::uint64_t offset, void* buffer,
                                       std::size_t count);
[[nodiscard]] int write_fully(const File& file, const void* bytes, std::size_t count);
[[nodiscard]] int write_fully_at(const File& file, std::uint64_t offset, const void* bytes,
                                 std::size_t count);
[[nodiscard]] int sync_file(const File& file);
[[nodiscard]] int file_size(const File& file, std::uint64_t& size);
[[nodiscard]] int permission_bits(const File& file, unsigned& mode);

// True when the name exists (as any kind of entry, links not followed).
bool entry_exists(const char* name);

// True when `name` exists and no write permission bit is set on it.
bool is_read_only(const char* name);

// Deletes a file. A read-only file is not deleted (EACCES): it is how an
// operator protects a file, and root would otherwise delete it regardless.
[[nodiscard]] int delete_file(const char* name);

// Renames a file, never replacing one: fails with EEXIST when `to` exists.
[[nodiscard]] int rename_no_replace(const char* from, const char* to);

// Makes the entries of a directory durable after a create or a rename.
[[nodiscard]] int sync_directory(const char* path);

} // namespace qz
