#include <algorithm>

#include "platform/way.h"

namespace dos {

// A seek from the current position or the end. Out of line: a seek from
// the start, most of them, is a plain store.
[[gnu::noinline]] static int32_t SeekFrom(plat::Handle& h, int32_t offset, int16_t whence) {
    int64_t to;
    if (whence == SEEK_FROM_CURRENT) {
        to = int64_t(h.pos) + offset;
    } else if (whence == SEEK_FROM_END) {
        int64_t size = h.way->Length(h);
        if (size < 0) return -1;
        to = std::min<int64_t>(size, 0xFFFFFFFF) + offset;
    } else {
        return -1;
    }
    if (to < 0 || to > int64_t(0xFFFFFFFF)) return -1;
    h.pos = uint32_t(to);
    return int32_t(h.pos);
}

// Positions are 32-bit unsigned: an offset from the start is taken as such.
int32_t lseek(int16_t handle, int32_t offset, int16_t whence) {
    plat::Tick();
    plat::Handle* h = plat::HandleFor(handle);
    if (!h) return -1;
    if (whence != SEEK_FROM_START) return SeekFrom(*h, offset, whence);
    h->pos = uint32_t(offset);
    return offset;
}

}  // namespace dos
