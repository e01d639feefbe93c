#pragma once

#include <cstddef>
#include <cstdint>

// Everything the programs need from the system they run on, and nothing
// else. The rules of the data files and of the voting system's screens (line
// ends, buffering, the echo of a key, how a name is matched, how a file is
// replaced) are portable code above this header; what lies below it is how
// one system does each service. There are two implementations, in
// qzdata/platform/posix/ and qzdata/platform/windows/, and every call either makes on
// its system passes through one table of the system's functions (see
// system_calls.hpp), so that a test can make any of them fail.
//
// Names are relative to the current directory unless a Directory is given.
// Every operation reports an Error; none throws and none writes a message.

namespace qz {

// What went wrong, in the terms the programs act on, with the system's own
// number and words for it.
class Error {
public:
    enum class Kind {
        none,
        not_found,      // no such file or directory
        already_exists, // the name is taken
        no_space,       // the disk (or the user's quota) is full
        read_only,      // the file, the directory or the medium refuses writing
        is_directory,   // a directory where a data file belongs
        not_regular,    // a device, a pipe or another kind of entry
        untrusted_link, // a link a privileged run does not follow (see open_for_reading)
        several_links,  // a file that other names share, refused to a privileged run
        changed,        // the name no longer holds the file that was read
        busy,           // another run holds the lock
        other,
    };

    Error() = default;
    Error(Kind kind, long code) : kind_(kind), code_(code) {}

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }
    explicit operator bool() const { return kind_ != Kind::none; }
    long code() const { return code_; } // the system's own number, 0 for none

    // The system's description of the error, for a message.
    const char* text() const;

private:
    Kind kind_ = Kind::none;
    long code_ = 0;
};

// An open file. The handle is the system's; only the implementations read it.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { (void)close(); }

    bool is_open() const { return handle_ != CLOSED; }
    // Closes the file; the error says whether the system accepted the close.
    [[nodiscard]] Error close();

    static constexpr std::intptr_t CLOSED = -1;
    std::intptr_t handle() const { return handle_; }
    void adopt(std::intptr_t handle) { handle_ = handle; }

private:
    std::intptr_t handle_ = CLOSED;
};

// An open directory. Names looked up in it stay in it, whatever becomes of
// the path that led there: a file is resolved once and then always found in
// the same place.
class Directory {
public:
    static constexpr std::size_t PATH_CAPACITY = 4096;

    Directory() = default;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory();

    [[nodiscard]] Error open(const char* path);
    bool is_open() const { return handle_ != File::CLOSED; }
    void close();

    std::intptr_t handle() const { return handle_; }
    const char* path() const { return path_; }
    // Held by the directory lock, where a system locks through a file.
    File& lock_file() { return lock_file_; }

private:
    std::intptr_t handle_ = File::CLOSED;
    char path_[PATH_CAPACITY] = {};
    File lock_file_;
};

// Which file a name stands for: a file that is replaced, or a link that is
// swapped in, has another identity. The kind of entry takes part, since a
// link made where a file was removed may be given the file's number.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    unsigned kind = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What a file that replaces another keeps of it. The fields are the system's
// own (permission bits, owner and group; or attribute bits); portable code
// only passes them on and asks whether the file is read-only.
struct FileAttributes {
    std::uint32_t bits = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    bool read_only = false;
};

// Result of a read: `count` falls short of the request only at the end of the file.
struct ReadResult {
    std::size_t count;
    Error error;
};

// ---- data files -------------------------------------------------------------
//
// A privileged run (root; an elevated administrator) uses a data file only
// where no other user can have aimed it: a symbolic link (a reparse point) is
// followed only if its owner is root or owns the file it leads to
// (untrusted_link otherwise, and always where the system cannot tell owners
// apart), and a file with more than one hard link is refused
// (several_links), since another user may have linked a privileged file into
// the directory. For anyone else both are used as they come.

bool running_privileged();

// Opens an existing regular file for reading. Anything else counts as a file
// that cannot be opened: is_directory, not_regular.
[[nodiscard]] Error open_for_reading(const char* name, File& file);

// Opens an existing regular file for reading and writing, neither creating
// nor emptying it. A read-only file (no write permission bit; the read-only
// attribute) is refused with read_only, even to a privileged run.
[[nodiscard]] Error open_for_update(const char* name, File& file);

// Checks the link rules on `name` without opening it; not_found when it is not there.
[[nodiscard]] Error check_links(const char* name);

// Opens a data file for reading where it really lies: finds the directory
// that holds it and its name there, a link followed under the link rules,
// and opens both. The file opened is checked to be the one the rules were
// applied to. The directory stays open, so that the file is found there from
// now on.
inline constexpr std::size_t NAME_CAPACITY = 256;
[[nodiscard]] Error open_resolved_for_reading(const char* name, Directory& directory,
                                              char (&name_in_directory)[NAME_CAPACITY], File& file);

// Opens `name` of `directory` for reading; a link there is not followed (changed).
[[nodiscard]] Error open_in_for_reading(const Directory& directory, const char* name, File& file);

// Creates a new file in `directory` that must not exist yet, with the
// attributes of `attributes` where the system lets this user give them.
[[nodiscard]] Error create_exclusive_in(const Directory& directory, const char* name,
                                        const FileAttributes& attributes, File& file);

