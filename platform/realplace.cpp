/*
 * Blanks the caller's record, then has the path's way fill it.
 */
#include "platform/way.h"

namespace dos {

int16_t realplace(const char* path, place* where) {
    plat::Tick();
    *where = place();
    plat::DosPath p = plat::ParsePath(path);
    return plat::WayOf(p).RealPlace(p, where);
}

}  // namespace dos
