// Files and directories on Windows. There is no openat: a Directory keeps
// its full path, and every name in it is looked up under that path. The
// directory's handle, held without delete sharing, keeps it from being
// renamed or removed meanwhile, so that the path keeps leading there.

#include "error.hpp"
#include "link_target.hpp"
#include "path_root.hpp"
#include "system_call_table.hpp"

#include "qzdata/platform/system_handle.hpp"

#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace qz {

using windows::error_from;
using windows::is_separator;
using windows::last_error;
using windows::root_length;
using windows::sys;

namespace {

HANDLE handle_of(const Handle& handle)
{
    return reinterpret_cast<HANDLE>(SystemHandle::value(handle));
}

void adopt(Handle& handle, HANDLE value)
{
    SystemHandle::adopt(handle, reinterpret_cast<std::intptr_t>(value));
}

// Others may read, write, rename and delete a data file while it is open,
// as on POSIX: the directory lock is what keeps the tools' runs apart.
constexpr DWORD FULL_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes a file that replaces another takes over from it.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The file whose share mode is the lock of a directory.
constexpr char LOCK_FILE_NAME[] = "QZ-LOCK.TMP";

// The status behind "access denied" for a file that is being deleted: its
// name stays until the last handle on it is closed, and nobody can open it
// meanwhile.
constexpr LONG STATUS_OF_DELETE_PENDING = static_cast<LONG>(0xC0000056);

// A path as the system takes it: UTF-16, ended by a zero. The programs'
// names are UTF-8. A name in a directory may be a whole path itself (where
// a link led), so there is room for two.
struct WidePath {
    static constexpr int CAPACITY = 2 * Directory::PATH_CAPACITY + 2;
    wchar_t text[CAPACITY];
};

// Widens `name` onto the end of the `used` code units of `path`. ASCII is
// the same in UTF-16, code unit for code unit: the data files' names and
// most paths need no conversion, which then cannot fail between a failed
// step and the removal of its temporary file. A name that does not fit is
// the conversion's to refuse, in the system's words.
Error widen_onto(const char* name, WidePath& path, std::size_t& used)
{
    const std::size_t room = WidePath::CAPACITY - used;
    std::size_t length = 0;
    while (name[length] != '\0' && static_cast<unsigned char>(name[length]) < 0x80)
        ++length;
    if (name[length] == '\0' && length < room) {
        for (std::size_t i = 0; i <= length; ++i)
            path.text[used + i] = static_cast<wchar_t>(name[i]);
        used += length;
        return {};
    }
    const int made = sys.MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1,
                                             path.text + used, static_cast<int>(room));
    if (made == 0)
        return last_error();
    used += static_cast<std::size_t>(made) - 1; // the ending zero is no part of it
    return {};
}

Error widen(const char* name, WidePath& path)
{
    std::size_t used = 0;
    return widen_onto(name, path, used);
}

Error narrow(const wchar_t* wide, char* name, std::size_t capacity)
{
    return sys.WideCharToMultiByte(CP_UTF8, 0, wide, -1, name, static_cast<int>(capacity), nullptr,
                                   nullptr) != 0
               ? Error()
               : last_error();
}

// The path of `name` in `directory`: a name that gives its drive ("C:/...")
// or its server ("//server/share/...") stands alone, as the target of a
// link does, and one that begins with a separator begins at the root of
// the directory's drive. An empty name is the directory, ended by a
// separator, as a volume's functions want it.
Error widen_in(const Directory& directory, const char* name, WidePath& path)
{
    const char* base = SystemHandle::path(directory);
    std::size_t used = 0;
    if ((name[0] != '\0' && name[1] == ':') || (is_separator(name[0]) && is_separator(name[1])))
        return widen_onto(name, path, used);
    if (Error error = widen_onto(base, path, used))
        return error;
    if (is_separator(name[0])) {
        used = root_length(path.text);
        path.text[used] = L'\0';
    } else if (used > 0 && !is_separator(path.text[used - 1])) {
        if (Error error = widen_onto("\\", path, used))
            return error;
    }
    return widen_onto(name, path, used);
}

