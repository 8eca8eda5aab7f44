// A CD dumped sector by sector, 2352 bytes each (a BIN without its cue
// sheet, CloneCD's .img, Alcohol's .mdf, the last with 96 bytes of
// subchannel after each sector): every data sector opens with the sync
// pattern, and its mode byte says where the 2048 bytes of user data lie.
// Read here: the layout is two numbers, and no library opens such a file
// without the sheet that came with it.
#include <algorithm>
#include <cstring>

#include "platform/image/image.h"

namespace plat {

static const uint8_t SYNC[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
constexpr uint32_t RAW_SECTOR = 2352, SUBCHANNEL = 96, USER_DATA = 2048;

static bool SyncAt(const uint8_t* b, size_t len, size_t at) {
    return at + 16 <= len && memcmp(b + at, SYNC, sizeof SYNC) == 0 && (b[at + 15] == 1 || b[at + 15] == 2);
}

bool IsRawCd(const uint8_t* first, size_t len) { return SyncAt(first, len, 0); }

// Mode 1 keeps its data after the 16-byte header; mode 2 (form 1, as data
// discs are written) after the header and the 8-byte subheader. The stride
// is that of the next sector's sync.
bool ReadRawCdLayout(const uint8_t* first, size_t len, uint64_t file_size, RawCd* out) {
    if (!IsRawCd(first, len)) return false;
    RawCd r;
    r.data = first[15] == 1 ? 16 : 24;
    if (SyncAt(first, len, RAW_SECTOR)) r.stride = RAW_SECTOR;
    else if (SyncAt(first, len, RAW_SECTOR + SUBCHANNEL)) r.stride = RAW_SECTOR + SUBCHANNEL;
    else return false;
    r.sectors = file_size / r.stride;
    if (r.sectors == 0) return false;
    *out = r;
    return true;
}

// The user data of the sectors at offset (in the 2048-byte view); -1 when
// the file gives none.
long ReadRawCd(const HostImage& h, const RawCd& r, uint8_t* buf, size_t count, uint64_t offset) {
    uint64_t size = r.sectors * USER_DATA;
    if (offset >= size) return 0;
    if (count > size - offset) count = size_t(size - offset);
    size_t done = 0;
    while (done < count) {
        uint64_t at = offset + done, sector = at / USER_DATA, within = at % USER_DATA;
        size_t want = size_t(std::min<uint64_t>(count - done, USER_DATA - within));
        if (ReadImage(h, buf + done, want, sector * r.stride + r.data + within) != long(want))
            return done ? long(done) : -1;
        done += want;
    }
    return long(done);
}

}  // namespace plat
