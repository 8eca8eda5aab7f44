#include <cerrno>
#include <cstring>

#include "platform/containers.h"
#include "platform/way.h"

namespace dos {

static int16_t OpenThrough(const plat::DosPath& p, uint16_t mode) {
    errno = 0;  // a refusal no host call explains says nothing of an earlier one
    const plat::Way& way = plat::WayOf(p);
    int16_t handle = way.Open(p, mode);
    if (plat::Handle* h = plat::HandleFor(handle)) h->way = &way;
    return handle;
}

int16_t open(const char* name, uint16_t mode) {
    plat::Tick();
    int16_t handle = OpenThrough(plat::ParseOpenedName(name), mode);
    if (handle < 0) {
        // A name inside a container not yet opened. A copy: opening the
        // container opens names of its own.
        plat::DosPath p = plat::ParseOpenedName(name);
        while (handle < 0 && plat::OpenContainerAlong(p)) handle = OpenThrough(p, mode);
    }
    if (plat::Handle* h = plat::HandleFor(handle)) {
        size_t len = strnlen(name, sizeof h->name - 1);
        memcpy(h->name, name, len);
        h->name[len] = 0;
        h->name_len = uint16_t(len);
    }
    return handle;
}

}  // namespace dos
