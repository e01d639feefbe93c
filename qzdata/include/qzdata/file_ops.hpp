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

// An open directory. Names looked up in it stay in it, whatever becomes of
// the path that led there: a file is resolved once and then always found in
// the same place.
class Directory {
public:
    Directory() = default;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory();

    [[nodiscard]] int open(const char* path);
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

private:
    int fd_ = -1;
};

// Which file a name stands for: a file that is replaced, or a link that is
// swapped, has another identity. The kind of entry takes part, since a link
// made where a file was removed may be given the file's inode number.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    unsigned kind = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What a file that replaces another keeps of it.
struct FileAttributes {
    unsigned mode = 0; // permission bits
    unsigned owner = 0;
    unsigned group = 0;
};

// Result of a read: `count` falls short of the request only at the end of the file.
struct ReadResult {
    std::size_t count;
    int error;
};

// When the program runs as root, a data file is used only where no other
// user can have aimed it: a symbolic link is followed only if its owner is
// root or owns the file it leads to (ELOOP otherwise), and a file with more
// than one hard link is refused (EMLINK), since another user may have linked
// a file of root's into the directory. For anyone else both are as they come.
bool running_as_root();

// Opens an existing regular file for reading. Anything else (a directory,
// a device) counts as a file that cannot be opened: EISDIR or ENODEV.
// The link rules above apply.
[[nodiscard]] int open_for_reading(const char* name, File& file);

// Opens an existing regular file for reading and writing, neither creating
// nor emptying it. A file without any write permission bit is read-only and
// is refused with EACCES, even for root. The link rules above apply.
[[nodiscard]] int open_for_update(const char* name, File& file);

// Checks the link rules on `name` without opening it; ENOENT when it is not there.
[[nodiscard]] int check_links(const char* name);

// Where a data file really lies: the directory that holds it and its name
// there, a symbolic link followed (under the link rules). The directory is
// opened, so that the file is found there from now on.
inline constexpr std::size_t NAME_CAPACITY = 256;
[[nodiscard]] int resolve_in_directory(const char* name, Directory& directory,
                                       char (&name_in_directory)[NAME_CAPACITY]);

// Opens `name` of `directory` for reading; a symbolic link there is not
// followed (ELOOP).
[[nodiscard]] int open_in_for_reading(const Directory& directory, const char* name, File& file);

// Creates a new file in `directory` that must not exist yet, with exactly the
// permission bits of `attributes`, and its owner and group where the system
// lets this user give them.
[[nodiscard]] int create_exclusive_in(const Directory& directory, const char* name,
                                      const FileAttributes& attributes, File& file);

[[nodiscard]] ReadResult read_fully(const File& file, void* buffer, std::size_t count);
[[nodiscard]] ReadResult read_fully_at(const File& file, std::uint64_t offset, void* buffer,
                                       std::size_t count);
[[nodiscard]] int write_fully(const File& file, const void* bytes, std::size_t count);
[[nodiscard]] int write_fully_at(const File& file, std::uint64_t offset, const void* bytes,
                                 std::size_t count);
[[nodiscard]] int sync_file(const File& file);
[[nodiscard]] int file_size(const File& file, std::uint64_t& size);
[[nodiscard]] int attributes_of(const File& file, FileAttributes& attributes);
[[nodiscard]] int identity_of(const File& file, FileIdentity& identity);
// The identity of the entry `name` of `directory` itself (a link is not followed).
[[nodiscard]] int identity_in(const Directory& directory, const char* name, FileIdentity& identity);

[[nodiscard]] int hard_links_in(const Directory& directory, const char* name, unsigned& links);

// Sets aside `size` bytes of disk for the file, so that writing them cannot
// run out of space; the file grows to `size` if it is shorter.
[[nodiscard]] int reserve_space(const File& file, std::uint64_t size);
// Cuts the file to `size` bytes.
[[nodiscard]] int truncate_file(const File& file, std::uint64_t size);

// True when the file system marks the file (or directory) immutable or
// append-only: such a file can be neither replaced nor renamed over. False
// where the file system keeps no such marks.
bool is_immutable(const File& file);
bool is_immutable(const Directory& directory);

// True when the name exists (as any kind of entry, links not followed).
bool entry_exists(const char* name);

// True when `name` exists and no write permission bit is set on it.
bool is_read_only(const char* name);
bool is_read_only_in(const Directory& directory, const char* name);

// Deletes a file. A read-only file is not deleted (EACCES): it is how an
// operator protects a file, and root would otherwise delete it regardless.
// A directory is never removed (EISDIR).
[[nodiscard]] int delete_file(const char* name);
[[nodiscard]] int delete_in(const Directory& directory, const char* name);
// Removes an entry that is not a directory, whatever its permission bits.
[[nodiscard]] int unlink_in(const Directory& directory, const char* name);

// Renames a file, never replacing one: fails with EEXIST when `to` exists.
[[nodiscard]] int rename_no_replace(const char* from, const char* to);

// Renames `from` over `to` in the same directory, replacing it.
[[nodiscard]] int rename_over_in(const Directory& directory, const char* from, const char* to);

// Makes the entries of a directory durable after a create or a rename.
[[nodiscard]] int sync_directory(const char* path);
[[nodiscard]] int sync_directory(const Directory& directory);

} // namespace qz
