// Files and directories on Windows.

#include "error.hpp"
#include "system_call_table.hpp"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace qz {

using windows::error_from;
using windows::last_error;
using windows::sys;

namespace {

HANDLE handle_of(const File& file)
{
    return reinterpret_cast<HANDLE>(file.handle());
}
HANDLE handle_of(const Directory& directory)
{
    return reinterpret_cast<HANDLE>(directory.handle());
}
std::intptr_t value_of(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

// Others may read, write, rename and delete a data file while it is open,
// as on POSIX: the directory lock is what keeps the tools' runs apart.
constexpr DWORD FULL_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes a file that replaces another takes over from it.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Held by a lock of the directory for as long as the run lasts; the system
// deletes it when the last run that holds it closes it or ends.
constexpr char LOCK_FILE_NAME[] = "QZ-LOCK.TMP";

// A path as the system takes it: UTF-16, ended by a zero. The programs'
// names are UTF-8.
struct WidePath {
    static constexpr int CAPACITY = Directory::PATH_CAPACITY + NAME_CAPACITY + 2;
    wchar_t text[CAPACITY];
};

Error too_long()
{
    return error_from(ERROR_FILENAME_EXCED_RANGE);
}

Error widen(const char* name, WidePath& path)
{
    // ASCII is the same in UTF-16, code unit for code unit: the data files'
    // names and most paths need no conversion, which then cannot fail
    // between a failed step and the removal of its temporary file.
    std::size_t length = 0;
    while (name[length] != '\0' && static_cast<unsigned char>(name[length]) < 0x80)
        ++length;
    if (name[length] == '\0') {
        if (length >= static_cast<std::size_t>(WidePath::CAPACITY))
            return too_long();
        for (std::size_t i = 0; i <= length; ++i)
            path.text[i] = static_cast<wchar_t>(name[i]);
        return {};
    }
    if (sys.MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, path.text,
                                WidePath::CAPACITY) != 0)
        return {};
    return ::GetLastError() == ERROR_INSUFFICIENT_BUFFER ? too_long() : last_error();
}

Error narrow(const wchar_t* wide, char* name, std::size_t capacity)
{
    if (sys.WideCharToMultiByte(CP_UTF8, 0, wide, -1, name, static_cast<int>(capacity), nullptr,
                                nullptr) != 0)
        return {};
    return ::GetLastError() == ERROR_INSUFFICIENT_BUFFER ? too_long() : last_error();
}

// Windows has no openat: a name of a directory is looked up by its full
// path, which cannot lead elsewhere while the directory is held open.
Error widen_in(const Directory& directory, const char* name, WidePath& path)
{
    char joined[WidePath::CAPACITY];
    const char* base = directory.path();
    std::size_t length = std::strlen(base);
    const char* separator =
        length > 0 && (base[length - 1] == '\\' || base[length - 1] == '/') ? "" : "\\";
    if (std::snprintf(joined, sizeof joined, "%s%s%s", base, separator, name) >=
        static_cast<int>(sizeof joined))
        return too_long();
    return widen(joined, path);
}

// The last component of a name and the length of what leads to it.
const char* base_name(const char* name)
{
    const char* base = name;
    for (const char* c = name; *c != '\0'; ++c)
        if (*c == '\\' || *c == '/' || *c == ':')
            base = c + 1;
    return base;
}

HANDLE open_path(const wchar_t* path, DWORD access, DWORD sharing, DWORD disposition, DWORD flags)
{
    return sys.CreateFileW(path, access, sharing, nullptr, disposition, flags, nullptr);
}

// The entry itself, a reparse point not followed; no access is asked for,
// so no share mode of another handle stands in the way.
Error entry_information(const wchar_t* path, BY_HANDLE_FILE_INFORMATION& info)
{
    HANDLE entry = open_path(path, 0, FULL_SHARING, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (entry == INVALID_HANDLE_VALUE)
        return last_error();
    Error error = sys.GetFileInformationByHandle(entry, &info) ? Error() : last_error();
    sys.CloseHandle(entry);
    return error;
}

FileIdentity identity_from(const BY_HANDLE_FILE_INFORMATION& info)
{
    return {info.dwVolumeSerialNumber,
            static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
            static_cast<unsigned>(info.dwFileAttributes &
                                  (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))};
}

bool is_reparse_point(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
bool is_directory(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
bool has_read_only_attribute(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 && !is_directory(attributes);
}

// The link rules of a privileged run on an entry: the system cannot
// cheaply tell who made a reparse point, so none is followed, and a file
// that other names share is refused.
Error check_entry_for_privileged_run(const BY_HANDLE_FILE_INFORMATION& info)
{
    if (is_reparse_point(info.dwFileAttributes))
        return windows::untrusted_link_error();
    if (!is_directory(info.dwFileAttributes) && info.nNumberOfLinks > 1)
        return windows::several_links_error();
    return {};
}

// What an open handle must be to serve as a data file. `at_reparse_point`
// is the error for a handle on a reparse point itself (opened so as not to
// follow it).
struct DataFileRules {
    bool refuse_read_only;
    bool refuse_shared_file; // more than one hard link
    Error (*at_reparse_point)();
};

Error check_data_file(HANDLE file, const DataFileRules& rules)
{
    ::SetLastError(ERROR_SUCCESS);
    DWORD type = sys.GetFileType(file);
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != ERROR_SUCCESS)
        return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (type == FILE_TYPE_DISK && !sys.GetFileInformationByHandle(file, &info))
        return last_error();
    if (type != FILE_TYPE_DISK)
        return windows::not_regular_error();
    if (is_reparse_point(info.dwFileAttributes))
        return rules.at_reparse_point();
    if (is_directory(info.dwFileAttributes))
        return windows::is_directory_error();
    if (rules.refuse_shared_file && info.nNumberOfLinks > 1)
        return windows::several_links_error();
    if (rules.refuse_read_only && has_read_only_attribute(info.dwFileAttributes))
        return error_from(ERROR_ACCESS_DENIED);
    return {};
}

// An open refused with "access denied" may have met a directory, or a
// read-only file opened for writing.
Error open_refusal(const wchar_t* path)
{
    Error error = last_error();
    if (error.code() == ERROR_ACCESS_DENIED) {
        DWORD attributes = sys.GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && is_directory(attributes))
            return windows::is_directory_error();
    }
    return error;
}

Error adopt_checked(HANDLE opened, const DataFileRules& rules, File& file)
{
    Error error = check_data_file(opened, rules);
    if (error) {
        sys.CloseHandle(opened);
        return error;
    }
    file.adopt(value_of(opened));
    return {};
}

// A privileged run opens the entry itself, so that a reparse point is seen
// rather than followed; anyone else opens what the name leads to.
Error open_checked(const char* name, DWORD access, bool refuse_read_only, File& file)
{
    WidePath path;
    if (Error error = widen(name, path))
        return error;
    const bool privileged = running_privileged();
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS; // a directory opens, and is told apart
    if (privileged)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE opened = open_path(path.text, access, FULL_SHARING, OPEN_EXISTING, flags);
    if (opened == INVALID_HANDLE_VALUE)
        return open_refusal(path.text);
    return adopt_checked(opened, {refuse_read_only, privileged, windows::untrusted_link_error},
                         file);
}

Error set_end_of_file(const File& file, std::uint64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return sys.SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end)
               ? Error()
               : last_error();
}

// A read-only entry is not deleted, nor is a directory.
Error deletable(const wchar_t* path)
{
    DWORD attributes = sys.GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_error();
    if (is_directory(attributes))
        return windows::is_directory_error();
    if (!is_reparse_point(attributes) && has_read_only_attribute(attributes))
        return error_from(ERROR_ACCESS_DENIED);
    return {};
}

Error delete_path(const wchar_t* path)
{
    return sys.DeleteFileW(path) ? Error() : last_error();
}

Error move(const wchar_t* from, const wchar_t* to, DWORD flags)
{
    return sys.MoveFileExW(from, to, flags | MOVEFILE_WRITE_THROUGH) ? Error() : last_error();
}

} // namespace

