#include "platform/way.h"

namespace dos {

int16_t _chmod(const char* name, int16_t func, int16_t attrib) {
    plat::Tick();
    plat::DosPath p = plat::ParsePath(name);
    plat::Way way = plat::Route(p);
    if (way == plat::Way::Archive) return archives::Chmod(p, func, attrib);
    return way == plat::Way::Image ? image::Chmod(p, func, attrib) : tree::Chmod(p, func, attrib);
}

}  // namespace dos
