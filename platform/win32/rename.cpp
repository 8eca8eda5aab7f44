#include "platform/win32/host.h"
#include "platform/win32/tree.h"

namespace tree {

// The new entry's long name is the last component of newname as passed.
// MoveFileExW without MOVEFILE_REPLACE_EXISTING never replaces a file, nor
// copies across volumes.
int16_t Rename(const plat::DosPath& oldname, const plat::DosPath& np) {
    plat::Named o = plat::ResolveName(oldname);
    if (!o.dir) return -1;
    const plat::Entry old = o.dir->entries[o.index];
    if (old.link) return -1;
    if (np.parts.empty()) return -1;
    const std::string last = np.parts.back();
    if (last == ".." || plat::HasWildcards(last.c_str())) return -1;
    const std::wstring from = plat::PathOf(o);
    uint32_t old_serial = o.dir->serial;
    plat::DirNode* nd = plat::ResolveDir(np, np.parts.size() - 1);
    // A name that DOS would see as taken, also one given as an alias, is taken.
    if (!nd || plat::Lookup(nd, last) != plat::NO_ENTRY) return -1;
    plat::Entry moved = old;
    moved.name = plat::Widen(last);
    if (!host::sys.MoveFileExW(from.c_str(), plat::JoinPath(nd->path, moved.name).c_str(), 0))
        return -1;
    if (plat::DirNode* od = plat::NodeBySerial(old_serial)) plat::KillEntry(od, o.index);
    plat::AddEntry(nd, moved);
    return 0;
}

}  // namespace tree