bool running_privileged()
{
    // The Administrators group counts only where it is enabled in the
    // token, that is in an elevated run (or with elevation switched off).
    alignas(SID) unsigned char administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    BOOL member = FALSE;
    return sys.CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) &&
           sys.CheckTokenMembership(nullptr, administrators, &member) && member;
}

Error File::close()
{
    HANDLE handle = handle_of(*this);
    handle_ = CLOSED;
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    return sys.CloseHandle(handle) ? Error() : last_error();
}

Directory::~Directory()
{
    close();
}

// The full path is kept, for the names looked up in the directory; the
// handle, which does not let the directory be renamed or deleted, keeps
// the path leading to it.
Error Directory::open(const char* path)
{
    close();
    WidePath wide, full;
    if (Error error = widen(path, wide))
        return error;
    DWORD length = sys.GetFullPathNameW(wide.text, WidePath::CAPACITY, full.text, nullptr);
    if (length == 0)
        return last_error();
    if (length >= static_cast<DWORD>(WidePath::CAPACITY))
        return too_long();
    if (Error error = narrow(full.text, path_, sizeof path_))
        return error;
    HANDLE opened = open_path(full.text, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (opened == INVALID_HANDLE_VALUE)
        return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    Error error = sys.GetFileInformationByHandle(opened, &info) ? Error() : last_error();
    if (!error && !is_directory(info.dwFileAttributes))
        error = error_from(ERROR_DIRECTORY);
    if (error) {
        sys.CloseHandle(opened);
        return error;
    }
    handle_ = value_of(opened);
    return {};
}

void Directory::close()
{
    (void)lock_file_.close();
    if (is_open())
        sys.CloseHandle(handle_of(*this));
    handle_ = File::CLOSED;
}

Error open_for_reading(const char* name, File& file)
{
    return open_checked(name, GENERIC_READ, false, file);
}

Error open_for_update(const char* name, File& file)
{
    return open_checked(name, GENERIC_READ | GENERIC_WRITE, true, file);
}

Error check_links(const char* name)
{
    WidePath path;
    if (Error error = widen(name, path))
        return error;
    if (!running_privileged())
        return sys.GetFileAttributesW(path.text) != INVALID_FILE_ATTRIBUTES ? Error()
                                                                            : last_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (Error error = entry_information(path.text, info))
        return error;
    return check_entry_for_privileged_run(info);
}

namespace {

// The directory that holds the file a data file's name leads to, and its
// name there; `found` is the entry the link rules were applied to.
Error resolve_in_directory(const char* name, Directory& directory,
                           char (&name_in_directory)[NAME_CAPACITY],
                           BY_HANDLE_FILE_INFORMATION& info)
{
    WidePath path;
    if (Error error = widen(name, path))
        return error;
    if (Error error = entry_information(path.text, info))
        return error;
    if (running_privileged())
        if (Error error = check_entry_for_privileged_run(info))
            return error;

    // A reparse point (followed only by an unprivileged run) stands for the
    // file it leads to, which lies in that file's own directory.
    char resolved[Directory::PATH_CAPACITY];
    const char* where = name;
    if (is_reparse_point(info.dwFileAttributes)) {
        HANDLE target =
            open_path(path.text, 0, FULL_SHARING, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
        if (target == INVALID_HANDLE_VALUE)
            return last_error();
        WidePath final_path;
        DWORD length = sys.GetFinalPathNameByHandleW(target, final_path.text, WidePath::CAPACITY,
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        Error error = length == 0 ? last_error() : Error();
        sys.CloseHandle(target);
        if (!error && length >= static_cast<DWORD>(WidePath::CAPACITY))
            error = too_long();
        // "\\?\C:\..." or "\\?\UNC\server\...": the prefix only lifts the
        // limit on a path's length.
        const wchar_t* plain = final_path.text;
        if (!error && std::wcsncmp(plain, L"\\\\?\\UNC\\", 8) == 0) {
            plain += 6;
            final_path.text[6] = L'\\';
        } else if (!error && std::wcsncmp(plain, L"\\\\?\\", 4) == 0) {
            plain += 4;
        }
        if (!error)
            error = narrow(plain, resolved, sizeof resolved);
        if (error)
            return error;
        where = resolved;
    }
    const char* base = base_name(where);
    if (std::snprintf(name_in_directory, NAME_CAPACITY, "%s", base) >=
        static_cast<int>(NAME_CAPACITY))
        return too_long();
    if (base == where)
        return directory.open(".");
    // The separator goes, unless what it ends is a root ("\", "C:\"); "C:"
    // is the current directory of its drive.
    std::size_t length = static_cast<std::size_t>(base - where);
    const char* separator = base - 1;
    if (*separator != ':' && separator != where && !(separator - where == 2 && where[1] == ':'))
        --length;
    char parent[Directory::PATH_CAPACITY];
    if (length >= sizeof parent)
        return too_long();
    std::memcpy(parent, where, length);
    parent[length] = '\0';
    return directory.open(parent);
}

} // namespace

Error open_resolved_for_reading(const char* name, Directory& directory,
                                char (&name_in_directory)[NAME_CAPACITY], File& file)
{
    BY_HANDLE_FILE_INFORMATION checked;
    if (Error error = resolve_in_directory(name, directory, name_in_directory, checked))
        return error;
    if (Error error = open_in_for_reading(directory, name_in_directory, file))
        return error;
    // For a privileged run the file opened must be the entry the rules were
    // applied to: the name may have been swapped since.
    FileIdentity opened;
    if (running_privileged() && (identity_of(file, opened) || opened != identity_from(checked))) {
        (void)file.close();
        return windows::untrusted_link_error();
    }
    return {};
}

Error open_in_for_reading(const Directory& directory, const char* name, File& file)
{
    WidePath path;
    if (Error error = widen_in(directory, name, path))
        return error;
    HANDLE opened = open_path(path.text, GENERIC_READ, FULL_SHARING, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (opened == INVALID_HANDLE_VALUE)
        return open_refusal(path.text);
    return adopt_checked(opened, {false, false, windows::changed_error}, file);
}

// The attributes are given at the creation, the read-only one too: the
// handle keeps the write access it was opened with.
Error create_exclusive_in(const Directory& directory, const char* name,
                          const FileAttributes& attributes, File& file)
{
    WidePath path;
    if (Error error = widen_in(directory, name, path))
        return error;
    DWORD kept = attributes.bits & KEPT_ATTRIBUTES;
    HANDLE created = open_path(path.text, GENERIC_READ | GENERIC_WRITE, FULL_SHARING, CREATE_NEW,
                               kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    if (created == INVALID_HANDLE_VALUE)
        return last_error();
    file.adopt(value_of(created));
    return {};
}

namespace {

// One call moves at most this much, as a DWORD counts it.
constexpr std::size_t LARGEST_TRANSFER = 1u << 30;

DWORD part_of(std::size_t count)
{
    return static_cast<DWORD>(count < LARGEST_TRANSFER ? count : LARGEST_TRANSFER);
}

OVERLAPPED at_offset(std::uint64_t offset)
{
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

// A pipe whose writer has gone, and a positioned read past the end, end the data.
bool is_end_of_data(DWORD error)
{
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF;
}

} // namespace

ReadResult read_fully_from(const File& file, const std::uint64_t* offset, void* buffer,
                           std::size_t count)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        DWORD got = 0;
        OVERLAPPED position = at_offset(offset == nullptr ? 0 : *offset + done);
        if (!sys.ReadFile(handle_of(file), bytes + done, part_of(count - done), &got,
                          offset == nullptr ? nullptr : &position)) {
            if (is_end_of_data(::GetLastError()))
                break;
            return {done, last_error()};
        }
        if (got == 0)
            break;
        done += got;
    }
    return {done, {}};
}

Error write_fully_from(const File& file, const std::uint64_t* offset, const void* bytes,
                       std::size_t count)
{
    const auto* next = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        DWORD written = 0;
        OVERLAPPED position = at_offset(offset == nullptr ? 0 : *offset + done);
        if (!sys.WriteFile(handle_of(file), next + done, part_of(count - done), &written,
                           offset == nullptr ? nullptr : &position))
            return last_error();
        if (written == 0)
            return error_from(ERROR_DISK_FULL);
        done += written;
    }
    return {};
}

Error sync_file(const File& file)
{
    return sys.FlushFileBuffers(handle_of(file)) ? Error() : last_error();
}

Error file_size(const File& file, std::uint64_t& size)
{
    LARGE_INTEGER length;
    if (!sys.GetFileSizeEx(handle_of(file), &length))
        return last_error();
    size = static_cast<std::uint64_t>(length.QuadPart);
    return {};
}

Error attributes_of(const File& file, FileAttributes& attributes)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!sys.GetFileInformationByHandle(handle_of(file), &info))
        return last_error();
    attributes = {info.dwFileAttributes, 0, 0, has_read_only_attribute(info.dwFileAttributes)};
    return {};
}

Error identity_of(const File& file, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!sys.GetFileInformationByHandle(handle_of(file), &info))
        return last_error();
    identity = identity_from(info);
    return {};
}

