#include <algorithm>

#include "platform/way.h"

namespace dos {

// Out of line: the other seeks are plain arithmetic on the position.
[[gnu::noinline]] static int64_t FromEnd(const plat::Handle& h, int32_t offset, bool* ok) {
    int64_t size = h.way->Length(h);
    *ok = size >= 0;
    return std::min<int64_t>(size, 0xFFFFFFFF) + offset;
}

// Positions are 32-bit unsigned: an offset from the start is taken as such.
int32_t lseek(int16_t handle, int32_t offset, int16_t whence) {
    plat::Tick();
    plat::Handle* h = plat::HandleFor(handle);
    if (!h) return -1;
    int64_t to;
    if (whence == SEEK_FROM_START) {
        h->pos = uint32_t(offset);
        return int32_t(h->pos);
    } else if (whence == SEEK_FROM_CURRENT) {
        to = int64_t(h->pos) + offset;
    } else if (whence == SEEK_FROM_END) {
        bool ok;
        to = FromEnd(*h, offset, &ok);
        if (!ok) return -1;
    } else {
        return -1;
    }
    if (to < 0 || to > int64_t(0xFFFFFFFF)) return -1;
    h->pos = uint32_t(to);
    return int32_t(h->pos);
}

}  // namespace dos
