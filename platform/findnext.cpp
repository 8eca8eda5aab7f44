#include "platform/way.h"

namespace dos {

int16_t findnext(ffblk* blk) {
    plat::Tick();
    return plat::WayOfSearch(blk) == plat::Way::Image ? image::FindNext(blk) : tree::FindNext(blk);
}

}  // namespace dos
