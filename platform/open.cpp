#include "platform/way.h"

namespace dos {

static int16_t OpenThrough(plat::DosPath p, uint16_t mode) {
    plat::Way way = plat::Route(p);
    if (way == plat::Way::Archive) return archives::Open(p, mode);
    return way == plat::Way::Image ? image::Open(p, mode) : tree::Open(p, mode);
}

int16_t open(const char* name, uint16_t mode) {
    plat::Tick();
    plat::DosPath p = plat::ParsePath(name);
    int16_t h = OpenThrough(p, mode);
    // A name inside a container not yet opened.
    while (h < 0 && plat::OpenContainerAlong(p)) h = OpenThrough(p, mode);
    return h;
}

}  // namespace dos
