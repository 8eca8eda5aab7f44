/*
 * Deletes the file a DOS path names, refusing links, directories and read-only entries.
 */
#include "platform/win32/host.h"
#include "platform/win32/tree.h"

namespace tree {

int16_t Unlink(const plat::DosPath& name) {
    plat::Named n = plat::ResolveName(name);
    if (!n.dir) return -1;
    const plat::Entry& e = n.dir->entries[n.index];
    if (e.link || (e.attrib & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) return -1;
    if (!host::sys.DeleteFileW(plat::PathOf(n).c_str())) return -1;
    // Only after the delete succeeded, so a failure keeps the entry listed.
    plat::KillEntry(n.dir, n.index);
    return 0;
}

}  // namespace tree
