#include <fcntl.h>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace tree {

// Read-only is the owner's write permission; hidden and system do not exist
// on this host, and archive is set on every file.
int16_t Chmod(const plat::DosPath& name, int16_t func, int16_t attrib) {
    plat::Wrote();
    plat::Named n = plat::ResolveName(name);
    if (!n.dir) return -1;
    const plat::EntryName& e = n.dir->names.entries[n.index];
    int nofollow = n.follow ? 0 : AT_SYMLINK_NOFOLLOW;
    struct stat st;
    if (host::sys.fstatat(n.dir->fd, e.host.c_str(), &st, nofollow) != 0) return -1;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return -1;
    mode_t mode = st.st_mode & 07777;
    if (func == 1) {
        mode_t want = (attrib & dos::FA_RDONLY) ? (mode & ~mode_t(S_IWUSR)) : (mode | S_IWUSR);
        if (want != mode && host::sys.fchmodat(n.dir->fd, e.host.c_str(), want, nofollow) != 0)
            return -1;
        mode = want;
    } else if (func != 0) {
        return -1;
    }
    return int16_t((S_ISDIR(st.st_mode) ? dos::FA_DIREC : dos::FA_ARCH) |
                   ((mode & S_IWUSR) ? 0 : dos::FA_RDONLY));
}

}  // namespace tree
