#pragma once

#include <cstddef>
#include <cstdint>

// The platform layer, the lowest: it uses nothing of the project above it.
//
// The platform seam: everything the programs need from the system they run
// on, and nothing else. Every rule of the data files and of the voting
// system's screens (line ends, buffering, the echo of a key, how a name is
// matched, which link is followed, which file may be removed or replaced) is
// portable code above this header; below it is only how one system does each
// service. There are two implementations, qzdata/platform/posix/ and
// qzdata/platform/windows/, and every call either makes on its system passes
// through one table of the system's functions (see system_calls.hpp), so
// that a test can make any of them fail.
//
// Every name is relative to a Directory. No operation follows a symbolic
// link unless it says so, none throws and none writes a message: each
// reports what the system said as an Error, and what a caller must know
// that no call said (a lock held by another run, a process without a
// console) as a value of its own beside it.

namespace qz {

// What the system said when a call failed: a kind that the programs act on,
// and the system's own number for it, which alone gives the words. Only the
// implementations make one, from a number the system gave.
class Error {
public:
    enum class Kind {
        none,
        not_found,      // no such file or directory
        already_exists, // the name is taken
        no_space,       // the disk, or the user's quota, is full
        denied,         // this user may not (permission, or the file is marked so)
        read_only_mount,
        is_directory,
        link_loop,     // a loop of links, or a link that an open does not follow
        busy,          // the lock is held by another run
        not_supported, // this file system cannot do it
        other,
    };

    Error() = default;

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }
    explicit operator bool() const { return kind_ != Kind::none; }
    long code() const { return code_; } // the system's own number

    // The system's words for the error, for a message.
    const char* text() const;

private:
    friend struct SystemError;
    Error(Kind kind, long code) : kind_(kind), code_(code) {}

    Kind kind_ = Kind::none;
    long code_ = 0;
};

// An open file or directory. The value is the system's; only the
// implementations read it. Closing it (or its end) gives it back.
class Handle {
public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { (void)close(); }

    bool is_open() const { return value_ != CLOSED; }
    // The error says whether the system accepted the close.
    [[nodiscard]] Error close();

private:
    friend struct SystemHandle;
    static constexpr std::intptr_t CLOSED = -1;
    std::intptr_t value_ = CLOSED;
};

class File : public Handle {};

// A directory opened once keeps its names: what becomes of the path that led
// there afterwards does not matter.
class Directory : public Handle {
public:
    static constexpr std::size_t PATH_CAPACITY = 4096;

private:
    friend struct SystemHandle;
    char path_[PATH_CAPACITY] = {}; // where a system names files by their whole path
};

inline constexpr std::size_t NAME_CAPACITY = 256;

enum class EntryKind : std::uint8_t { regular, directory, link, other };

// Which file a name stands for: a file that is replaced, or a link that is
// swapped in, has another identity. The kind takes part, since a link made
// where a file was removed may be given the file's number.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    EntryKind kind = EntryKind::other;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What an entry is. The bits are the system's own (permission bits; or
// attribute bits): portable code passes them on and reads the flags.
struct EntryInfo {
    FileIdentity identity;
    std::uint64_t links = 0;
    std::uint64_t size = 0;
    bool owners_known = false; // owner and group are the system's user and group numbers
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t bits = 0;
    bool read_only = false;           // no write permission bit; the read-only attribute
    bool immutable = false;           // marked immutable or append-only: not even root replaces it
    bool owners_only_removal = false; // a directory whose entries only their owners may remove
    // For a file or directory looked up by name: whether this user may write
    // it (a directory: make and remove entries in it), as the system decides
    // it for this user, on this file system; none when it may.
    Error write_access;
};

// Whether the system's file names match ignoring case: a name looked up
// then may stand for an entry spelt otherwise.
#ifdef _WIN32
inline constexpr bool NAMES_IGNORE_CASE = true;
#else
inline constexpr bool NAMES_IGNORE_CASE = false;
#endif

// Whether a rename may replace a read-only file: Windows refuses to move a
// file over one that bears the read-only attribute.
#ifdef _WIN32
inline constexpr bool RENAMES_OVER_READ_ONLY_FILES = false;
#else
inline constexpr bool RENAMES_OVER_READ_ONLY_FILES = true;
#endif

// ---- directories ----------------------------------------------------------

// Opens the directory `path`, relative to `at` (to the current directory
// when `at` is null).
[[nodiscard]] Error open_directory(const Directory* at, const char* path, Directory& opened);

