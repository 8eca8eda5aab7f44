#include "platform/way.h"

namespace dos {

int16_t write(int16_t handle, const void* buf, uint16_t count) {
    plat::Tick();
    plat::Handle* h = plat::HandleFor(handle);
    if (!h || !h->writable || h->foreign) return -1;
    if (count == 0) return 0;  // DOS would cut the file here; this layer never does
    uint64_t want = count > 32767 ? 32767 : count;
    if (want > 0x100000000ull - h->pos) want = 0x100000000ull - h->pos;
    h->cached = false;  // keeps later reads through this handle coherent
    long n = h->way->WriteAt(*h, buf, size_t(want), h->pos);
    if (n < 0) return -1;
    uint64_t end = uint64_t(h->pos) + uint64_t(n);
    if (end > h->size) h->size = end;
    h->pos = uint32_t(end);
    return int16_t(n);
}

}  // namespace dos
