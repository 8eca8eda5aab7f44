/*
 * Hands a typed path to the way that claims it.
 */
#include "platform/way.h"

namespace dos {

void trustpath(const char* path) {
    plat::DosPath p = plat::ParsePath(path);
    plat::WayOf(p).TrustPath(p);
}

}  // namespace dos
