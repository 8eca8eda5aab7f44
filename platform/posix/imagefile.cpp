// The image file that the image way writes a FAT volume's bytes into.
#include <fcntl.h>

#include <cerrno>

#include "platform/imagefile.h"
#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

intptr_t OpenImageForWriting(const char* file) {
    int fd = host::sys.openat(AT_FDCWD, file, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) return -1;
    struct stat st;
    if (host::sys.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) {
        host::sys.close(fd);
        return -1;
    }
    return fd;
}

// Retries on EINTR, unless a signal is waiting to end the run; a short
// write is a failure, since the caller's bytes must all be in place.
long WriteImage(intptr_t out, const void* buf, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = host::sys.pwrite(int(out), static_cast<const char*>(buf) + done, count - done,
                                     off_t(offset + done));
        if (n < 0 && errno == EINTR) {
            if (SignalPending()) DieOfPendingSignal();
            continue;
        }
        if (n <= 0) return -1;
        done += size_t(n);
    }
    return long(done);
}

int16_t SyncImage(intptr_t out) { return host::sys.fsync(int(out)) == 0 ? 0 : -1; }

void CloseImage(intptr_t out) { host::sys.close(int(out)); }

}  // namespace plat
