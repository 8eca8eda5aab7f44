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
        DWORD want = (now & ~settable) | (DWORD(attrib) & settable);
        if (!(want & ~DWORD(FILE_ATTRIBUTE_DIRECTORY))) want |= FILE_ATTRIBUTE_NORMAL;
        if (want != now && !host::sys.SetFileAttributesW(path.c_str(), want & ~DWORD(FILE_ATTRIBUTE_DIRECTORY)))
            return -1;
        now = (now & ~settable) | (DWORD(attrib) & settable);
    } else if (func != 0) {
        return -1;
    }
    e.attrib = now;
    return int16_t(plat::DosAttributes(e));
}

}  // namespace tree
