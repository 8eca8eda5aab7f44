#include "platform/posix/host.h"
#include "platform/internal.h"

namespace dos {

int16_t close(int16_t handle) {
    plat::Tick();
    plat::Handle* h = plat::HandleFor(handle);
    if (!h) return -1;
    int r = host::sys.close(h->fd);
    plat::FreeHandle(handle);
    return r == 0 ? 0 : -1;
}

}  // namespace dos
