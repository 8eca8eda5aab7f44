#include <cstring>
#include <utility>

#include "platform/containers.h"
#include "platform/way.h"

namespace dos {

static int16_t FindThrough(const plat::DosPath& p, ffblk* blk, int16_t attrib) {
    memset(blk, 0, sizeof *blk);
    const plat::Way& way = plat::WayOf(p);
    plat::SetWayOfSearch(blk, way);
    return way.FindFirst(p, blk, attrib);
}

int16_t findfirst(const char* mask, ffblk* blk, int16_t attrib) {
    plat::Tick();
    // The room of the last search's path, taken for this one: a search made
    // while opening a container along the way parses into room of its own.
    static plat::DosPath spare;
    plat::DosPath p = std::move(spare);
    plat::ParseInto(mask, &p);
    int16_t found = FindThrough(p, blk, attrib);
    // A directory that is not there may be a container not yet opened.
    while (found != 0 && _doserrno == DOSERR_NOPATH && plat::OpenContainerAlong(p))
        found = FindThrough(p, blk, attrib);
    spare = std::move(p);
    return found;
}

}  // namespace dos
