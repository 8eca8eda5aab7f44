#include <cstring>

#include "platform/way.h"

namespace dos {

int16_t findfirst(const char* mask, ffblk* blk, int16_t attrib) {
    plat::Tick();
    memset(blk, 0, sizeof *blk);
    plat::DosPath p = plat::ParsePath(mask);
    const plat::Way& way = plat::WayOf(p);
    plat::SetWayOfSearch(blk, way);
    return way.FindFirst(p, blk, attrib);
}

}  // namespace dos