// What `name` of `at` holds, the link at its end followed or not; an empty
// name describes the directory itself.
enum class Follow { no, yes };
[[nodiscard]] Error describe(const Directory& at, const char* name, Follow follow, EntryInfo& info);

// What the open file is (a file has no names of its own; its write access is
// not asked).
[[nodiscard]] Error describe(const File& file, EntryInfo& info);

// The target of the symbolic link `name`, ended by a zero byte: one hop, as
// the link itself names it, relative to the link's directory unless it
// names its own root. Empty where the target does not fit in `capacity` (a
// Directory::PATH_CAPACITY holds any the system keeps), or where the link is
// of a kind that names no path to follow.
[[nodiscard]] Error read_link(const Directory& directory, const char* name, char* target,
                              std::size_t capacity);

// Calls `visit` with the name of every entry of `directory`.
[[nodiscard]] Error list_directory(const Directory& directory,
                                   void (*visit)(const char* name, void* context), void* context);

// ---- files ----------------------------------------------------------------

// Opens an existing file of `directory` for reading, or for reading and
// writing, neither creating nor emptying it. A link there is never followed:
// where the system refuses to open one, the error is link_loop; where it
// opens the link itself, `describe` of the file says link, so that a caller
// that compares the file with the one it looked up never takes one for the
// other. A FIFO does not block the open, and a terminal never becomes the
// process's controlling terminal.
enum class Access { read, update };
[[nodiscard]] Error open_file(const Directory& directory, const char* name, Access access,
                              File& file);

// Creates `name` in `directory`, which must not exist yet, for reading and
// writing, as like `model` as this user can make it: its owner and group
// (where the system lets this user give them), its permission bits or
// attributes, its access control list and every extended attribute that
// this run can read and set. On an error after the file was made, `created`
// is open and the caller removes it.
[[nodiscard]] Error create_file(const Directory& directory, const char* name, const File& model,
                                File& created);

// The extended attributes of `model` that a file made like it by this run
// does not carry, since only root may set them (none for root; on POSIX
// security.* and trusted.*, but not those the system's own table leaves
// out for everyone): those that `created` lacks or holds with another
// value, or, where the run makes no file (`created` null), every one. The
// names go to `names`, separated by ", ", "..." where they do not fit;
// empty when there is none, or where the system cannot say.
[[nodiscard]] Error attributes_left_out(const File& model, const File* created, char* names,
                                        std::size_t capacity);

// Moves `count` bytes at `offset`, looping over short transfers. A write
// that takes no byte is made again: the system then takes the rest or says
// why it cannot. On POSIX, where it takes none WRITES_TAKING_NOTHING times
// running and still gives no reason, the transfer stops there, `stalled`:
// no number of the system's says why, so there is no Error. A read falls
// short only at the end of the file; `count` is what was moved before an
// error or a stall.
inline constexpr int WRITES_TAKING_NOTHING = 16;
struct Transfer {
    std::size_t count = 0;
    Error error;
    bool stalled = false;
};
[[nodiscard]] Transfer read_at(const File& file, std::uint64_t offset, void* buffer,
                               std::size_t count);
[[nodiscard]] Transfer write_at(const File& file, std::uint64_t offset, const void* bytes,
                                std::size_t count);

// Makes the file `size` bytes long. With `reserve`, its blocks are set aside
// as well, so that writing them cannot run out of space.
enum class Space { cut, reserve };
[[nodiscard]] Error resize(const File& file, std::uint64_t size, Space space);

// Makes the file's contents, or the directory's entries, durable.
[[nodiscard]] Error sync(const File& file);
[[nodiscard]] Error sync(const Directory& directory);

// ---- entries --------------------------------------------------------------

// Removes the entry `name`; never a directory.
[[nodiscard]] Error remove_entry(const Directory& directory, const char* name);

// Whether this user may remove the entry `name` of `directory`, or rename
// it (away, or another entry over it), never following it: none when the
// system would let it, else the system's refusal. Windows decides that by
// the entry itself: by its right to be deleted, or by its directory's right
// to delete any entry there, and by no handle on it that keeps others from
// deleting it. POSIX decides it by the directory's permission bits, its
// sticky bit and the marks, which the portable rules weigh: there the
// answer is always that it may.
[[nodiscard]] Error removal_access(const Directory& directory, const char* name);

// Renames `from` to `to` in `directory`. Without `replace` it never replaces
// an entry (already_exists); with it, `to` is replaced whole.
enum class Replace { no, yes };
[[nodiscard]] Error rename_entry(const Directory& directory, const char* from, const char* to,
                                 Replace replace);

