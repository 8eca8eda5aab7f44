#include "platform/way.h"

namespace dos {

void trustpath(const char* path) {
    plat::DosPath p = plat::ParsePath(path);
    plat::Way way = plat::Route(p);
    if (way == plat::Way::Archive)
        archives::TrustPath(p);
    else if (way == plat::Way::Image)
        image::TrustPath(p);
    else
        tree::TrustPath(p);
}

}  // namespace dos
