// DOS file handles over what each way has opened.
#include "platform/internal.h"
#include "platform/way.h"

namespace plat {

constexpr int HANDLES = 32;
// Static, so opening a file allocates nothing; a free slot has fd -1.
static Handle table[HANDLES];

Handle* HandleFor(int16_t handle) {
    int i = handle - FIRST_HANDLE;
    if (i < 0 || i >= HANDLES || table[i].fd < 0) return nullptr;
    return &table[i];
}

int16_t NewHandle(intptr_t fd, bool writable, uint64_t size) {
    for (int i = 0; i < HANDLES; i++) {
        Handle& h = table[i];
        if (h.fd >= 0) continue;
        h.way = nullptr;
        h.fd = fd;
        h.writable = writable;
        h.pos = 0;
        h.size = size;
        h.cached = false;
        h.first_block = 0;
        h.name[0] = 0;
        return int16_t(i + FIRST_HANDLE);
    }
    return -1;  // too many open files, as on DOS
}

void FreeHandle(int16_t handle) {
    if (Handle* h = HandleFor(handle)) h->fd = -1;
}

void CloseAllHandles() {
    for (int i = 0; i < HANDLES; i++) {
        if (table[i].fd < 0) continue;
        table[i].way->Close(table[i]);
        table[i].fd = -1;
    }
}

}  // namespace plat
