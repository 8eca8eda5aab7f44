#include <algorithm>

#include "platform/way.h"

namespace dos {

// Positions are 32-bit unsigned: an offset from the start is taken as such.
int32_t lseek(int16_t handle, int32_t offset, int16_t whence) {
    plat::Tick();
    plat::Handle* h = plat::HandleFor(handle);
    if (!h) return -1;
    int64_t to;
    if (whence == SEEK_FROM_START) {
        to = int64_t(uint32_t(offset));
    } else if (whence == SEEK_FROM_CURRENT) {
        to = int64_t(h->pos) + offset;
    } else if (whence == SEEK_FROM_END) {
        int64_t size = h->way->Length(*h);
        if (size < 0) return -1;
        to = std::min<int64_t>(size, 0xFFFFFFFF) + offset;
    } else {
        return -1;
    }
    if (to < 0 || to > int64_t(0xFFFFFFFF)) return -1;
    h->pos = uint32_t(to);
    return int32_t(h->pos);
}

}  // namespace dos
