/*
 * Deletes through the way claiming the parsed path, returning its result.
 */
#include "platform/way.h"

namespace dos {

int16_t unlink(const char* name) {
    plat::Tick();
    plat::DosPath p = plat::ParsePath(name);
    return plat::WayOf(p).Unlink(p);
}

}  // namespace dos