bool is_reparse_point(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_directory(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

EntryKind kind_of(DWORD attributes)
{
    if (is_reparse_point(attributes))
        return EntryKind::link;
    if (is_directory(attributes))
        return EntryKind::directory;
    return EntryKind::regular;
}

Error describe_open(HANDLE handle, EntryInfo& info)
{
    BY_HANDLE_FILE_INFORMATION file;
    if (!sys.GetFileInformationByHandle(handle, &file))
        return last_error();
    info.identity.device = file.dwVolumeSerialNumber;
    info.identity.number =
        static_cast<std::uint64_t>(file.nFileIndexHigh) << 32 | file.nFileIndexLow;
    info.identity.kind = kind_of(file.dwFileAttributes);
    info.links = file.nNumberOfLinks;
    info.size = static_cast<std::uint64_t>(file.nFileSizeHigh) << 32 | file.nFileSizeLow;
    info.bits = file.dwFileAttributes;
    // The attribute on a directory only marks it for the shell: its entries
    // are made and removed all the same.
    info.read_only = (file.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                     info.identity.kind != EntryKind::directory;
    // Owners are security identifiers, not numbers; and Windows keeps no
    // immutable marks, nor a directory whose entries only their owners remove.
    info.owners_known = false;
    info.immutable = false;
    info.owners_only_removal = false;
    return {};
}

// Whether this user may write the file, or make entries in the directory,
// as the system decides it (the access control list, a write-protected
// volume, the read-only attribute of a file): the entry is opened for just
// that and closed at once, with the rights a run asks for there. A file is
// opened for update as open_file opens it. A directory is asked for making
// files only: an entry is removed or renamed by the right to delete it,
// which Modify gives every file in the directory (FILE_DELETE_CHILD, which
// removes any entry, comes with Full control alone), and which
// removal_access asks of the entry itself. Every other share mode
// is allowed, so that only a handle that lets nobody write stands in the way.
Error probe_write_access(const wchar_t* path, EntryKind kind, DWORD no_follow)
{
    const bool directory = kind == EntryKind::directory;
    const DWORD access = directory ? FILE_ADD_FILE : GENERIC_READ | GENERIC_WRITE;
    const DWORD flags = (directory ? FILE_FLAG_BACKUP_SEMANTICS : 0) | no_follow;
    HANDLE probe =
        sys.CreateFileW(path, access, FULL_SHARING, nullptr, OPEN_EXISTING, flags, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return last_error();
    sys.CloseHandle(probe);
    return {};
}

// The privilege that lets a run give a file any owner, enabled while the
// owner is set and then put back as it was: with it enabled, an open with
// backup semantics would pass by the access control lists that the test
// of a directory's write access asks about.
class RestorePrivilege {
public:
    RestorePrivilege() = default;
    RestorePrivilege(const RestorePrivilege&) = delete;
    RestorePrivilege& operator=(const RestorePrivilege&) = delete;
    ~RestorePrivilege()
    {
        if (token_ == nullptr)
            return;
        if (changed_)
            sys.AdjustTokenPrivileges(token_, FALSE, &previous_, 0, nullptr, nullptr);
        sys.CloseHandle(token_);
    }

    Error enable()
    {
        HANDLE token = nullptr;
        if (!sys.OpenProcessToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
            return last_error();
        token_ = token;
        TOKEN_PRIVILEGES wanted{};
        wanted.PrivilegeCount = 1;
        wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (!sys.LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &wanted.Privileges[0].Luid))
            return last_error();
        DWORD size = 0;
        if (!sys.AdjustTokenPrivileges(token_, FALSE, &wanted, sizeof previous_, &previous_, &size))
            return last_error();
        // It succeeds also where the token has no such privilege to enable,
        // and says so in the last error.
        if (::GetLastError() == ERROR_NOT_ALL_ASSIGNED)
            return last_error();
        changed_ = true;
        return {};
    }

private:
    HANDLE token_ = nullptr;
    TOKEN_PRIVILEGES previous_{};
    bool changed_ = false;
};

// Wine's ntdll tells its version; the system's has no such function. On a
// Unix file system Wine keeps no security descriptor of a file: the one it
// shows is made from the file's mode, and one that is set is turned back
// into a mode, which loses the group's bits and takes in the directory's
// entries whatever the protection says (a file of mode 0640 comes out
// 0775). There the new file keeps the mode that Wine gives every file it
// makes, and the read-only attribute, which Wine keeps as the write bits.
bool running_under_wine()
{
    HMODULE ntdll = sys.GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && sys.GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether an access control list holds entries of its own, and entries it
// inherited from its directory. The list is the system's, read in place.
struct AclEntries {
    bool own = false;
    bool inherited = false;
};

AclEntries entries_of(const ACL* acl)
{
    AclEntries entries;
    const auto* first = reinterpret_cast<const unsigned char*>(acl);
    std::size_t at = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount && at + sizeof(ACE_HEADER) <= acl->AclSize; ++i) {
        ACE_HEADER header;
        std::memcpy(&header, first + at, sizeof header);
        if ((header.AceFlags & INHERITED_ACE) != 0)
            entries.inherited = true;
        else
            entries.own = true;
        if (header.AceSize == 0)
            break;
        at += header.AceSize;
    }
    return entries;
}

// The model's access control list goes to the new file, and for a
// privileged run its owner too (anyone else makes files of its own, and the
// portable rules never ask it to keep another owner here).
//
// The list is the model's own entries and those it inherits from its
// directory, which is the new file's directory too:
//   - a list of inherited entries only is not set: the new file was given
//     the same ones when it was made, and inherits as the model does;
//   - a list that inherits and has entries of its own is set unprotected:
//     the access control functions then take the inherited entries from
//     the directory rather than from the list, so the new file goes on
//     inheriting as its directory changes, as the model does;
//   - a protected list, and one that inherits nothing (made where nothing
//     was to inherit, or set as it stands), is set protected, as it is:
//     set unprotected, it would take the directory's entries besides, and
//     let more users in than the model does.
// A list that inherits is never set protected, which would freeze a copy
// of the directory's entries on the file.
Error copy_security(HANDLE model, HANDLE file, bool privileged)
{
    if (running_under_wine())
        return {};
    RestorePrivilege restore;
    if (privileged)
        if (Error error = restore.enable())
            return error;
    const SECURITY_INFORMATION wanted =
        DACL_SECURITY_INFORMATION | (privileged ? OWNER_SECURITY_INFORMATION : 0);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD code = sys.GetSecurityInfo(model, SE_FILE_OBJECT, wanted, &owner, nullptr, &dacl, nullptr,
                                     &descriptor);
    // A file system that keeps no security (FAT) has none to copy.
    if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION)
        return {};
    if (code != ERROR_SUCCESS)
        return error_from(code);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    Error error;
    if (!sys.GetSecurityDescriptorControl(descriptor, &control, &revision)) {
        error = last_error();
    } else {
        // No list at all lets everyone in, as it does on the model.
        const AclEntries entries = dacl != nullptr ? entries_of(dacl) : AclEntries{true, false};
        const bool protected_list = (control & SE_DACL_PROTECTED) != 0 || !entries.inherited;
        SECURITY_INFORMATION set = privileged ? OWNER_SECURITY_INFORMATION : 0;
        if (protected_list || entries.own)
            set |= DACL_SECURITY_INFORMATION |
                   (protected_list ? PROTECTED_DACL_SECURITY_INFORMATION
                                   : UNPROTECTED_DACL_SECURITY_INFORMATION);
        if (set != 0)
            error = error_from(sys.SetSecurityInfo(
                file, SE_FILE_OBJECT, set, privileged ? owner : nullptr, nullptr, dacl, nullptr));
    }
    sys.LocalFree(descriptor);
    return error;
}

Error set_end_of_file(const File& file, std::uint64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return sys.SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end)
               ? Error()
               : last_error();
}

Error delete_path(const wchar_t* path)
{
    return sys.DeleteFileW(path) ? Error() : last_error();
}

// Whether a failed open of the lock file met another run's lock: a share
// mode that excludes this run's, or a lock file whose maker has ended while
// another run still holds it. That one is being deleted: it can be neither
// opened nor made anew until that run ends, so it is held. The system
// refuses access to it, and only the status behind the refusal tells it
// from a real one.
bool lock_held(const Error& error)
{
    return error.is(Error::Kind::busy) || (error.code() == ERROR_ACCESS_DENIED &&
                                           sys.RtlGetLastNtStatus() == STATUS_OF_DELETE_PENDING);
}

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

// Why an open handle is no directory's, in the system's words: the handle
// opened anew through itself as a directory, which the system refuses for
// anything else. None where it is one after all.
Error not_a_directory(HANDLE handle)
{
    UNICODE_STRING itself{0, 0, nullptr};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &itself, 0, handle, nullptr);
    IO_STATUS_BLOCK status;
    HANDLE again = nullptr;
    const NTSTATUS opened = sys.NtOpenFile(&again, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes,
                                           &status, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
                                               FILE_OPEN_FOR_BACKUP_INTENT);
    if (opened < 0)
        return windows::error_from_status(opened);
    sys.CloseHandle(again);
    return {};
}

// The handle of the entry that `path` names, without following it, for
// what only a handle tells: no access is asked, so that no share mode of
// another handle stands in the way, and backup semantics open a directory
// too.
HANDLE open_entry(const wchar_t* path, DWORD no_follow)
{
    return sys.CreateFileW(path, 0, FULL_SHARING, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | no_follow, nullptr);
}

} // namespace

