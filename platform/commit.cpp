/*
 * Flushes through the way that opened the handle; no handle gives -1.
 */
#include "platform/way.h"

namespace dos {

int16_t _dos_commit(int16_t handle) {
    plat::Tick();
    plat::Handle* h = plat::HandleFor(handle);
    return h ? h->way->Commit(*h) : -1;
}

}  // namespace dos
