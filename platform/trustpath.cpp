#include "platform/way.h"

namespace dos {

void trustpath(const char* path) {
    plat::DosPath p = plat::ParsePath(path);
    if (plat::WayOf(p) == plat::Way::Image)
        image::TrustPath(p);
    else
        tree::TrustPath(p);
}

}  // namespace dos
