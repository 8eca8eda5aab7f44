/*
 * Continues the search whose state blk holds, after a Tick.
 */
#include "platform/internal.h"

namespace dos {

int16_t findnext(ffblk* blk) {
    plat::Tick();
    return plat::NextMatch(blk);
}

}  // namespace dos
