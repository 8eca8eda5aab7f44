#include <cerrno>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace tree {

// Retries on EINTR, unless a signal is waiting to end the run.
static long HostWrite(int fd, const void* buf, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = host::sys.pwrite(fd, static_cast<const char*>(buf) + done, count - done,
                                     off_t(offset + done));
        if (n < 0 && errno == EINTR) {
            if (plat::SignalPending()) plat::DieOfPendingSignal();
            continue;
        }
        if (n <= 0) return done ? long(done) : -1;
        done += size_t(n);
    }
    return long(done);
}

long WriteAt(const plat::Handle& h, const void* buf, size_t count, uint64_t offset) {
    plat::Wrote();
    long n = HostWrite(int(h.fd), buf, count, offset);
    plat::Wrote();  // a read begun while the write ran may hold old bytes
    return n;
}

}  // namespace tree
