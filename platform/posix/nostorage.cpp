// Directories of the kernel's own file systems (proc, sysfs, devtmpfs, ...)
// hold no files, only views of the running system, and reading some of them
// has effects. A scan of "/" must not wander into them, so finds leave out a
// directory where such a file system is mounted, unless the directory being
// searched is already on one: a path typed inside /proc is walked as given.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <sstream>
#include <string>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

// Not in every <linux/magic.h>.
constexpr unsigned long CONFIGFS_MAGIC = 0x62656570;
constexpr unsigned long FUSECTL_MAGIC = 0x65735543;
constexpr unsigned long MQUEUE_MAGIC = 0x19800202;

static bool NoStorage(unsigned long type) {
    switch (type) {
        case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEVPTS_SUPER_MAGIC: case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC: case SECURITYFS_MAGIC: case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC: case PSTOREFS_MAGIC: case BPF_FS_MAGIC: case CONFIGFS_MAGIC:
        case EFIVARFS_MAGIC: case FUSECTL_MAGIC: case MQUEUE_MAGIC: case HUGETLBFS_MAGIC:
        case BINFMTFS_MAGIC: case AUTOFS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

// Whether the mount table lists the file system of device dev as devtmpfs,
// which gives tmpfs's f_type. Without the table it is taken for tmpfs.
static bool Devtmpfs(dev_t dev) {
    int fd = host::sys.openat(AT_FDCWD, "/proc/self/mountinfo", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    std::string table;
    char buf[4096];
    ssize_t n;
    while ((n = host::sys.pread(fd, buf, sizeof buf, off_t(table.size()))) > 0) table.append(buf, size_t(n));
    host::sys.close(fd);
    // A line: mount ID, parent ID, major:minor, root, mount point, options,
    // optional fields, "-", file system type, source, super options.
    std::string device = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, majmin, field;
        if (!(fields >> id >> parent >> majmin) || majmin != device) continue;
        while (fields >> field && field != "-") {
        }
        if (fields >> field && field == "devtmpfs") return true;
    }
    return false;
}

// O_PATH: an automount point is looked at without being mounted.
static bool OnNoStorage(int dirfd, const char* name, dev_t dev) {
    int fd = host::sys.openat(dirfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct statfs fs;
    bool known = host::sys.fstatfs(fd, &fs) == 0;
    host::sys.close(fd);
    if (!known) return false;
    unsigned long type = static_cast<unsigned long>(fs.f_type);
    return NoStorage(type) || (type == TMPFS_MAGIC && Devtmpfs(dev));
}

// The last directory searched, asked once for all its subdirectories.
static uint32_t known_serial = 0;
static dev_t known_dev = 0;
static int known_none = -1;  // -1: not asked yet

bool KernelView(DirNode* node, const char* name, const struct stat& st) {
    if (known_serial != node->serial) {
        struct stat here;
        known_serial = node->serial;
        known_dev = host::sys.fstat(node->fd, &here) == 0 ? here.st_dev : st.st_dev;
        known_none = -1;
    }
    if (st.st_dev == known_dev) return false;  // not a mount point
    if (!OnNoStorage(node->fd, name, st.st_dev)) return false;
    if (known_none < 0) known_none = OnNoStorage(node->fd, ".", known_dev) ? 1 : 0;
    return known_none == 0;
}

}  // namespace plat
