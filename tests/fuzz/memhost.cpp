/*
 * Stands in for the kernel beneath the platform layer: host calls on files, directories and the
 * terminal are answered from a byte vector and a list of names. Serve or ServeNames first installs
 * the functions in host::sys, and from then on a platform open resolves "." to a directory
 * descriptor, then a listed name to a file descriptor. Reads and writes on any file descriptor
 * reach the same `file`, whichever name was opened. Writes also update counters that the targets
 * compare after the run, so those hold only since the latest Serve.
 */
#include "memhost.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "driver/display.h"
#include "platform/posix/host.h"

namespace memhost {

std::vector<uint8_t> file;
size_t size_at_serve = 0;
bool grew = false;
uint64_t bytes_written = 0;
uint64_t writes = 0;
int open_files = 0;
std::vector<std::string> names;
std::string last_opened;

namespace {

// Descriptors far above any the process has: the current directory, its
// listing, and the file (one each open, so a double close would show).
constexpr int DIR_FD = 10000;
constexpr int LIST_FD = 10001;
constexpr int FILE_FD = 10100;

bool IsFile(int fd) { return fd >= FILE_FD; }

// Shared by every listing descriptor, so only one listing can be in progress at a time; opening
// "." again rewinds it.
size_t listed = 0;  // names given so far by the listing open

bool Named(const char* name) {
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

// Follows the system call convention: the reason goes to errno and the result is -1.
int Fail(int e) {
    errno = e;
    return -1;
}

void DirStat(struct stat* st, ino_t ino) {
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFDIR | 0755;
    st->st_ino = ino;
    st->st_nlink = 2;
}

void FileStat(struct stat* st) {
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | 0644;
    st->st_ino = 3;
    st->st_nlink = 1;
    st->st_size = off_t(file.size());
}

// Works in steps: "." from the current directory gives DIR_FD, "." from DIR_FD gives a rewound
// listing, and a listed name from DIR_FD gives the file. The flags are ignored, so a name not in
// the list fails with ENOENT even when creation is asked for.
int Openat(int dirfd, const char* name, int, mode_t) {
    if (dirfd == AT_FDCWD && strcmp(name, ".") == 0) return DIR_FD;
    if (dirfd == DIR_FD && strcmp(name, ".") == 0) {
        listed = 0;
        return LIST_FD;
    }
    if (dirfd == DIR_FD && Named(name)) {
        last_opened = name;
        return FILE_FD + open_files++;
    }
    return Fail(ENOENT);
}

int Close(int fd) {
    if (IsFile(fd)) open_files--;
    return 0;
}

int Fstat(int fd, struct stat* st) {
    if (IsFile(fd)) FileStat(st);
    else DirStat(st, 2);
    return 0;
}

// The root has inode 1 and the served directory inode 2, the same number Fstat gives for its
// descriptor, so the two stay distinguishable and consistent.
int Fstatat(int dirfd, const char* name, struct stat* st, int) {
    if (dirfd == AT_FDCWD && strcmp(name, "/") == 0) return DirStat(st, 1), 0;
    if (dirfd != DIR_FD) return Fail(ENOENT);
    if (Named(name)) return FileStat(st), 0;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return DirStat(st, 2), 0;
    return Fail(ENOENT);
}

ssize_t Pread(int fd, void* buf, size_t count, off_t offset) {
    if (!IsFile(fd)) return Fail(EISDIR);
    if (offset < 0) return Fail(EINVAL);
    // Must come before the subtraction below, which would wrap for an offset past the end. A read
    // across the end is cut short: 64 bytes at 80 of a 100-byte file give 20.
    if (uint64_t(offset) >= file.size()) return 0;
    size_t n = std::min(count, file.size() - size_t(offset));
    memcpy(buf, file.data() + offset, n);
    return ssize_t(n);
}

ssize_t Pwrite(int fd, const void* buf, size_t count, off_t offset) {
    if (!IsFile(fd)) return Fail(EBADF);
    if (offset < 0) return Fail(EINVAL);
    uint64_t end = uint64_t(offset) + count;
    // Measured against the served length, not the current one, so growth is noted once and stays
    // noted. With 100 bytes served, 8 bytes at 96 end at 104: grew is set and the vector is
    // extended.
    if (end > size_at_serve) grew = true;
    if (end > file.size()) file.resize(size_t(end));
    memcpy(file.data() + offset, buf, count);
    bytes_written += count;
    writes++;
    return ssize_t(count);
}

// Output is swallowed but reported as fully written, so a caller does not retry.
ssize_t Write(int, const void*, size_t count) { return ssize_t(count); }
int Fsync(int) { return 0; }
int Fchmodat(int, const char*, mode_t, int) { return 0; }
// Renames and deletes find the other name taken: the file keeps its name.
int Renameat2(int, const char*, int, const char*, unsigned) { return Fail(EEXIST); }
int Linkat(int, const char*, int, const char*, int) { return Fail(EEXIST); }
int Unlinkat(int, const char*, int) { return Fail(EACCES); }
// As many of the names not yet given as fit, each a record as the kernel
// lays it out.
ssize_t Getdents(int fd, void* buf, size_t len) {
    if (fd != LIST_FD) return Fail(EBADF);
    size_t at = 0;
    for (; listed < names.size(); listed++) {
        const std::string& n = names[listed];
        // Rounded up to 8 so that the next record starts aligned. For "F.EXE" the name starts at
        // 19, and 5 characters and the NUL make 25, giving 32.
        size_t reclen = (offsetof(struct dirent64, d_name) + n.size() + 1 + 7) & ~size_t(7);
        if (at + reclen > len) break;
        struct dirent64* e = reinterpret_cast<struct dirent64*>(static_cast<char*>(buf) + at);
        memset(e, 0, reclen);
        e->d_ino = ino64_t(listed + 4);
        e->d_reclen = uint16_t(reclen);
        e->d_type = DT_REG;
        memcpy(e->d_name, n.c_str(), n.size() + 1);
        at += reclen;
    }
    // A result of 0 means the end of the listing, so a buffer too small for even one record must
    // be an error instead.
    if (at == 0 && listed < names.size()) return Fail(EINVAL);
    return ssize_t(at);
}
int Isatty(int) { return 0; }
int Dupfd(int) { return DIR_FD; }
int Fcntl(int, int, struct flock*) { return 0; }
int Nanosleep(const struct timespec*, struct timespec*) { return 0; }

void Install() {
    static bool done = false;
    if (done) return;
    done = true;
    host::sys.openat = Openat;
    host::sys.close = Close;
    host::sys.pread = Pread;
    host::sys.pwrite = Pwrite;
    host::sys.write = Write;
    host::sys.fstat = Fstat;
    host::sys.fstatat = Fstatat;
    host::sys.fsync = Fsync;
    host::sys.fchmodat = Fchmodat;
    host::sys.renameat2 = Renameat2;
    host::sys.linkat = Linkat;
    host::sys.unlinkat = Unlinkat;
    host::sys.getdents = Getdents;
    host::sys.isatty = Isatty;
    host::sys.dupfd = Dupfd;
    host::sys.fcntl = Fcntl;
    host::sys.nanosleep = Nanosleep;
    host::reset_screen_for_test(1);
}

}  // namespace

void Serve(const uint8_t* data, size_t size) {
    Install();
    // The directory is set up again only when another one was served before; otherwise successive
    // inputs skip the full platform reset.
    if (names.size() != 1 || names[0] != NAME) ServeNames({NAME});
    host::forget_reads_for_test();  // the file is new: nothing read of the last one holds
    file.assign(data, data + size);
    size_at_serve = size;
    grew = false;
    bytes_written = 0;
    writes = 0;
    Repair = 0;
    PrintScanning = 0;
    FilesScanned = VirusFound = VirusRemoved = 0;
    ScanFailed = RepairFailed = 0;
}

}  // namespace memhost

namespace memhost {

// Leaves the content of `file` and the write counters as they were; only Serve replaces those.
void ServeNames(const std::vector<std::string>& host_names) {
    Install();
    names = host_names;
    host::reset_for_test();  // the directory is read anew
}

}  // namespace memhost
