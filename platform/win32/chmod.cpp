#include "platform/win32/host.h"
#include "platform/win32/tree.h"

namespace tree {

// The volume keeps read-only, hidden, system and archive as DOS does; other
// attributes the volume holds (compression, indexing) stay as they are.
int16_t Chmod(const plat::DosPath& name, int16_t func, int16_t attrib) {
    plat::Named n = plat::ResolveName(name);
    if (!n.dir) return -1;
    plat::Entry& e = n.dir->entries[n.index];
    if (e.link && !n.follow) return -1;
    std::wstring path = plat::PathOf(n);
    DWORD now = host::sys.GetFileAttributesW(path.c_str());
    if (now == INVALID_FILE_ATTRIBUTES) return -1;
    if (func == 1) {
        const DWORD settable = dos::FA_RDONLY | dos::FA_HIDDEN | dos::FA_SYSTEM | dos::FA_ARCH;
        // What SetFileAttributesW takes besides DOS's; the rest it cannot set.
        const DWORD kept = FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                           FILE_ATTRIBUTE_TEMPORARY;
        DWORD after = (now & ~settable) | (DWORD(attrib) & settable);
        DWORD want = (now & kept) | (DWORD(attrib) & settable);
        if (!want) want = FILE_ATTRIBUTE_NORMAL;
        if (after != now && !host::sys.SetFileAttributesW(path.c_str(), want)) return -1;
        now = after;
    } else if (func != 0) {
        return -1;
    }
    e.attrib = now;
    return int16_t(plat::DosAttributes(e));
}

}  // namespace tree
