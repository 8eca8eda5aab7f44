// DOS file handles over what each way has opened.
#include "platform/internal.h"
#include "platform/way.h"

namespace plat {

// Open files sit in a fixed table: a negative fd marks a slot free, and a handle number is the
// slot's index plus FIRST_HANDLE.
Handle handle_table[HANDLES];

int16_t NewHandle(intptr_t fd, bool writable, uint64_t size) {
    for (int i = 0; i < HANDLES; i++) {
        Handle& h = handle_table[i];
        if (h.fd >= 0) continue;
        // Must be set before CloseAllHandles runs, which calls through it for each slot in use.
        h.way = nullptr;
        h.fd = fd;
        h.writable = writable;
        h.foreign = false;
        h.pos = 0;
        h.size = size;
        h.cached = false;
        h.cache_at_home = false;
        h.first_home = nullptr;
        h.verdict_home = nullptr;
        h.first_block = 0;
        h.name[0] = 0;
        h.name_len = 0;
        return int16_t(i + FIRST_HANDLE);
    }
    return -1;  // too many open files, as on DOS
}

// Frees the slot without closing anything through its way.
void FreeHandle(int16_t handle) {
    if (Handle* h = HandleFor(handle)) h->fd = -1;
}

void CloseAllHandles() {
    for (int i = 0; i < HANDLES; i++) {
        if (handle_table[i].fd < 0) continue;
        handle_table[i].way->Close(handle_table[i]);
        // Cleared only after Close, which is handed the slot with its fd still set.
        handle_table[i].fd = -1;
    }
}

}  // namespace plat
