#include <cerrno>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace tree {

// Retries on EINTR, unless a signal is waiting to end the run. A read-only
// descriptor of a regular file comes back short only at the end of the
// file, so one short read ends the loop.
static long HostRead(int fd, bool read_only, void* buf, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = host::sys.pread(fd, static_cast<char*>(buf) + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) {
            if (plat::SignalPending()) plat::DieOfPendingSignal();
            continue;
        }
        if (n < 0) return done ? long(done) : -1;
        if (n == 0) break;
        done += size_t(n);
        if (read_only) break;
    }
    return long(done);
}

long ReadAt(const plat::Handle& h, void* buf, size_t count, uint64_t offset) {
    plat::FileMemory* m = h.writable ? nullptr : plat::MemoryFor(int(h.fd));
    long got;
    if (m && plat::Recall(*m, buf, count, offset, &got)) return got;
    if (m && buf == m->block) m->have_block = false;  // until the host has given it anew
    got = HostRead(int(h.fd), !h.writable, buf, count, offset);
    if (m) plat::Remember(*m, buf, count, offset, got);
    return got;
}

}  // namespace tree
