// The report file on Windows: opened for appending only (FILE_APPEND_DATA,
// so runs sharing it lose nothing), never truncated, no reparse point
// followed, and nothing opened that is not a file on a disk or a pipe.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/win32/host.h"
#include "platform/win32/tree.h"

namespace {

// This stays INVALID_HANDLE_VALUE until an open succeeds and returns to it on close, so a write
// outside that span fails with EBADF.
HANDLE report = INVALID_HANDLE_VALUE;
// Set when the handle is the process's own standard output, which closing the report must leave
// open.
bool on_output = false;

// A first line longer than this is no record of ours.
constexpr DWORD FIRST_LINE_MAX = 65536;

// Files are compared by volume serial and file index, so two spellings of one path, or two hard
// links, count as the same. If either query fails, they count as different.
bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return host::sys.GetFileInformationByHandle(a, &x) && host::sys.GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

bool IsList(HANDLE h, const char* list) {
    if (!list) return false;
    if (strcmp(list, "-") == 0) return SameFile(h, GetStdHandle(STD_INPUT_HANDLE));
    // Zero access is enough to query a file's identity, and sharing everything keeps this open
    // from barring other users of the list.
    HANDLE l = host::sys.CreateFileW(plat::Widen(list).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (l == INVALID_HANDLE_VALUE) return false;
    bool same = SameFile(h, l);
    host::sys.CloseHandle(l);
    return same;
}

bool FirstLineIsRecord(HANDLE h, const char* mark) {
    std::string head(FIRST_LINE_MAX, '\0');
    DWORD got = 0;
    // The zeroed offset reads from the start of the file.
    OVERLAPPED at = {};
    if (!host::sys.ReadFile(h, &head[0], FIRST_LINE_MAX, &got, &at)) return false;
    size_t end = head.find('\n');
    // Without a line feed, find gives npos, which is at least got. An empty first line stops here
    // too, since end - 1 below would wrap. For {"a":1} and a line feed, got is 8, end is 7 and
    // head[6] is the brace.
    if (end >= got || end == 0) return false;
    return head.compare(0, strlen(mark), mark) == 0 && head[end - 1] == '}';
}

int16_t Refuse(HANDLE h, int16_t why) {
    host::sys.CloseHandle(h);
    return why;
}

}  // namespace

namespace dos {

int16_t _dos_openreport(const char* name, const char* list, const char* mark) {
    if (strcmp(name, "-") == 0) {
        report = GetStdHandle(STD_OUTPUT_HANDLE);
        on_output = true;
        return REPORT_OPEN;
    }
    std::wstring wide = plat::Widen(name);
    DWORD attrib = host::sys.GetFileAttributesW(wide.c_str());
    // A failed query goes on to the open, which creates a missing file.
    if (attrib != INVALID_FILE_ATTRIBUTES) {
        if (attrib & FILE_ATTRIBUTE_REPARSE_POINT) return REPORT_LINK;
        if (attrib & FILE_ATTRIBUTE_DIRECTORY) return REPORT_DIRECTORY;
    }
    // Read access serves the first-line check. Leaving out FILE_SHARE_DELETE keeps others from
    // deleting or renaming the report while it is open.
    HANDLE h = host::sys.CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD why = GetLastError();
        errno = why == ERROR_PATH_NOT_FOUND || why == ERROR_FILE_NOT_FOUND ? ENOENT
                : why == ERROR_ACCESS_DENIED                               ? EACCES
                                                                           : EIO;
        return REPORT_FAILED;
    }
    DWORD type = host::sys.GetFileType(h);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) return Refuse(h, REPORT_DEVICE);
    BY_HANDLE_FILE_INFORMATION info;
    if (type == FILE_TYPE_DISK) {
        // The handle is checked again because the name may have changed hands since its attributes
        // were read.
        if (!host::sys.GetFileInformationByHandle(h, &info)) return Refuse(h, REPORT_DEVICE);
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Refuse(h, REPORT_LINK);
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Refuse(h, REPORT_DIRECTORY);
        // This comes before the test for emptiness, so an empty list is refused as well.
        if (IsList(h, list)) return Refuse(h, REPORT_IS_LIST);
        bool empty = info.nFileSizeHigh == 0 && info.nFileSizeLow == 0;
        if (!empty && !FirstLineIsRecord(h, mark)) return Refuse(h, REPORT_FOREIGN);
    }
    report = h;
    on_output = false;
    return REPORT_OPEN;
}

int16_t _dos_writereport(const char* line, size_t length) {
    // WriteFile takes a 32-bit count: a length of 0x100000005 would be cut to 5.
    if (report == INVALID_HANDLE_VALUE || length > 0xFFFFFFFFu) {
        errno = EBADF;
        return -1;
    }
    DWORD done = 0;
    if (host::sys.WriteFile(report, line, DWORD(length), &done, nullptr) && done == length) return 0;
    DWORD why = GetLastError();
    errno = why == ERROR_DISK_FULL || why == ERROR_HANDLE_DISK_FULL ? ENOSPC
            : why == ERROR_BROKEN_PIPE || why == ERROR_NO_DATA      ? EPIPE
                                                                    : EIO;
    return -1;
}

int16_t _dos_closereport() {
    HANDLE h = report;
    // Cleared before closing, so a second call returns 0 and closes nothing twice.
    report = INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE || on_output) return 0;
    return host::sys.CloseHandle(h) ? 0 : -1;
}

uint32_t _dos_processid() { return uint32_t(GetCurrentProcessId()); }

}  // namespace dos