// Transfers `count` bytes at `offset`, or where the file stands when no
// offset is given, looping over short transfers.
[[nodiscard]] ReadResult read_fully_from(const File& file, const std::uint64_t* offset,
                                         void* buffer, std::size_t count);
[[nodiscard]] Error write_fully_from(const File& file, const std::uint64_t* offset,
                                     const void* bytes, std::size_t count);

[[nodiscard]] inline ReadResult read_fully(const File& file, void* buffer, std::size_t count)
{
    return read_fully_from(file, nullptr, buffer, count);
}
[[nodiscard]] inline ReadResult read_fully_at(const File& file, std::uint64_t offset, void* buffer,
                                              std::size_t count)
{
    return read_fully_from(file, &offset, buffer, count);
}
[[nodiscard]] inline Error write_fully(const File& file, const void* bytes, std::size_t count)
{
    return write_fully_from(file, nullptr, bytes, count);
}
[[nodiscard]] inline Error write_fully_at(const File& file, std::uint64_t offset, const void* bytes,
                                          std::size_t count)
{
    return write_fully_from(file, &offset, bytes, count);
}
[[nodiscard]] Error sync_file(const File& file);
[[nodiscard]] Error file_size(const File& file, std::uint64_t& size);
[[nodiscard]] Error attributes_of(const File& file, FileAttributes& attributes);
[[nodiscard]] Error identity_of(const File& file, FileIdentity& identity);

// Sets aside `size` bytes of disk for the file, so that writing them cannot
// run out of space; the file grows to `size` if it is shorter.
[[nodiscard]] Error reserve_space(const File& file, std::uint64_t size);
// Cuts the file to `size` bytes.
[[nodiscard]] Error truncate_file(const File& file, std::uint64_t size);

// True when the system marks the file (or directory) so that it can be
// neither replaced nor renamed over (immutable, append-only). False where
// the system keeps no such marks.
bool is_immutable(const File& file);
bool is_immutable(const Directory& directory);

// ---- names in a directory ---------------------------------------------------

// True when an entry of exactly this spelling exists (a link not followed);
// on a system that matches names ignoring case, the spelling must still be
// the same.
bool entry_exists_exactly(const char* name);

// Calls `visit` with the name of every entry of the current directory.
// False when the directory cannot be read.
bool list_directory(void (*visit)(const char* name, void* context), void* context);

// True when `name` exists and is read-only.
bool is_read_only(const char* name);
bool is_read_only_in(const Directory& directory, const char* name);

// The identity of the entry `name` of `directory` itself (a link is not
// followed), and its number of hard links.
[[nodiscard]] Error identity_in(const Directory& directory, const char* name,
                                FileIdentity& identity);
[[nodiscard]] Error hard_links_in(const Directory& directory, const char* name, unsigned& links);

// Deletes a file. A read-only file is not deleted (read_only): it is how an
// operator protects a file, and a privileged run would otherwise delete it
// regardless. A directory is never removed (is_directory).
[[nodiscard]] Error delete_file(const char* name);
[[nodiscard]] Error delete_in(const Directory& directory, const char* name);
// Removes an entry that is not a directory, whatever its attributes.
[[nodiscard]] Error unlink_in(const Directory& directory, const char* name);

// Renames a file, never replacing one: already_exists when `to` exists.
[[nodiscard]] Error rename_no_replace(const char* from, const char* to);

// Renames `from` over `to` in the same directory, replacing it whole: the
// last step of a durable replacement, after `from` was synced.
[[nodiscard]] Error rename_over_in(const Directory& directory, const char* from, const char* to);

// Makes the entries of a directory durable after a create or a rename.
[[nodiscard]] Error sync_directory(const char* path);
[[nodiscard]] Error sync_directory(const Directory& directory);

// An advisory lock that covers the whole directory for as long as it is
// open: exclusive, or shared among runs that only look. busy when another
// run holds it in a mode that excludes this one.
enum class LockMode { exclusive, shared };
[[nodiscard]] Error lock_directory(Directory& directory, LockMode mode);

// ---- the process and its console --------------------------------------------

// Settles the process before anything else: each of standard input, output
// and error that is closed is opened on the null device (so that no data
// file can be opened as one of them and receive the progress display), and
// a reader of standard output that goes away ends nothing. False when that
// cannot be done.
bool prepare_process();

enum class StandardStream { output, error };

// Whether standard output is a terminal (a character device): asked once, at start.
bool standard_output_is_terminal();

// Hands raw bytes to standard output or standard error, no translation. A
// failed write is not reported: the data files decide the outcome of a run.
void write_standard(StandardStream stream, const char* bytes, std::size_t count);

// Writes raw bytes straight onto the operator's screen, bypassing standard
// output and standard error. False when the process has no console.
bool write_console(const char* bytes, std::size_t count);

// One key from standard input, read the moment it is typed, with no echo,
// no line editing and no Enter; Ctrl-C arrives as the byte 3. A key that
// sends several bytes yields the first and the rest is discarded; on a
// console that tells keys apart, a key without a character of its own (a
// function or cursor key) yields a zero byte. The console's mode is restored
// before this returns, also if a signal ends the program meanwhile, and
// while the program is stopped. Input that is no console gives its next
// byte. -1 when the input has ended.
int read_key();

} // namespace qz
