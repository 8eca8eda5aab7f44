/*
 * Answers from the position kept in the handle's record, without a host call.
 */
#include "platform/internal.h"

namespace dos {

int32_t tell(int16_t handle) {
    plat::Tick();
    plat::Handle* h = plat::HandleFor(handle);
    return h ? int32_t(h->pos) : -1;
}

}  // namespace dos
