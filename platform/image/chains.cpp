// The cluster chains of a FAT volume, followed through its first FAT from
// every entry of every directory, once, before the first write: a write
// goes only into clusters that one chain alone claims, so nothing written
// through one file lands in another, whatever the FAT says.
#include <algorithm>
#include <deque>

#include "platform/image/image.h"

namespace plat {

constexpr uint32_t END_OF_CHAIN = 0xFFFFFFFF;

// A window of the FAT, read through TSK as it is needed.
struct FatWindow {
    std::vector<uint8_t> bytes;
    uint64_t start = UINT64_MAX;  // byte offset of the window in the volume
};
constexpr uint64_t FAT_WINDOW = 64 * 1024;

// The FAT's entry for cluster k: the next cluster, END_OF_CHAIN at the end
// of a chain, or 0 where the chain is broken (free, bad or reserved).
static uint32_t Next(Volume* v, FatWindow& w, uint32_t k) {
    const FatLayout& l = v->layout;
    uint64_t at = l.fat_start * l.sector + (l.bits == 12 ? k + k / 2 : uint64_t(k) * l.bits / 8);
    if (at < w.start || at + 4 > w.start + w.bytes.size()) {
        uint64_t end = (l.fat_start + l.fat_sectors) * l.sector;
        if (at + 2 > end) return 0;
        w.start = at;
        w.bytes.assign(size_t(std::min(FAT_WINDOW, end - at)), 0);
        if (tsk_fs_read(v->fs, TSK_OFF_T(at), reinterpret_cast<char*>(w.bytes.data()), w.bytes.size()) !=
            ssize_t(w.bytes.size())) {
            tsk_error_reset();
            w.start = UINT64_MAX;
            return 0;
        }
    }
    const uint8_t* b = &w.bytes[size_t(at - w.start)];
    uint32_t value = uint32_t(b[0] | (b[1] << 8));
    if (l.bits == 12) {
        value = k & 1 ? value >> 4 : value & 0xFFF;
        return value >= 0xFF8 ? END_OF_CHAIN : value < 0xFF0 ? value : 0;
    }
    if (l.bits == 16) return value >= 0xFFF8 ? END_OF_CHAIN : value < 0xFFF0 ? value : 0;
    value = (value | (uint32_t(b[2] | (b[3] << 8)) << 16)) & 0x0FFFFFFF;
    return value >= 0x0FFFFFF8 ? END_OF_CHAIN : value < 0x0FFFFFF0 ? value : 0;
}

static bool InVolume(const FatLayout& l, uint32_t k) { return k >= 2 && k - 2 < l.clusters; }

// Claims the chain from first; true when its first cluster was claimed by
// no chain before (a directory met again is not read again). Where it runs
// into a cluster claimed before, that cluster and the rest of the chain
// from it are claimed twice: two chains that meet share their tail.
static bool Claim(Volume* v, FatWindow& w, uint32_t first) {
    Claims& c = v->claims;
    bool fresh = InVolume(v->layout, first) && !c.once[first];
    bool shared = false;
    for (uint32_t k = first, n = 0; InVolume(v->layout, k) && n <= v->layout.clusters; n++) {
        if (c.twice[k]) break;  // marked from here on already
        shared = shared || c.once[k];
        if (shared) c.twice[k] = true;  // another chain's, or this one's again: a loop
        c.once[k] = true;
        k = Next(v, w, k);
    }
    return fresh;
}

static uint64_t ClusterSector(const FatLayout& l, uint32_t k) {
    return l.first_cluster + uint64_t(k - 2) * l.cluster;
}

// The sectors a directory's entries are read from: the fixed root area,
// else its chain up to the first cluster another chain claims too.
static std::vector<uint64_t> SectorsOf(Volume* v, FatWindow& w, uint32_t first) {
    const FatLayout& l = v->layout;
    std::vector<uint64_t> sectors;
    if (first == 0) {
        for (uint64_t s = l.first_data; s < l.first_cluster; s++) sectors.push_back(s);
        return sectors;
    }
    for (uint32_t k = first, n = 0; InVolume(l, k) && !v->claims.twice[k] && n <= l.clusters; n++) {
        for (uint32_t s = 0; s < l.cluster; s++) sectors.push_back(ClusterSector(l, k) + s);
        k = Next(v, w, k);
    }
    return sectors;
}

// Claims the chain of every entry of the directory, up to its end, and
// queues the subdirectories not met before.
static void ClaimEntries(Volume* v, FatWindow& w, uint32_t first, std::deque<uint32_t>& dirs) {
    const FatLayout& l = v->layout;
    std::vector<uint8_t> bytes(l.sector);
    for (uint64_t s : SectorsOf(v, w, first)) {
        if (tsk_fs_read(v->fs, TSK_OFF_T(s * l.sector), reinterpret_cast<char*>(bytes.data()), l.sector) !=
            ssize_t(l.sector)) {
            tsk_error_reset();
            return;
        }
        for (uint32_t at = 0; at < l.sector; at += 32) {
            const uint8_t* e = &bytes[at];
            if (e[0] == 0) return;
            if (e[0] == 0xE5 || e[0] == '.' || (e[11] & 0x3F) == 0x0F || (e[11] & dos::FA_LABEL)) continue;
            uint32_t cluster = uint32_t(e[26] | (e[27] << 8)) | (l.fat32 ? uint32_t(e[20] | (e[21] << 8)) << 16 : 0);
            if (cluster == 0) continue;
            if (Claim(v, w, cluster) && (e[11] & dos::FA_DIREC)) dirs.push_back(cluster);
        }
    }
}

bool CountClaims(Volume* v) {
    const FatLayout& l = v->layout;
    Claims& c = v->claims;
    c.once.assign(size_t(l.clusters) + 2, false);
    c.twice.assign(size_t(l.clusters) + 2, false);
    FatWindow w;
    std::vector<uint8_t> first_sector(l.sector);
    if (tsk_fs_read(v->fs, TSK_OFF_T(l.fat_start * l.sector), reinterpret_cast<char*>(first_sector.data()),
                    l.sector) != ssize_t(l.sector)) {
        tsk_error_reset();
        return false;
    }
    std::deque<uint32_t> dirs;
    uint32_t root = l.fat32 ? l.root_cluster : 0;
    if (l.fat32 && !Claim(v, w, root)) return false;
    dirs.push_back(root);
    while (!dirs.empty()) {
        uint32_t first = dirs.front();
        dirs.pop_front();
        ClaimEntries(v, w, first, dirs);
    }
    c.known = true;
    return true;
}

bool EntryIsOwn(Volume* v, uint64_t slot) {
    uint8_t e[32];
    if (!SlotIsOwn(v, slot) || !ReadSlot(v, slot, e)) return false;
    uint32_t cluster = SlotCluster(v, e);
    return cluster == 0 || ChainIsOwn(v, cluster);
}

bool ChainIsOwn(Volume* v, uint32_t first) {
    const Claims& c = v->claims;
    if (!c.known) return false;
    FatWindow w;
    for (uint32_t k = first, n = 0; n <= v->layout.clusters; n++) {
        if (!InVolume(v->layout, k) || !c.once[k] || c.twice[k]) return false;
        k = Next(v, w, k);
        if (k == END_OF_CHAIN) return true;
    }
    return false;
}

bool SlotIsOwn(const Volume* v, uint64_t slot) {
    const FatLayout& l = v->layout;
    const Claims& c = v->claims;
    uint64_t sector = slot / l.sector;
    if (!c.known || sector < l.first_data) return false;
    if (sector < l.first_cluster) return !l.fat32;  // the fixed root area
    uint64_t k = (sector - l.first_cluster) / l.cluster + 2;
    return k - 2 < l.clusters && c.once[size_t(k)] && !c.twice[size_t(k)];
}

}  // namespace plat