Error Handle::close()
{
    const std::intptr_t value = SystemHandle::release(*this);
    if (value == SystemHandle::closed())
        return {};
    return sys.CloseHandle(reinterpret_cast<HANDLE>(value)) ? Error() : last_error();
}

// The full path is kept, for the names looked up in the directory. The
// handle lists the directory and shares reading and writing but not
// deletion, so that the directory cannot be renamed or removed while it
// is held.
Error open_directory(const Directory* at, const char* path, Directory& opened)
{
    (void)opened.close();
    WidePath wide;
    if (Error error = at == nullptr ? widen(path, wide) : widen_in(*at, path, wide))
        return error;
    // Room for the longest path the system makes, so that one that is too
    // long to keep is the conversion's to refuse.
    static constexpr DWORD LONGEST_PATH = 32768;
    wchar_t full[LONGEST_PATH];
    full[0] = L'\0';
    DWORD length = sys.GetFullPathNameW(wide.text, LONGEST_PATH, full, nullptr);
    if (length == 0)
        return last_error();
    full[LONGEST_PATH - 1] = L'\0';
    char* kept = SystemHandle::path(opened);
    if (Error error = narrow(full, kept, Directory::PATH_CAPACITY)) {
        kept[0] = '\0';
        return error;
    }
    HANDLE handle = sys.CreateFileW(full, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    // Backup semantics open a file as well.
    BY_HANDLE_FILE_INFORMATION info;
    Error error = sys.GetFileInformationByHandle(handle, &info) ? Error() : last_error();
    if (!error && !is_directory(info.dwFileAttributes))
        error = not_a_directory(handle);
    if (error) {
        sys.CloseHandle(handle);
        return error;
    }
    adopt(opened, handle);
    return {};
}

// A named entry is opened as open_entry opens it; a reparse point itself
// unless the link is followed.
Error describe(const Directory& at, const char* name, Follow follow, EntryInfo& info)
{
    info = {};
    if (name[0] == '\0')
        return describe_open(handle_of(at), info);
    WidePath path;
    if (Error error = widen_in(at, name, path))
        return error;
    // "." is the directory itself, never a link that leads there.
    const bool itself = std::strcmp(name, ".") == 0;
    const DWORD no_follow = follow == Follow::no && !itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    HANDLE entry = open_entry(path.text, no_follow);
    if (entry == INVALID_HANDLE_VALUE)
        return last_error();
    Error error = describe_open(entry, info);
    sys.CloseHandle(entry);
    return error;
}

Error write_access(const Directory& at, const char* name, EntryKind kind)
{
    WidePath path;
    if (Error error = widen_in(at, name, path))
        return error;
    // "." is the directory itself, never a link that leads there.
    const DWORD no_follow = std::strcmp(name, ".") == 0 ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
    return probe_write_access(path.text, kind, no_follow);
}

Error describe(const File& file, EntryInfo& info)
{
    info = {};
    return describe_open(handle_of(file), info);
}

// One hop: the target that the reparse point itself holds, as
// link_target gives it. A whole path comes with its drive or its server
// ("C:/data/BOOTH.QZ", "//server/share/BOOTH.QZ"), which the portable code
// joins and splits as it does POSIX paths and which the system takes as it
// is. A target that does not fit in `capacity` is empty, as on POSIX.
Error read_link(const Directory& directory, const char* name, char* target, std::size_t capacity)
{
    WidePath path;
    if (Error error = widen_in(directory, name, path))
        return error;
    HANDLE link = open_entry(path.text, FILE_FLAG_OPEN_REPARSE_POINT);
    if (link == INVALID_HANDLE_VALUE)
        return last_error();
    alignas(8) unsigned char data[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    DWORD size = 0;
    Error error = sys.DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data, sizeof data,
                                      &size, nullptr)
                      ? Error()
                      : last_error();
    sys.CloseHandle(link);
    if (error)
        return error;
    WidePath wide;
    windows::link_target(data, size, path.text, wide.text, WidePath::CAPACITY);
    if (sys.WideCharToMultiByte(CP_UTF8, 0, wide.text, -1, target, static_cast<int>(capacity),
                                nullptr, nullptr) != 0)
        return {};
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return last_error();
    target[0] = '\0';
    return {};
}

Error list_directory(const Directory& directory, void (*visit)(const char* name, void* context),
                     void* context)
{
    WidePath pattern;
    if (Error error = widen_in(directory, "*", pattern))
        return error;
    WIN32_FIND_DATAW found;
    HANDLE search = sys.FindFirstFileW(pattern.text, &found);
    if (search == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? Error() : last_error(); // an empty root
    Error error;
    for (;;) {
        // A name has at most MAX_PATH code units, each at most 3 bytes of
        // UTF-8 (a pair of surrogates 4).
        char name[4 * MAX_PATH];
        error = narrow(found.cFileName, name, sizeof name);
        if (error)
            break;
        visit(name, context);
        if (!sys.FindNextFileW(search, &found)) {
            if (::GetLastError() != ERROR_NO_MORE_FILES)
                error = last_error();
            break;
        }
    }
    sys.FindClose(search);
    return error;
}

// Without backup semantics no directory opens as a file: the system
// refuses access to one. A reparse point is opened itself, never followed,
// and stays open: describe of the file says link, and its identity is the
// link's (a link to a directory is refused as a directory is). A device has
// no file information, and its error stands.
Error open_file(const Directory& directory, const char* name, Access access, File& file)
{
    (void)file.close();
    WidePath path;
    if (Error error = widen_in(directory, name, path))
        return error;
    const DWORD wanted = access == Access::read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    HANDLE opened = sys.CreateFileW(path.text, wanted, FULL_SHARING, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (Error error = sys.GetFileInformationByHandle(opened, &info) ? Error() : last_error()) {
        sys.CloseHandle(opened);
        return error;
    }
    adopt(file, opened);
    return {};
}

// The attributes are given at the creation, the read-only one too: the
// handle keeps the write access it was opened with. The handle may also
// set the access control list and, for a privileged run, the owner.
Error create_file(const Directory& directory, const char* name, const File& model, File& created)
{
    (void)created.close();
    BY_HANDLE_FILE_INFORMATION like;
    if (!sys.GetFileInformationByHandle(handle_of(model), &like))
        return last_error();
    RunningUser user;
    running_user(user);
    WidePath path;
    if (Error error = widen_in(directory, name, path))
        return error;
    const DWORD kept = like.dwFileAttributes & KEPT_ATTRIBUTES;
    const DWORD access =
        GENERIC_READ | GENERIC_WRITE | WRITE_DAC | (user.privileged ? WRITE_OWNER : 0);
    HANDLE file = sys.CreateFileW(path.text, access, FULL_SHARING, nullptr, CREATE_NEW,
                                  kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return last_error();
    adopt(created, file);
    return copy_security(handle_of(model), file, user.privileged);
}

// create_file gives the new file the whole security descriptor and the
// attributes that a run keeps: nothing is left out that it reports here.
Error attributes_left_out(const File&, const File*, char* names, std::size_t capacity)
{
    if (capacity > 0)
        names[0] = '\0';
    return {};
}

// A positioned read past the end, and a pipe whose writer has gone, end
// the data.
Transfer read_at(const File& file, std::uint64_t offset, void* buffer, std::size_t count)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    Transfer done;
    while (done.count < count) {
        DWORD got = 0;
        OVERLAPPED position = at_offset(offset + done.count);
        if (!sys.ReadFile(handle_of(file), bytes + done.count, part_of(count - done.count), &got,
                          &position)) {
            const DWORD code = ::GetLastError();
            if (code != ERROR_HANDLE_EOF && code != ERROR_BROKEN_PIPE)
                done.error = error_from(code);
            break;
        }
        if (got == 0)
            break;
        done.count += got;
    }
    return done;
}

Transfer write_at(const File& file, std::uint64_t offset, const void* bytes, std::size_t count)
{
    const auto* next = static_cast<const unsigned char*>(bytes);
    Transfer done;
    while (done.count < count) {
        DWORD written = 0;
        OVERLAPPED position = at_offset(offset + done.count);
        if (!sys.WriteFile(handle_of(file), next + done.count, part_of(count - done.count),
                           &written, &position)) {
            done.error = last_error();
            break;
        }
        // None taken is a short write like any other: the next one takes
        // more, or fails with the system's reason (ERROR_DISK_FULL).
        done.count += written;
    }
    return done;
}

// The end of the file is set where it is to be. A file that is not sparse
// has its clusters allocated as it grows, so the writes that fill a
// reservation cannot run out of space; a reservation never shortens a file.
Error resize(const File& file, std::uint64_t size, Space space)
{
    if (space == Space::reserve) {
        if (size == 0)
            return {};
        LARGE_INTEGER length;
        if (!sys.GetFileSizeEx(handle_of(file), &length))
            return last_error();
        if (static_cast<std::uint64_t>(length.QuadPart) >= size)
            return {};
    }
    return set_end_of_file(file, size);
}

Error sync(const File& file)
{
    return sys.FlushFileBuffers(handle_of(file)) ? Error() : last_error();
}

// Every rename is made with MOVEFILE_WRITE_THROUGH, which returns once the
// move is on the disk; Windows has no way to flush a directory.
Error sync(const Directory&)
{
    return {};
}

// The read-only attribute stops a delete even of this run's own file, or of
// a stale one that the rules let go: it is taken off for the delete, and put
// back where the delete fails all the same, so that a file that stays keeps
// it. DeleteFileW removes no directory (the system refuses access to one),
// nor a link to one.
Error remove_entry(const Directory& directory, const char* name)
{
    WidePath path;
    if (Error error = widen_in(directory, name, path))
        return error;
    Error error = delete_path(path.text);
    if (error.code() != ERROR_ACCESS_DENIED)
        return error;
    const DWORD attributes = sys.GetFileAttributesW(path.text);
    if (attributes == INVALID_FILE_ATTRIBUTES || is_directory(attributes) ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0)
        return error;
    DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (!sys.SetFileAttributesW(path.text, writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL))
        return last_error();
    error = delete_path(path.text);
    if (error)
        (void)sys.SetFileAttributesW(path.text, attributes);
    return error;
}

// A rename or a delete opens the entry for deletion, which the system grants
// by the entry's own access control list (the right to delete it, which
// Modify gives), or else by its directory's (the right to delete any entry
// there, which only Full control gives); and only where no other handle on
// the entry keeps others from deleting it. The entry is opened so, never
// followed and sharing everything, and closed at once; the directory is
// asked only where the entry's own list refuses, by opening it anew through
// the run's handle with just that right.
Error removal_access(const Directory& directory, const char* name)
{
    WidePath path;
    if (Error error = widen_in(directory, name, path))
        return error;
    HANDLE entry =
        sys.CreateFileW(path.text, DELETE, FULL_SHARING, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry != INVALID_HANDLE_VALUE) {
        sys.CloseHandle(entry);
        return {};
    }
    const Error refused = last_error();
    if (refused.code() != ERROR_ACCESS_DENIED)
        return refused;
    UNICODE_STRING itself{0, 0, nullptr};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &itself, 0, handle_of(directory), nullptr);
    IO_STATUS_BLOCK status;
    HANDLE again = nullptr;
    if (sys.NtOpenFile(&again, FILE_DELETE_CHILD | SYNCHRONIZE, &attributes, &status, FULL_SHARING,
                       FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT) < 0)
        return refused;
    sys.CloseHandle(again);
    return {};
}

// The system says ERROR_ALREADY_EXISTS of a name that is taken, also when
// it is spelt otherwise: names match ignoring case.
Error rename_entry(const Directory& directory, const char* from, const char* to, Replace replace)
{
    WidePath old_path, new_path;
    if (Error error = widen_in(directory, from, old_path))
        return error;
    if (Error error = widen_in(directory, to, new_path))
        return error;
    const DWORD flags =
        MOVEFILE_WRITE_THROUGH | (replace == Replace::yes ? MOVEFILE_REPLACE_EXISTING : 0);
    return sys.MoveFileExW(old_path.text, new_path.text, flags) ? Error() : last_error();
}

Error link_entry(const Directory& directory, const char* from, const char* to)
{
    WidePath old_path, new_path;
    if (Error error = widen_in(directory, from, old_path))
        return error;
    if (Error error = widen_in(directory, to, new_path))
        return error;
    // A volume without hard links (FAT) says ERROR_INVALID_FUNCTION or
    // ERROR_NOT_SUPPORTED; a name that is taken, ERROR_ALREADY_EXISTS.
    return sys.CreateHardLinkW(new_path.text, old_path.text, nullptr) ? Error() : last_error();
}

// The lock is the share mode of QZ-LOCK.TMP, held open in `lock` for the
// run: an exclusive run shares it with nobody, and shared runs share
// reading it with each other; whoever asks for what another holder does
// not share meets a sharing violation, which is busy.
//
// Only a file that this run made is ever deleted. The run first makes the
// file anew with FILE_FLAG_DELETE_ON_CLOSE: the system deletes it once the
// last handle on it is closed, also when the run is killed. Where the name
// is taken, the file there is opened as it is, and never deleted: another
// run's lock (whose maker deletes it), one left by a run on a system that
// went down (delete-on-close does not outlast the system; the hidden file
// then stays until someone deletes it, and locks as well as a new one), or
// any other file that happens to bear the name, which is only ever read.
//
// A run that joins shares deletion, as the maker's handle has delete
// access; the maker shares only reading, so that nobody renames the file
// from under the runs that hold it. When the maker ends before a run that
// joined it, the file is being deleted until that run ends too: no run can
// open it or make it anew meanwhile, and the lock counts as held (a run
// that would only look waits for the last one to end, as an exclusive one
// does).
//
// The name is never followed: a reparse point there is opened itself,
// which locks as well as a file, and no file is ever made where it leads.
Error lock_directory(const Directory& directory, LockMode mode, File& lock, bool& held)
{
    (void)lock.close();
    held = false;
    WidePath path;
    if (Error error = widen_in(directory, LOCK_FILE_NAME, path))
        return error;
    const bool exclusive = mode == LockMode::exclusive;
    const DWORD maker_sharing = exclusive ? 0 : FILE_SHARE_READ;
    const DWORD joiner_sharing = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_DELETE;
    Error error;
    // A file found under the name may go before it is opened, with the run
    // that held it: then the name is free to make it again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        HANDLE made =
            sys.CreateFileW(path.text, GENERIC_READ | DELETE, maker_sharing, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY |
                                FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
        if (made != INVALID_HANDLE_VALUE) {
            adopt(lock, made);
            return {};
        }
        error = last_error();
        held = lock_held(error);
        if (!error.is(Error::Kind::already_exists))
            return error;
        HANDLE joined = sys.CreateFileW(path.text, GENERIC_READ, joiner_sharing, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (joined != INVALID_HANDLE_VALUE) {
            adopt(lock, joined);
            return {};
        }
        error = last_error();
        held = lock_held(error);
        if (!error.is(Error::Kind::not_found))
            return error;
    }
    return error;
}

// The share mode of the lock file's open is the lock, fixed when it is opened.
Error relock_directory(const Directory& directory, LockMode mode, File& lock, bool& held)
{
    return lock_directory(directory, mode, lock, held);
}

// The bytes free to this user (its quota, where it has one) and the size of
// a cluster, which the volume's root tells. Windows counts no free entries.
Error free_space(const Directory& directory, FreeSpace& space)
{
    WidePath path;
    if (Error error = widen_in(directory, "", path))
        return error;
    ULARGE_INTEGER available, total, free;
    if (!sys.GetDiskFreeSpaceExW(path.text, &available, &total, &free))
        return last_error();
    WidePath root;
    if (!sys.GetVolumePathNameW(path.text, root.text, WidePath::CAPACITY))
        return last_error();
    DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
    if (!sys.GetDiskFreeSpaceW(root.text, &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                               &clusters))
        return last_error();
    const std::uint64_t cluster =
        static_cast<std::uint64_t>(sectors_per_cluster) * bytes_per_sector;
    space.bytes = available.QuadPart;
    space.block = cluster > 0 ? cluster : 1;
    space.entries = UINT64_MAX;
    return {};
}

} // namespace qz
