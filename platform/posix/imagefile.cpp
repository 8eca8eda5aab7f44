// The image file that the image way reads a volume from and writes a FAT
// volume's bytes into: opened once by its name, then reached only through
// that descriptor or the name /proc gives it.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "platform/imagefile.h"
#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

static void Record(const struct stat& st, uint64_t seen[4]) {
    seen[0] = uint64_t(st.st_dev);
    seen[1] = uint64_t(st.st_ino);
    seen[2] = uint64_t(st.st_size);
    seen[3] = uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec);
}

ImageTrouble OpenImage(const char* file, HostImage* h) {
    *h = HostImage();
    int fd = host::sys.openat(AT_FDCWD, file, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) return errno == EACCES || errno == EPERM ? ImageTrouble::NotReadable : ImageTrouble::NotFound;
    struct stat st;
    if (host::sys.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        host::sys.close(fd);
        return ImageTrouble::NotRegular;
    }
    h->in = fd;
    h->name = file;
    snprintf(h->bound, sizeof h->bound, "/proc/self/fd/%d", fd);
    Record(st, h->seen);
    return ImageTrouble::None;
}

long ReadImage(const HostImage& h, void* buf, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = host::sys.pread(int(h.in), static_cast<char*>(buf) + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? long(done) : -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return long(done);
}

// What stands at the name now, and what the descriptor holds now.
static bool Unchanged(const char* file, const HostImage& h, bool* written) {
    struct stat at_name, held;
    if (host::sys.fstatat(AT_FDCWD, file, &at_name, 0) != 0 || host::sys.fstat(int(h.out), &held) != 0)
        return false;
    uint64_t named[4], now[4];
    Record(at_name, named);
    Record(held, now);
    *written = now[3] != h.seen[3];
    return named[0] == h.seen[0] && named[1] == h.seen[1] && now[0] == h.seen[0] && now[1] == h.seen[1] &&
           now[2] == h.seen[2];
}

ImageWriting OpenImageForWriting(const char* file, HostImage* h) {
    if (h->in < 0) return ImageWriting::ReadOnly;
    bool written;
    // Already open for writing and locked, for another volume of the file.
    if (h->out >= 0) return !h->changed && Unchanged(file, *h, &written) && !written ? ImageWriting::Ready
                                                                                    : ImageWriting::Replaced;
    int fd = host::sys.openat(AT_FDCWD, h->bound, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) return ImageWriting::ReadOnly;
    struct stat st;
    // DOS refuses to write a read-only file even where the host (root) would not.
    if (host::sys.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) {
        host::sys.close(fd);
        return ImageWriting::ReadOnly;
    }
    bool waited;
    if (!LockForWriting(fd, &waited)) {
        host::sys.close(fd);
        return ImageWriting::Busy;
    }
    h->out = fd;
    bool same = Unchanged(file, *h, &written);
    // Only a writer that held the lock may have written the file meanwhile;
    // when one did, all it may have written is read again.
    if (same && waited) {
        host::sys.fstat(fd, &st);
        Record(st, h->seen);
        return ImageWriting::Reread;
    }
    if (same && !written) return ImageWriting::Ready;
    host::sys.close(fd);
    h->out = -1;
    return ImageWriting::Replaced;
}

// The descriptor's file as the last write left it, and still the one at
// the image's name: after an mv onto the name a write would land in a file
// that no longer has it.
static bool AsLastSeen(const HostImage& h) {
    struct stat st, at_name;
    uint64_t now[4];
    if (host::sys.fstat(int(h.out), &st) != 0 || host::sys.fstatat(AT_FDCWD, h.name.c_str(), &at_name, 0) != 0)
        return false;
    Record(st, now);
    return now[2] == h.seen[2] && now[3] == h.seen[3] && uint64_t(at_name.st_dev) == h.seen[0] &&
           uint64_t(at_name.st_ino) == h.seen[1];
}

// Retries on EINTR, unless a signal is waiting to end the run; a short
// write is a failure, since the caller's bytes must all be in place.
long WriteImage(HostImage* h, const void* buf, size_t count, uint64_t offset) {
    if (h->changed || !AsLastSeen(*h)) {
        h->changed = true;
        return -1;
    }
    size_t done = 0;
    long result = long(count);
    while (done < count) {
        ssize_t n = host::sys.pwrite(int(h->out), static_cast<const char*>(buf) + done, count - done,
                                     off_t(offset + done));
        if (n < 0 && errno == EINTR) {
            if (SignalPending()) DieOfPendingSignal();
            continue;
        }
        if (n <= 0) {
            result = -1;
            break;
        }
        done += size_t(n);
    }
    struct stat st;
    if (host::sys.fstat(int(h->out), &st) == 0) Record(st, h->seen);
    return result;
}

int16_t SyncImage(const HostImage& h) { return host::sys.fsync(int(h.out)) == 0 ? 0 : -1; }

void CloseImage(HostImage* h) {
    if (h->out >= 0) host::sys.close(int(h->out));
    if (h->in >= 0) host::sys.close(int(h->in));
    *h = HostImage();
}

}  // namespace plat
