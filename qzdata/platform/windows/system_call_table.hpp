#pragma once

// The Win32 functions that the platform layer calls, each once here. Every
// use in windows/ goes through `sys`, so that a test hook can fail any of them.

#include "../system_call_entry.hpp"

#include <windows.h>

#include <aclapi.h>
#include <winternl.h>

namespace qz::windows {

using system_calls::Entry;

struct SystemCallTable {
    // Files and directories.
    Entry<HANDLE(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)> CreateFileW;
    Entry<BOOL(HANDLE)> CloseHandle;
    Entry<BOOL(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)> ReadFile;
    Entry<BOOL(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)> WriteFile;
    Entry<BOOL(HANDLE)> FlushFileBuffers;
    Entry<DWORD(HANDLE)> GetFileType;
    Entry<BOOL(HANDLE, LPBY_HANDLE_FILE_INFORMATION)> GetFileInformationByHandle;
    // An open file or directory opened anew through its handle, as a
    // directory: the system's own word on whether it is one.
    Entry<NTSTATUS(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG)>
        NtOpenFile;
    Entry<ULONG(NTSTATUS)> RtlNtStatusToDosError;
    // What a reparse point holds: handle, control code, input, output,
    // the bytes given.
    Entry<BOOL(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)> DeviceIoControl;
    Entry<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)> SetFileInformationByHandle;
    Entry<BOOL(HANDLE, PLARGE_INTEGER)> GetFileSizeEx;
    Entry<DWORD(LPCWSTR)> GetFileAttributesW;
    Entry<BOOL(LPCWSTR, DWORD)> SetFileAttributesW;
    Entry<DWORD(LPCWSTR, DWORD, LPWSTR, LPWSTR*)> GetFullPathNameW;
    Entry<BOOL(LPCWSTR)> DeleteFileW;
    Entry<BOOL(LPCWSTR, LPCWSTR, DWORD)> MoveFileExW;
    // The new name, the file's name, and no security attributes.
    Entry<BOOL(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES)> CreateHardLinkW;
    Entry<HANDLE(LPCWSTR, LPWIN32_FIND_DATAW)> FindFirstFileW;
    Entry<BOOL(HANDLE, LPWIN32_FIND_DATAW)> FindNextFileW;
    Entry<BOOL(HANDLE)> FindClose;
    // The room on a volume: its root, the bytes free to this user, and the
    // size of a cluster.
    Entry<BOOL(LPCWSTR, LPWSTR, DWORD)> GetVolumePathNameW;
    Entry<BOOL(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER)> GetDiskFreeSpaceExW;
    Entry<BOOL(LPCWSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD)> GetDiskFreeSpaceW;
    // The security descriptor of a file that replaces another: these two
    // return their error rather than leaving it.
    Entry<DWORD(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                PSECURITY_DESCRIPTOR*)>
        GetSecurityInfo;
    Entry<DWORD(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL)>
        SetSecurityInfo;
    Entry<BOOL(PSECURITY_DESCRIPTOR, PSECURITY_DESCRIPTOR_CONTROL, LPDWORD)>
        GetSecurityDescriptorControl;
    Entry<BOOL(HLOCAL)> LocalFree; // true when the memory was given back
    // The status behind the last error, where one error code stands for
    // several (a file being deleted is "access denied").
    Entry<LONG()> RtlGetLastNtStatus;
    // Whether the system is Wine, by what its ntdll exports.
    Entry<HMODULE(LPCWSTR)> GetModuleHandleW;
    Entry<FARPROC(HMODULE, LPCSTR)> GetProcAddress;
    // Names: UTF-8 in the programs, UTF-16 in the system.
    Entry<int(UINT, DWORD, LPCCH, int, LPWSTR, int)> MultiByteToWideChar;
    Entry<int(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL)> WideCharToMultiByte;
    // The process and its user: the process's own token (access wanted, the
    // token), and the privilege that lets it give a file another owner.
    Entry<BOOL(WELL_KNOWN_SID_TYPE, PSID, PSID, DWORD*)> CreateWellKnownSid;
    Entry<BOOL(HANDLE, PSID, PBOOL)> CheckTokenMembership;
    Entry<BOOL(DWORD, PHANDLE)> OpenProcessToken;
    Entry<BOOL(LPCWSTR, LPCWSTR, PLUID)> LookupPrivilegeValueW;
    Entry<BOOL(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES, PDWORD)>
        AdjustTokenPrivileges;
    Entry<HANDLE(DWORD)> GetStdHandle;
    Entry<BOOL(DWORD, HANDLE)> SetStdHandle;
    // From the system's table of messages: flags, message, language, buffer, size.
    Entry<DWORD(DWORD, DWORD, DWORD, LPSTR, DWORD)> FormatMessageA;
    // The console.
    Entry<BOOL(HANDLE, LPDWORD)> GetConsoleMode;
    Entry<BOOL(HANDLE, DWORD)> SetConsoleMode;
    Entry<BOOL(HANDLE, PINPUT_RECORD, DWORD, LPDWORD)> ReadConsoleInputA;
    Entry<BOOL(HANDLE, const INPUT_RECORD*, DWORD, LPDWORD)> WriteConsoleInputA;
    Entry<BOOL(HANDLE)> FlushConsoleInputBuffer;
    Entry<BOOL(PHANDLER_ROUTINE, BOOL)> SetConsoleCtrlHandler;
    Entry<UINT()> GetConsoleOutputCP;
};

extern const SystemCallTable sys;

} // namespace qz::windows