// A file extended to its end has its clusters allocated (it is not sparse),
// so the writes that fill it cannot run out of space.
Error reserve_space(const File& file, std::uint64_t size)
{
    if (size == 0)
        return {};
    std::uint64_t current = 0;
    if (Error error = file_size(file, current))
        return error;
    return current >= size ? Error() : set_end_of_file(file, size);
}

Error truncate_file(const File& file, std::uint64_t size)
{
    return set_end_of_file(file, size);
}

// Windows keeps no immutable or append-only marks.
bool is_immutable(const File&)
{
    return false;
}
bool is_immutable(const Directory&)
{
    return false;
}

// The system matches names ignoring case; the name the directory holds is
// compared with the spelling asked for.
bool entry_exists_exactly(const char* name)
{
    WidePath path;
    if (widen(name, path))
        return false;
    WIN32_FIND_DATAW found;
    HANDLE search = sys.FindFirstFileW(path.text, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    sys.FindClose(search);
    char spelling[NAME_CAPACITY * 3];
    return !narrow(found.cFileName, spelling, sizeof spelling) &&
           std::strcmp(spelling, base_name(name)) == 0;
}

bool list_directory(void (*visit)(const char* name, void* context), void* context)
{
    WIN32_FIND_DATAW found;
    HANDLE search = sys.FindFirstFileW(L"*", &found);
    if (search == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND; // an empty root
    do {
        char name[NAME_CAPACITY * 3];
        if (!narrow(found.cFileName, name, sizeof name))
            visit(name, context);
    } while (sys.FindNextFileW(search, &found));
    bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
    sys.FindClose(search);
    return complete;
}

bool is_read_only(const char* name)
{
    WidePath path;
    if (widen(name, path))
        return false;
    DWORD attributes = sys.GetFileAttributesW(path.text);
    return attributes != INVALID_FILE_ATTRIBUTES && has_read_only_attribute(attributes);
}

bool is_read_only_in(const Directory& directory, const char* name)
{
    WidePath path;
    if (widen_in(directory, name, path))
        return false;
    DWORD attributes = sys.GetFileAttributesW(path.text);
    return attributes != INVALID_FILE_ATTRIBUTES && !is_reparse_point(attributes) &&
           has_read_only_attribute(attributes);
}

namespace {

Error entry_information_in(const Directory& directory, const char* name,
                           BY_HANDLE_FILE_INFORMATION& info)
{
    WidePath path;
    Error error = widen_in(directory, name, path);
    return error ? error : entry_information(path.text, info);
}

} // namespace

Error identity_in(const Directory& directory, const char* name, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    Error error = entry_information_in(directory, name, info);
    if (!error)
        identity = identity_from(info);
    return error;
}

Error hard_links_in(const Directory& directory, const char* name, unsigned& links)
{
    BY_HANDLE_FILE_INFORMATION info;
    Error error = entry_information_in(directory, name, info);
    if (!error)
        links = info.nNumberOfLinks;
    return error;
}

Error delete_file(const char* name)
{
    WidePath path;
    Error error = widen(name, path);
    if (!error)
        error = deletable(path.text);
    return error ? error : delete_path(path.text);
}

Error delete_in(const Directory& directory, const char* name)
{
    WidePath path;
    Error error = widen_in(directory, name, path);
    if (!error)
        error = deletable(path.text);
    return error ? error : delete_path(path.text);
}

// The read-only attribute stops a delete even of this run's own file: it is
// taken off first. DeleteFileW removes no directory.
Error unlink_in(const Directory& directory, const char* name)
{
    WidePath path;
    if (Error error = widen_in(directory, name, path))
        return error;
    Error error = delete_path(path.text);
    if (error.code() != ERROR_ACCESS_DENIED)
        return error;
    DWORD attributes = sys.GetFileAttributesW(path.text);
    if (attributes == INVALID_FILE_ATTRIBUTES || !has_read_only_attribute(attributes))
        return error;
    DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (!sys.SetFileAttributesW(path.text, writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL))
        return last_error();
    return delete_path(path.text);
}

Error rename_no_replace(const char* from, const char* to)
{
    WidePath old_path, new_path;
    Error error = widen(from, old_path);
    if (!error)
        error = widen(to, new_path);
    return error ? error : move(old_path.text, new_path.text, 0);
}

// The new file keeps the attributes it was created with, those of the file it replaces.
Error rename_over_in(const Directory& directory, const char* from, const char* to)
{
    WidePath old_path, new_path;
    Error error = widen_in(directory, from, old_path);
    if (!error)
        error = widen_in(directory, to, new_path);
    return error ? error : move(old_path.text, new_path.text, MOVEFILE_REPLACE_EXISTING);
}

// Every rename is made with MOVEFILE_WRITE_THROUGH, which returns once the
// move is on the disk; Windows has no way to flush a directory.
Error sync_directory(const char*)
{
    return {};
}
Error sync_directory(const Directory&)
{
    return {};
}

// The lock is the share mode of a file that the run holds open: an
// exclusive run lets nobody else read or write it, shared runs let each
// other read it. Every holder asks for delete access and allows it, so
// that the file goes with the last of them, also when a run is killed.
Error lock_directory(Directory& directory, LockMode mode)
{
    WidePath path;
    if (Error error = widen_in(directory, LOCK_FILE_NAME, path))
        return error;
    const bool exclusive = mode == LockMode::exclusive;
    DWORD access = exclusive ? GENERIC_READ | GENERIC_WRITE | DELETE : GENERIC_READ | DELETE;
    DWORD sharing = exclusive ? FILE_SHARE_DELETE : FILE_SHARE_READ | FILE_SHARE_DELETE;
    HANDLE lock =
        open_path(path.text, access, sharing, OPEN_ALWAYS,
                  FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY);
    if (lock == INVALID_HANDLE_VALUE)
        return last_error(); // a sharing violation is busy
    (void)directory.lock_file().close();
    directory.lock_file().adopt(value_of(lock));
    return {};
}

} // namespace qz
