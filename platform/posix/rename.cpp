#include <cerrno>
#include <cstdio>  // RENAME_NOREPLACE

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace tree {

// Moves oldname to newname in directories given by descriptors, failing
// when newname exists: renameat2's no-replace, or where the filesystem
// lacks it, a hard link and the removal of the old name.
static bool MoveNoReplace(int olddir, const char* oldname, int newdir, const char* newname) {
    if (host::sys.renameat2(olddir, oldname, newdir, newname, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
    if (host::sys.linkat(olddir, oldname, newdir, newname, 0) != 0) return false;
    if (host::sys.unlinkat(olddir, oldname, 0) == 0) return true;
    host::sys.unlinkat(newdir, newname, 0);
    return false;
}

// The new entry's host name is the last component of newname as passed.
int16_t Rename(const plat::DosPath& oldname, const plat::DosPath& np) {
    plat::Wrote();
    plat::Named o = plat::ResolveName(oldname);
    if (!o.dir) return -1;
    const plat::EntryName old = o.dir->names.entries[o.index];
    plat::Kind kind = o.dir->kinds[o.index];
    if (kind != plat::Kind::File && kind != plat::Kind::Dir) return -1;
    if (np.parts.empty()) return -1;
    const std::string last = np.parts.back();
    if (last == ".." || plat::HasWildcards(last.c_str())) return -1;
    // Resolving the new directory may let the old one go: keep its descriptor.
    uint32_t old_serial = o.dir->serial;
    int olddir = host::sys.dupfd(o.dir->fd);
    if (olddir < 0 && plat::GaveBackForRoom(errno)) olddir = host::sys.dupfd(o.dir->fd);
    if (olddir < 0) return -1;
    plat::DirNode* nd = plat::ResolveDir(np, np.parts.size() - 1);
    // A name that DOS would see as taken, in any letter case, is taken.
    bool ok = nd && plat::Lookup(nd, last) == plat::NO_ENTRY &&
              MoveNoReplace(olddir, old.host.c_str(), nd->fd, last.c_str());
    host::sys.close(olddir);
    if (!ok) return -1;
    if (plat::DirNode* od = plat::NodeBySerial(old_serial)) plat::KillEntry(od, o.index);
    plat::AddEntry(nd, last, kind);
    return 0;
}

}  // namespace tree
