// The table of Win32 calls: every call platform/ makes to the host goes
// through host::sys, so a test can inject failures one call at a time.
#include "platform/win32/host.h"

namespace host {

const Syscalls real = {
    ::CreateFileW,        ::ReadFile,       ::WriteFile,          ::CloseHandle,
    ::GetFileSizeEx,      ::GetFileType,    ::GetFileInformationByHandle,
    ::FlushFileBuffers,   ::FindFirstFileW, ::FindNextFileW,      ::FindClose,
    ::GetFileAttributesW, ::SetFileAttributesW, ::MoveFileExW,    ::DeleteFileW,
    ::GetFullPathNameW,   ::GetFinalPathNameByHandleW, ::GetConsoleMode, ::SetConsoleMode,
    ::GetLogicalDrives,
};

Syscalls sys = real;

}  // namespace host
