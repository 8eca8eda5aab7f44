#include <algorithm>
#include <cstring>

#include "platform/containers.h"
#include "platform/way.h"

namespace dos {

// Small reads (headers, section entries, table fields) come from the
// handle's buffer; large ones go straight to the host.
int16_t read(int16_t handle, void* buf, uint16_t count) {
    plat::Tick();
    plat::Handle* h = plat::HandleFor(handle);
    if (!h) return -1;
    uint64_t want = count > 32767 ? 32767 : count;
    if (want > 0x100000000ull - h->pos) want = 0x100000000ull - h->pos;  // 32-bit positions
    uint64_t pos = h->pos;
    bool inside = h->cached && pos >= h->cache_start && pos + want <= h->cache_start + h->cache_len;
    bool at_end = h->cached && h->cache_len < plat::HANDLE_BUFFER && pos >= h->cache_start;
    if (!inside && !at_end && want <= plat::HANDLE_BUFFER / 2) {
        uint64_t start = pos & ~uint64_t(plat::HANDLE_BUFFER - 1);
        if (pos + want > start + plat::HANDLE_BUFFER) start = pos;
        uint64_t fill = h->size > start ? std::min<uint64_t>(plat::HANDLE_BUFFER, h->size - start) : 0;
        long n = h->way->ReadAt(*h, h->cache, size_t(fill), start);
        if (n < 0) return -1;
        h->cached = true;
        h->cache_start = uint32_t(start);
        h->cache_len = uint32_t(n);
        if (start == 0 && !h->first_block) h->first_block = plat::FirstBlockVerdict(*h, h->cache, size_t(n));
        inside = true;
    }
    long got;
    if (inside || at_end) {
        uint64_t end = uint64_t(h->cache_start) + h->cache_len;
        got = pos >= end ? 0 : long(std::min<uint64_t>(want, end - pos));
        if (got > 0) memcpy(buf, h->cache + (pos - h->cache_start), size_t(got));
    } else {
        if (pos + want > h->size) want = h->size > pos ? h->size - pos : 0;
        got = want ? h->way->ReadAt(*h, buf, size_t(want), pos) : 0;
        if (got < 0) return -1;
    }
    h->pos = uint32_t(pos + uint64_t(got));
    return int16_t(got);
}

}  // namespace dos
