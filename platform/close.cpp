/*
 * Closes a handle: its name and verdict are noted first, and its slot is freed even when the way's
 * Close fails.
 */
#include "platform/containers.h"
#include "platform/way.h"

namespace dos {

int16_t close(int16_t handle) {
    plat::Tick();
    plat::Handle* h = plat::HandleFor(handle);
    if (!h) return -1;
    plat::NoteClosed(*h);
    int16_t r = h->way->Close(*h);
    plat::FreeHandle(handle);
    return r;
}

}  // namespace dos
