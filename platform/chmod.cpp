/*
 * Hands an attribute call to the way that serves the parsed path.
 */
#include "platform/way.h"

namespace dos {

int16_t _chmod(const char* name, int16_t func, int16_t attrib) {
    plat::Tick();
    plat::DosPath p = plat::ParsePath(name);
    return plat::WayOf(p).Chmod(p, func, attrib);
}

}  // namespace dos
