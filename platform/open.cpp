#include <cerrno>

#include "platform/way.h"

namespace dos {

int16_t open(const char* name, uint16_t mode) {
    plat::Tick();
    errno = 0;  // a refusal no host call explains says nothing of an earlier one
    plat::DosPath p = plat::ParsePath(name);
    return plat::WayOf(p) == plat::Way::Image ? image::Open(p, mode) : tree::Open(p, mode);
}

}  // namespace dos
