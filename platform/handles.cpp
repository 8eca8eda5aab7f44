// DOS file handles over host descriptors.
#include <cerrno>

#include "platform/host.h"
#include "platform/internal.h"

namespace plat {

constexpr int HANDLES = 32;
static Handle* table[HANDLES];

Handle* HandleFor(int16_t handle) {
    int i = handle - FIRST_HANDLE;
    if (i < 0 || i >= HANDLES) return nullptr;
    return table[i];
}

int16_t NewHandle(int fd, bool writable, uint64_t size) {
    for (int i = 0; i < HANDLES; i++) {
        if (table[i]) continue;
        table[i] = new Handle;
        table[i]->fd = fd;
        table[i]->writable = writable;
        table[i]->size = size;
        return int16_t(i + FIRST_HANDLE);
    }
    return -1;  // too many open files, as on DOS
}

void FreeHandle(int16_t handle) {
    int i = handle - FIRST_HANDLE;
    delete table[i];
    table[i] = nullptr;
}

void CloseAllHandles() {
    for (int i = 0; i < HANDLES; i++) {
        if (!table[i]) continue;
        host::sys.close(table[i]->fd);
        FreeHandle(int16_t(i + FIRST_HANDLE));
    }
}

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
        if (n <= 0) return done ? long(done) : -1;
        done += size_t(n);
    }
    return long(done);
}

}  // namespace plat