// Gives the file `from` of `directory` a second name, `to`, there (a hard
// link), never replacing an entry (already_exists). A file system without
// hard links refuses it: not_supported, or denied, as some systems say it.
[[nodiscard]] Error link_entry(const Directory& directory, const char* from, const char* to);

// An advisory lock on the whole directory, held while `lock` stays open:
// exclusive, or shared among runs that only look. The call never waits:
// where another run holds it in a mode that excludes this one, `held` is
// set, besides the error the system gave for it (busy, or on Windows a
// refusal of access to the lock file that is being deleted by the run that
// made it).
enum class LockMode { exclusive, shared };
[[nodiscard]] Error lock_directory(const Directory& directory, LockMode mode, File& lock,
                                   bool& held);

// The room left on the directory's file system for this user.
struct FreeSpace {
    std::uint64_t bytes = 0;
    std::uint64_t block = 1;   // space is given in blocks of this size
    std::uint64_t entries = 0; // files that can still be made
};
[[nodiscard]] Error free_space(const Directory& directory, FreeSpace& space);

// ---- the process and its console --------------------------------------------

// Settles the process before anything else: each of standard input, output
// and error that is closed is opened on the null device (so that no data
// file can be opened as one of them and receive the progress display), and
// a reader of standard output that goes away ends nothing. Not ready when
// that cannot be done.
struct PreparedProcess {
    bool ready = false;
    bool output_was_closed = false;
};
PreparedProcess prepare_process();

// The system's own switch that asks a program for help, besides --help;
// empty where it has none.
#ifdef _WIN32
inline constexpr char SYSTEM_HELP_SWITCH[] = "/?";
#else
inline constexpr char SYSTEM_HELP_SWITCH[] = "";
#endif

// What a program's help names as its manual, after the program's name: the
// manual page, or on Windows, which has no man, the page as text in the
// package's docs folder (votefix.txt).
#ifdef _WIN32
inline constexpr char SYSTEM_MANUAL_SUFFIX[] = ".txt";
#else
inline constexpr char SYSTEM_MANUAL_SUFFIX[] = "(1)";
#endif

// Whether standard output is a terminal (a character device): asked once, at start.
bool standard_output_is_terminal();

// Whether text for the operator may go to standard output in UTF-8: the
// character set of the user's locale (POSIX) or the console's output code
// page (Windows) is UTF-8. Otherwise only ASCII is safe there.
bool standard_output_takes_utf8();

// Hands raw bytes to standard output or standard error, no translation; a
// write that takes no byte is made again, and stalls, as in write_at.
enum class StandardStream { output, error };
[[nodiscard]] Transfer write_standard(StandardStream stream, const char* bytes, std::size_t count);

// Writes raw bytes straight onto the operator's screen, bypassing standard
// output and standard error, with the error of the write as write_standard
// gives it (a stall ends it without one). `console` is false where the
// process has no console: none could be opened (the error is the open's),
// and nothing was written.
[[nodiscard]] Error write_console(const char* bytes, std::size_t count, bool& console);

// One key from standard input, read the moment it is typed, with no echo,
// no line editing and no Enter; Ctrl-C arrives as the byte 3. A key that
// sends several bytes yields the first and the rest is discarded; on a
// console that tells keys apart, a key without a character of its own (a
// function or cursor key) yields a zero byte. The console's mode is restored
// before this returns, also if a signal ends the program meanwhile, and
// while the program is stopped. Input that is no console gives its next
// byte. -1 when the input has ended.
int read_key();

// Who runs the program. Where the system has user and group numbers, the
// running user's own and the groups it may give a file it owns.
struct RunningUser {
    static constexpr int MAX_GROUPS = 256;
    // Root; an elevated administrator, and a run that the system could not
    // tell from one: the link rules follow fewer links for a privileged run.
    bool privileged = false;
    bool ids_known = false;
    std::uint32_t id = 0;
    int group_count = 0;
    std::uint32_t groups[MAX_GROUPS] = {};
};
void running_user(RunningUser& user);

// The user with the number `id` as a run of theirs would be: privileged
// only as root, and in the groups the user database gives them (in none
// where it does not know them). Where the system has no user numbers,
// `ids_known` is false.
void account_user(std::uint32_t id, RunningUser& user);

// The name of the user or group with the number `id`, for a message; the
// number itself where the system knows no name for it.
enum class Account { user, group };
void account_name(Account account, std::uint32_t id, char* name, std::size_t capacity);

} // namespace qz
