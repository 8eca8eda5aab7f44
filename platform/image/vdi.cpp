// VirtualBox disk images (VDI, fixed and dynamic): no Debian library reads
// them, and the format is a header and one block map, so it is read here.
// The disk is a run of equal blocks; the map gives each block's place among
// the blocks stored after the map, or none (the block reads as zeros).
// Every figure comes from the file and is checked before it is used.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/image/image.h"

namespace plat {

static uint32_t Get32(const uint8_t* b) { return uint32_t(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24)); }
static uint64_t Get64(const uint8_t* b) { return Get32(b) | (uint64_t(Get32(b + 4)) << 32); }

constexpr uint32_t VDI_SIGNATURE = 0xBEDA107F;
constexpr size_t VDI_HEADER = 0x190;  // the pre-header, then the header of version 1.1
constexpr uint32_t VDI_DYNAMIC = 1, VDI_FIXED = 2;
constexpr uint32_t VDI_FREE = 0xFFFFFFFF, VDI_ZERO = 0xFFFFFFFE;
// A map of more blocks than this is no disk of the era: refused rather than read.
constexpr uint32_t VDI_MOST_BLOCKS = 1u << 22;

bool IsVdi(const uint8_t* b, size_t len) { return len >= 0x48 && Get32(b + 0x40) == VDI_SIGNATURE; }

bool ReadVdiHeader(const uint8_t* b, size_t len, uint64_t file_size, VdiDisk* out) {
    if (len < VDI_HEADER || !IsVdi(b, len)) return false;
    uint32_t version = Get32(b + 0x44), header = Get32(b + 0x48), type = Get32(b + 0x4C);
    VdiDisk d;
    uint64_t map_at = Get32(b + 0x154);
    d.data_at = Get32(b + 0x158);
    uint32_t sector = Get32(b + 0x168);
    d.size = Get64(b + 0x170);
    d.block = Get32(b + 0x178);
    d.extra = Get32(b + 0x17C);
    d.blocks = Get32(b + 0x180);
    if ((version >> 16) != 1 || header < VDI_HEADER - 0x48 || (type != VDI_DYNAMIC && type != VDI_FIXED) ||
        sector != 512)
        return false;
    if (d.block < 512 || (d.block & (d.block - 1)) || d.block > (1u << 26) || d.extra > (1u << 26) ||
        d.blocks == 0 || d.blocks > VDI_MOST_BLOCKS || d.size == 0 || d.size > uint64_t(d.blocks) * d.block ||
        d.size <= uint64_t(d.blocks - 1) * d.block)
        return false;
    // The map and the first block begin past the header, the map ends before the data.
    uint64_t map_end = map_at + uint64_t(d.blocks) * 4;
    if (map_at < VDI_HEADER || map_end > d.data_at || d.data_at > file_size) return false;
    d.map_at = map_at;
    *out = d;
    return true;
}

bool ReadVdiMap(const HostImage& h, VdiDisk* d) {
    std::vector<uint8_t> raw(size_t(d->blocks) * 4);
    if (ReadImage(h, raw.data(), raw.size(), d->map_at) != long(raw.size())) return false;
    d->map.resize(d->blocks);
    for (uint32_t i = 0; i < d->blocks; i++) d->map[i] = Get32(raw.data() + 4 * size_t(i));
    return true;
}

// Bytes of the disk at offset, block by block; zeros for blocks the map
// leaves out. -1 when a block the map names lies past the file's end.
long ReadVdi(const HostImage& h, const VdiDisk& d, uint8_t* buf, size_t count, uint64_t offset) {
    if (offset >= d.size) return 0;
    if (count > d.size - offset) count = size_t(d.size - offset);
    size_t done = 0;
    while (done < count) {
        uint64_t at = offset + done;
        uint64_t n = at / d.block, within = at % d.block;
        size_t want = size_t(std::min<uint64_t>(count - done, d.block - within));
        uint32_t place = n < d.map.size() ? d.map[size_t(n)] : VDI_FREE;
        if (place == VDI_FREE || place == VDI_ZERO) {
            memset(buf + done, 0, want);
        } else {
            uint64_t from = d.data_at + uint64_t(place) * (uint64_t(d.block) + d.extra) + d.extra + within;
            if (ReadImage(h, buf + done, want, from) != long(want)) return done ? long(done) : -1;
        }
        done += want;
    }
    return long(done);
}

}  // namespace plat
