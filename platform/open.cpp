#include <cerrno>

#include "platform/way.h"

namespace dos {

int16_t open(const char* name, uint16_t mode) {
    plat::Tick();
    errno = 0;  // a refusal no host call explains says nothing of an earlier one
    plat::DosPath p = plat::ParsePath(name);
    const plat::Way& way = plat::WayOf(p);
    int16_t handle = way.Open(p, mode);
    if (plat::Handle* h = plat::HandleFor(handle)) h->way = &way;
    return handle;
}

}  // namespace dos
