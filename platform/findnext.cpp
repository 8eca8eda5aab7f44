/*
 * Continues a search through the way its record carries; without one, it has ended.
 */
#include "platform/way.h"

namespace dos {

int16_t findnext(ffblk* blk) {
    plat::Tick();
    const plat::Way* way = plat::WayOfSearch(blk);
    if (!way) {
        _doserrno = DOSERR_NOMORE;
        return -1;
    }
    return way->FindNext(blk);
}

}  // namespace dos
