#include "platform/win32/host.h"
#include "platform/win32/tree.h"

namespace tree {

// DOS's sharing field: deny all, deny write, deny read, deny none; the
// compatibility mode (0) lets others read but not write, as DOS did for them.
static DWORD ShareOf(uint16_t mode) {
    switch (mode & 0x70) {
        case 0x10: return 0;
        case 0x30: return FILE_SHARE_WRITE;
        case 0x40: return FILE_SHARE_READ | FILE_SHARE_WRITE;
        default: return FILE_SHARE_READ;
    }
}

int16_t Open(const plat::DosPath& name, uint16_t mode) {
    DWORD access;
    switch (mode & 7) {
        case dos::OPEN_READ: access = GENERIC_READ; break;
        case dos::OPEN_WRITE: access = GENERIC_WRITE; break;
        case dos::OPEN_READWRITE: access = GENERIC_READ | GENERIC_WRITE; break;
        default: return -1;
    }
    plat::Named n = plat::ResolveName(name);
    if (!n.dir) return -1;
    const plat::Entry& e = n.dir->entries[n.index];
    if ((e.attrib & FILE_ATTRIBUTE_DIRECTORY) || (e.link && !n.follow)) return -1;
    bool writes = access != GENERIC_READ;
    // DOS refuses to write a read-only file, also for an administrator.
    if (writes && (e.attrib & FILE_ATTRIBUTE_READONLY)) return -1;
    // The entry itself, not what a reparse point put there since the
    // directory was read would lead to.
    bool own = !(e.attrib & FILE_ATTRIBUTE_REPARSE_POINT);
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (own ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = host::sys.CreateFileW(plat::PathOf(n).c_str(), access, ShareOf(mode), nullptr,
                                     OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD why = GetLastError();
        if (writes && (why == ERROR_SHARING_VIOLATION || why == ERROR_LOCK_VIOLATION))
            dos::_doserrno = dos::DOSERR_SHARING;
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = host::sys.GetFileType(h) == FILE_TYPE_DISK &&
              host::sys.GetFileInformationByHandle(h, &info) &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
              !(own && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) &&
              !(writes && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) &&
              (n.follow || plat::OpenedAsListed(h, n));
    uint64_t size = ok ? (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow : 0;
    int16_t handle = ok ? plat::NewHandle(intptr_t(h), writes, size) : -1;
    if (handle < 0) host::sys.CloseHandle(h);
    return handle;
}

}  // namespace tree
