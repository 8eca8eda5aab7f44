#include "platform/way.h"

namespace dos {

int16_t unlink(const char* name) {
    plat::Tick();
    plat::DosPath p = plat::ParsePath(name);
    plat::Way way = plat::Route(p);
    if (way == plat::Way::Archive) return archives::Unlink(p);
    return way == plat::Way::Image ? image::Unlink(p) : tree::Unlink(p);
}

}  // namespace dos
