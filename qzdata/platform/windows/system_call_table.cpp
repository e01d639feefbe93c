#include "system_call_table.hpp"

// ntdll's own, declared in no header of the SDK.
extern "C" NTSYSAPI LONG NTAPI RtlGetLastNtStatus(void);

namespace qz::system_calls {

void set_failure(long error)
{
    ::SetLastError(static_cast<DWORD>(error));
}

// Windows has no signals that interrupt a call: an injected interruption
// lets the call be made.
long interruption()
{
    return 0;
}

long unsupported()
{
    return ERROR_NOT_SUPPORTED;
}

} // namespace qz::system_calls

namespace qz::windows {

// A failed open or create refuses access, a failed write or reservation
// finds the disk full, and every other failed call is an input/output error.
const SystemCallTable sys = {
    {"CreateFileW", ::CreateFileW, INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED},
    {"CloseHandle", ::CloseHandle, FALSE, ERROR_IO_DEVICE, true},
    {"ReadFile", ::ReadFile, FALSE, ERROR_IO_DEVICE},
    {"WriteFile", ::WriteFile, FALSE, ERROR_DISK_FULL, false, true, TRUE},
    {"FlushFileBuffers", ::FlushFileBuffers, FALSE, ERROR_IO_DEVICE},
    {"GetFileType", ::GetFileType, FILE_TYPE_UNKNOWN, ERROR_IO_DEVICE},
    {"GetFileInformationByHandle", ::GetFileInformationByHandle, FALSE, ERROR_IO_DEVICE},
    // Native calls return their status, which the next entry converts.
    {"NtOpenFile", ::NtOpenFile, static_cast<NTSTATUS>(0xC0000185) /* an I/O error */,
     ERROR_IO_DEVICE},
    {"RtlNtStatusToDosError", ::RtlNtStatusToDosError, ERROR_IO_DEVICE, ERROR_IO_DEVICE},
    {"DeviceIoControl", ::DeviceIoControl, FALSE, ERROR_IO_DEVICE},
    // Sets the end of a file: the reservation, and the cut after it.
    {"SetFileInformationByHandle", ::SetFileInformationByHandle, FALSE, ERROR_DISK_FULL},
    {"GetFileSizeEx", ::GetFileSizeEx, FALSE, ERROR_IO_DEVICE},
    {"GetFileAttributesW", ::GetFileAttributesW, INVALID_FILE_ATTRIBUTES, ERROR_IO_DEVICE},
    {"SetFileAttributesW", ::SetFileAttributesW, FALSE, ERROR_IO_DEVICE},
    {"GetFullPathNameW", ::GetFullPathNameW, 0, ERROR_IO_DEVICE},
    {"DeleteFileW", ::DeleteFileW, FALSE, ERROR_IO_DEVICE},
    {"MoveFileExW", ::MoveFileExW, FALSE, ERROR_IO_DEVICE},
    {"CreateHardLinkW", ::CreateHardLinkW, FALSE, ERROR_IO_DEVICE},
    {"FindFirstFileW", ::FindFirstFileW, INVALID_HANDLE_VALUE, ERROR_IO_DEVICE},
    {"FindNextFileW", ::FindNextFileW, FALSE, ERROR_IO_DEVICE},
    {"FindClose", ::FindClose, FALSE, ERROR_IO_DEVICE, true},
    {"GetVolumePathNameW", ::GetVolumePathNameW, FALSE, ERROR_IO_DEVICE},
    {"GetDiskFreeSpaceExW", ::GetDiskFreeSpaceExW, FALSE, ERROR_IO_DEVICE},
    {"GetDiskFreeSpaceW", ::GetDiskFreeSpaceW, FALSE, ERROR_IO_DEVICE},
    {"GetSecurityInfo", ::GetSecurityInfo, ERROR_IO_DEVICE, ERROR_IO_DEVICE},
    {"SetSecurityInfo", ::SetSecurityInfo, ERROR_IO_DEVICE, ERROR_IO_DEVICE},
    {"GetSecurityDescriptorControl", ::GetSecurityDescriptorControl, FALSE, ERROR_IO_DEVICE},
    // LocalFree returns null when it gave the memory back.
    {"LocalFree", [](HLOCAL memory) { return ::LocalFree(memory) == nullptr ? TRUE : FALSE; },
     FALSE, ERROR_IO_DEVICE, true},
    // A failed look at the status leaves none: the error code alone counts.
    {"RtlGetLastNtStatus", ::RtlGetLastNtStatus, 0, ERROR_IO_DEVICE},
    // A failed look counts as Windows, whose way is then taken.
    {"GetModuleHandleW", ::GetModuleHandleW, nullptr, ERROR_IO_DEVICE},
    {"GetProcAddress", ::GetProcAddress, nullptr, ERROR_IO_DEVICE},
    {"MultiByteToWideChar", ::MultiByteToWideChar, 0, ERROR_IO_DEVICE},
    {"WideCharToMultiByte", ::WideCharToMultiByte, 0, ERROR_IO_DEVICE},
    {"CreateWellKnownSid", ::CreateWellKnownSid, FALSE, ERROR_IO_DEVICE},
    // A failed look at the user's groups counts as an administrator: see
    // running_user.
    {"CheckTokenMembership", ::CheckTokenMembership, FALSE, ERROR_IO_DEVICE},
    {"OpenProcessToken",
     [](DWORD access, PHANDLE token) {
         return ::OpenProcessToken(::GetCurrentProcess(), access, token);
     },
     FALSE, ERROR_IO_DEVICE},
    {"LookupPrivilegeValueW", ::LookupPrivilegeValueW, FALSE, ERROR_IO_DEVICE},
    {"AdjustTokenPrivileges", ::AdjustTokenPrivileges, FALSE, ERROR_IO_DEVICE},
    {"GetStdHandle", ::GetStdHandle, INVALID_HANDLE_VALUE, ERROR_IO_DEVICE},
    {"SetStdHandle", ::SetStdHandle, FALSE, ERROR_IO_DEVICE},
    {"FormatMessageA",
     [](DWORD flags, DWORD message, DWORD language, LPSTR buffer, DWORD size) {
         return ::FormatMessageA(flags, nullptr, message, language, buffer, size, nullptr);
     },
     0, ERROR_IO_DEVICE},
    {"GetConsoleMode", ::GetConsoleMode, FALSE, ERROR_IO_DEVICE},
    {"SetConsoleMode", ::SetConsoleMode, FALSE, ERROR_IO_DEVICE},
    {"ReadConsoleInputA", ::ReadConsoleInputA, FALSE, ERROR_IO_DEVICE},
    {"WriteConsoleInputA", ::WriteConsoleInputA, FALSE, ERROR_IO_DEVICE},
    {"FlushConsoleInputBuffer", ::FlushConsoleInputBuffer, FALSE, ERROR_IO_DEVICE},
    {"SetConsoleCtrlHandler", ::SetConsoleCtrlHandler, FALSE, ERROR_IO_DEVICE},
    // No console, or a failed question: plain ASCII.
    {"GetConsoleOutputCP", ::GetConsoleOutputCP, 0, ERROR_IO_DEVICE},
};

} // namespace qz::windows
