#include <cstring>

#include "platform/way.h"

namespace dos {

static int16_t FindThrough(plat::DosPath p, ffblk* blk, int16_t attrib) {
    memset(blk, 0, sizeof *blk);
    plat::Way way = plat::Route(p);
    blk->ff_reserved[0] = uint8_t(way);
    if (way == plat::Way::Archive) return archives::FindFirst(p, blk, attrib);
    return way == plat::Way::Image ? image::FindFirst(p, blk, attrib) : tree::FindFirst(p, blk, attrib);
}

int16_t findfirst(const char* mask, ffblk* blk, int16_t attrib) {
    plat::Tick();
    plat::DosPath p = plat::ParsePath(mask);
    int16_t found = FindThrough(p, blk, attrib);
    // A directory that is not there may be a container not yet opened.
    while (found != 0 && _doserrno == DOSERR_NOPATH && plat::OpenContainerAlong(p))
        found = FindThrough(p, blk, attrib);
    return found;
}

}  // namespace dos
