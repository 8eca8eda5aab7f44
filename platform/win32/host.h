// The Win32 calls platform/ makes, through one table a test can patch to
// inject a failing read, write, flush or rename. Only platform/ and its
// tests include this header.
#pragma once
#include <windows.h>

namespace host {

struct Syscalls {
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::ReadFile) ReadFile;
    decltype(&::WriteFile) WriteFile;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::GetFileSizeEx) GetFileSizeEx;
    decltype(&::GetFileType) GetFileType;
    decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
    decltype(&::FlushFileBuffers) FlushFileBuffers;
    decltype(&::FindFirstFileW) FindFirstFileW;
    decltype(&::FindNextFileW) FindNextFileW;
    decltype(&::FindClose) FindClose;
    decltype(&::GetFileAttributesW) GetFileAttributesW;
    decltype(&::SetFileAttributesW) SetFileAttributesW;
    decltype(&::MoveFileExW) MoveFileExW;
    decltype(&::DeleteFileW) DeleteFileW;
    decltype(&::GetFullPathNameW) GetFullPathNameW;
    decltype(&::GetFinalPathNameByHandleW) GetFinalPathNameByHandleW;
    decltype(&::GetConsoleMode) GetConsoleMode;
    decltype(&::SetConsoleMode) SetConsoleMode;
    decltype(&::GetLogicalDrives) GetLogicalDrives;
};

// The live table; a test may replace entries and must restore them.
extern Syscalls sys;
// The real calls, for restoring.
extern const Syscalls real;

// Forgets every cached directory, handle and the trusted path prefix, so a
// test starts as a fresh run would. Open handles are closed.
void reset_for_test();

// Screen output: rebinds the screen to fd (console or transcript as the
// host says), emptied to the state at program start.
void reset_screen_for_test(int fd);
// Writes out whatever the screen still holds (as at exit).
void flush_screen_for_test();

}  // namespace host

namespace plat {

// Shows the cursor if the run hid it and puts the console back in the mode
// it had before the run.
void RestoreConsole();

}  // namespace plat
