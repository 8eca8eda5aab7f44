#include "platform/way.h"

namespace dos {

int16_t findnext(ffblk* blk) {
    plat::Tick();
    plat::Way way = plat::WayOfSearch(blk);
    if (way == plat::Way::Archive) return archives::FindNext(blk);
    return way == plat::Way::Image ? image::FindNext(blk) : tree::FindNext(blk);
}

}  // namespace dos
