// DOS file handles over host descriptors.
#include <cerrno>

#include "platform/posix/host.h"
#include "platform/internal.h"

namespace plat {

constexpr int HANDLES = 32;
// Static, so opening a file allocates nothing; a free slot has fd -1.
static Handle table[HANDLES];

// Slot i answers to FIRST_HANDLE + i, for i from 0 to 31; a number outside that range or a free
// slot gives null.
Handle* HandleFor(int16_t handle) {
    int i = handle - FIRST_HANDLE;
    if (i < 0 || i >= HANDLES || table[i].fd < 0) return nullptr;
    return &table[i];
}

// Takes the lowest free slot. On -1 the descriptor stays open and is still the caller's; dos::open
// fills in way and name afterwards.
int16_t NewHandle(int fd, bool writable, uint64_t size) {
    for (int i = 0; i < HANDLES; i++) {
        Handle& h = table[i];
        if (h.fd >= 0) continue;
        h.fd = fd;
        h.writable = writable;
        h.pos = 0;
        h.size = size;
        h.cached = false;
        return int16_t(i + FIRST_HANDLE);
    }
    return -1;  // too many open files, as on DOS
}

// Frees the slot alone: the descriptor is not closed here, since tree::Close may keep it for a
// later open.
void FreeHandle(int16_t handle) {
    if (Handle* h = HandleFor(handle)) h->fd = -1;
}

void CloseAllHandles() {
    for (Handle& h : table) {
        if (h.fd < 0) continue;
        host::sys.close(h.fd);
        h.fd = -1;
    }
}

// Short reads are continued, so fewer bytes than count means end of file or an error after some
// data: 60 of 100 read, then an error, returns 60.
long ReadFully(int fd, void* buf, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = host::sys.pread(fd, static_cast<char*>(buf) + done, count - done,
                                    off_t(offset + done));
        if (n < 0 && errno == EINTR) {
            if (SignalPending()) DieOfPendingSignal();
            continue;
        }
        if (n < 0) return done ? long(done) : -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return long(done);
}

long WriteFully(int fd, const void* buf, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = host::sys.pwrite(fd, static_cast<const char*>(buf) + done, count - done,
                                     off_t(offset + done));
        if (n < 0 && errno == EINTR) {
            if (SignalPending()) DieOfPendingSignal();
            continue;
        }
        // A write of zero bytes ends the loop as an error does, or it would repeat forever.
        if (n <= 0) return done ? long(done) : -1;
        done += size_t(n);
    }
    return long(done);
}

}  // namespace plat
