// The host's side of containers: the descriptors their bytes are read
// through, and the long names of tree files.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/archive/archive.h"
#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

int DescriptorOf(const Handle& h) {
    if (h.way != &tree::WAY || h.fd < 0) return -1;
    return host::sys.dupfd(int(h.fd));
}

long ReadHost(int fd, void* buf, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = host::sys.pread(fd, static_cast<char*>(buf) + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? long(done) : -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return long(done);
}

int64_t HostLength(int fd) {
    struct stat st;
    return host::sys.fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

void CloseHost(int fd) { host::sys.close(fd); }

int DuplicateHost(int fd) { return host::sys.dupfd(fd); }

int OpenHostFile(const std::string& file) {
    return host::sys.openat(AT_FDCWD, file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
}

// The libraries open a container by name: the descriptor's own, or for a
// file of the tree its place there (a VMDK names its data by a path
// relative to its own).
std::string HostName(int fd, bool host_file) {
    NameTheTimeZone();
    std::string own = "/proc/self/fd/" + std::to_string(fd);
    if (!host_file) return own;
    char where[4096];
    ssize_t n = readlink(own.c_str(), where, sizeof where - 1);
    if (n <= 0 || where[0] != '/') return own;
    return std::string(where, size_t(n));
}

// An unnamed file in $TMPDIR (else /tmp), gone with its descriptor.
int NewTemporary() {
    const char* dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    return host::sys.openat(AT_FDCWD, dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

bool WriteHost(int fd, const void* buf, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t w = host::sys.pwrite(fd, static_cast<const char*>(buf) + done, count - done, off_t(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

// The whole of what h reads, copied: -1 when it cannot be read or holds
// more than limit bytes.
int CopyToTemporary(const Handle& h, uint64_t limit) {
    int fd = NewTemporary();
    if (fd < 0) return -1;
    std::vector<uint8_t> buf(1 << 16);
    for (uint64_t at = 0;; ) {
        long n = h.way->ReadAt(h, buf.data(), buf.size(), at);
        if (n == 0) return fd;
        if (n < 0 || at + uint64_t(n) > limit || !WriteHost(fd, buf.data(), size_t(n), at)) break;
        at += uint64_t(n);
    }
    host::sys.close(fd);
    return -1;
}

bool HostFileExists(const std::string& path) {
    struct stat st;
    return host::sys.fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> HostDirectoryNames(const std::string& dir) {
    std::vector<std::string> names;
    int fd = host::sys.openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return names;
    alignas(8) char buf[16384];
    for (ssize_t got; (got = host::sys.getdents(fd, buf, sizeof buf)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const struct dirent64* de = reinterpret_cast<const struct dirent64*>(buf + at);
            at += de->d_reclen;
            if (de->d_ino != 0) names.emplace_back(de->d_name);
        }
    host::sys.close(fd);
    return names;
}

std::string TreeLongName(const DosPath& path) {
    Named n = ResolveName(path);
    return n.dir ? n.dir->names.entries[n.index].host : "";
}

}  // namespace plat
