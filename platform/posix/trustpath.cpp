#include "platform/internal.h"

namespace dos {

void trustpath(const char* path) { plat::TrustMask(plat::ParsePath(path)); }

}  // namespace dos
