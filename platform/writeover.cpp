#include <algorithm>
#include <cstring>

#include "platform/way.h"

namespace dos {

// The bytes about to be overwritten are read from the file itself (a
// writable handle's reads never come from what was kept of the file) and
// must be what the caller read before its first write: a difference is
// another process's write, and the file is left to it.
int16_t _dos_writeover(int16_t handle, const void* seen, const void* buf, uint16_t count) {
    plat::Tick();
    plat::Handle* h = plat::HandleFor(handle);
    if (!h || !h->writable) return -1;
    if (h->foreign) {
        _doserrno = DOSERR_CHANGED;
        return -1;
    }
    if (count == 0) return 0;
    if (count > 32767 || uint64_t(h->pos) + count > 0x100000000ull) return -1;
    const uint8_t* expected = static_cast<const uint8_t*>(seen);
    uint8_t now[512];
    for (uint32_t done = 0; done < count;) {
        size_t n = std::min<size_t>(sizeof now, count - done);
        long got = h->way->ReadAt(*h, now, n, uint64_t(h->pos) + done);
        if (got < 0) return -1;
        if (size_t(got) != n || memcmp(now, expected + done, n) != 0) {
            h->foreign = true;
            _doserrno = DOSERR_CHANGED;
            return -1;
        }
        done += uint32_t(n);
    }
    _doserrno = 0;
    int16_t n = write(handle, buf, count);
    if (n < 0 && _doserrno == DOSERR_CHANGED) h->foreign = true;
    return n;
}

}  // namespace dos
