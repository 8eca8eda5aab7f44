#include "platform/posix/host.h"
#include "platform/internal.h"

namespace dos {

int16_t _dos_commit(int16_t handle) {
    plat::Tick();
    plat::Handle* h = plat::HandleFor(handle);
    if (!h) return -1;
    return host::sys.fsync(h->fd) == 0 ? 0 : -1;
}

}  // namespace dos
