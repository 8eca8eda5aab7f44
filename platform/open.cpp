#include "platform/way.h"

namespace dos {

int16_t open(const char* name, uint16_t mode) {
    plat::Tick();
    plat::DosPath p = plat::ParsePath(name);
    return plat::WayOf(p) == plat::Way::Image ? image::Open(p, mode) : tree::Open(p, mode);
}

}  // namespace dos
