#include "platform/internal.h"

namespace plat {

bool HostNamesFirst = false;

}  // namespace plat

namespace dos {

void hostnamesfirst(int16_t on) { plat::HostNamesFirst = on != 0; }

}  // namespace dos
