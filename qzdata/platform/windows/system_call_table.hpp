#pragma once

// The Win32 functions that the platform layer calls, each once here. Every
// use in windows/ goes through `sys`, so that a test hook can fail any of them.

#include "../system_call_entry.hpp"

#include <windows.h>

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
    Entry<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)> SetFileInformationByHandle;
    Entry<BOOL(HANDLE, PLARGE_INTEGER)> GetFileSizeEx;
    Entry<DWORD(HANDLE, LPWSTR, DWORD, DWORD)> GetFinalPathNameByHandleW;
    Entry<DWORD(LPCWSTR)> GetFileAttributesW;
    Entry<BOOL(LPCWSTR, DWORD)> SetFileAttributesW;
    Entry<DWORD(LPCWSTR, DWORD, LPWSTR, LPWSTR*)> GetFullPathNameW;
    Entry<BOOL(LPCWSTR)> DeleteFileW;
    Entry<BOOL(LPCWSTR, LPCWSTR, DWORD)> MoveFileExW;
    Entry<HANDLE(LPCWSTR, LPWIN32_FIND_DATAW)> FindFirstFileW;
    Entry<BOOL(HANDLE, LPWIN32_FIND_DATAW)> FindNextFileW;
    Entry<BOOL(HANDLE)> FindClose;
    // Names: UTF-8 in the programs, UTF-16 in the system.
    Entry<int(UINT, DWORD, LPCCH, int, LPWSTR, int)> MultiByteToWideChar;
    Entry<int(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL)> WideCharToMultiByte;
    // The process and its user.
    Entry<BOOL(WELL_KNOWN_SID_TYPE, PSID, PSID, DWORD*)> CreateWellKnownSid;
    Entry<BOOL(HANDLE, PSID, PBOOL)> CheckTokenMembership;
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
};

extern const SystemCallTable sys;

} // namespace qz::windows
