#include <cstring>

#include "platform/way.h"

namespace dos {

int16_t findfirst(const char* mask, ffblk* blk, int16_t attrib) {
    plat::Tick();
    memset(blk, 0, sizeof *blk);
    plat::DosPath p = plat::ParsePath(mask);
    plat::Way way = plat::WayOf(p);
    blk->ff_reserved[0] = uint8_t(way);
    return way == plat::Way::Image ? image::FindFirst(p, blk, attrib) : tree::FindFirst(p, blk, attrib);
}

}  // namespace dos
