#include <fcntl.h>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace tree {

int16_t Unlink(const plat::DosPath& name) {
    plat::Wrote();
    plat::Named n = plat::ResolveName(name);
    if (!n.dir) return -1;
    const plat::EntryName& e = n.dir->names.entries[n.index];
    struct stat st;
    // DOS refuses to delete a read-only file, even where root could.
    if (host::sys.fstatat(n.dir->fd, e.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR))
        return -1;
    if (host::sys.unlinkat(n.dir->fd, e.host.c_str(), 0) != 0) return -1;
    plat::KillEntry(n.dir, n.index);
    return 0;
}

}  // namespace tree
