#include <cerrno>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace tree {

// Retries on EINTR, unless a signal is waiting to end the run.
long ReadAt(const plat::Handle& h, void* buf, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = host::sys.pread(int(h.fd), static_cast<char*>(buf) + done, count - done,
                                    off_t(offset + done));
        if (n < 0 && errno == EINTR) {
            if (plat::SignalPending()) plat::DieOfPendingSignal();
            continue;
        }
        if (n < 0) return done ? long(done) : -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return long(done);
}

}  // namespace tree
