// A FAT volume's short directory entries: TSK numbers each 32-byte slot of
// the data area in order, so a file's metadata address is where its entry
// lies. Each entry found that way is checked against what TSK read.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/image/image.h"

namespace plat {

constexpr TSK_INUM_T FIRST_SLOT_INUM = 3;  // TSK's first normal address; 2 is the root

uint64_t SlotOf(const Volume* v, TSK_INUM_T inum) {
    const FatLayout& l = v->layout;
    if (inum < FIRST_SLOT_INUM) return UINT64_MAX;
    uint64_t slots_per_sector = l.sector / 32;
    uint64_t sector = (inum - FIRST_SLOT_INUM) / slots_per_sector + l.first_data;
    return sector * l.sector + (inum - FIRST_SLOT_INUM) % slots_per_sector * 32;
}

bool ReadSlot(Volume* v, uint64_t slot, uint8_t out[32]) {
    uint64_t size = uint64_t(v->fs->block_count) * v->fs->block_size;
    if (slot == UINT64_MAX || slot > size || size - slot < 32) return false;
    return tsk_fs_read(v->fs, TSK_OFF_T(slot), reinterpret_cast<char*>(out), 32) == 32;
}

// The entry's 8.3 name as DOS shows it: blanks dropped, a dot before an
// extension, 0x05 standing for a first byte of 0xE5.
void SlotName(const uint8_t slot[32], char out[13]) {
    int n = 0;
    for (int i = 0; i < 8 && slot[i] != ' '; i++) out[n++] = char(i == 0 && slot[0] == 0x05 ? 0xE5 : slot[i]);
    if (slot[8] != ' ') {
        out[n++] = '.';
        for (int i = 8; i < 11 && slot[i] != ' '; i++) out[n++] = char(slot[i]);
    }
    out[n] = 0;
}

static bool SameFolded(const char* a, const char* b) {
    return a && b && Upper(a) == Upper(b);
}

bool SlotMatches(const uint8_t slot[32], const char* name, const char* short_name, bool dir,
                 uint64_t size) {
    if (slot[0] == 0 || slot[0] == 0xE5 || slot[0] == ' ' || (slot[11] & 0x3F) == 0x0F) return false;
    char held[13];
    SlotName(slot, held);
    if (!SameFolded(held, name) && !SameFolded(held, short_name)) return false;
    if (dir != bool(slot[11] & dos::FA_DIREC)) return false;
    uint32_t length = uint32_t(slot[28] | (slot[29] << 8) | (slot[30] << 16) | (uint32_t(slot[31]) << 24));
    return dir || size == length;
}

uint32_t SlotCluster(const Volume* v, const uint8_t slot[32]) {
    uint32_t low = uint32_t(slot[26] | (slot[27] << 8));
    uint32_t high = v->layout.fat32 ? uint32_t(slot[20] | (slot[21] << 8)) : 0;
    return low | (high << 16);
}

// The sectors of a directory in its own order: the fixed root area of
// FAT12 and FAT16, else the directory's cluster chain as TSK maps it.
static std::vector<uint64_t> DirSectors(Volume* v, const ImageDir& dir) {
    std::vector<uint64_t> sectors;
    const FatLayout& l = v->layout;
    if (dir.root && !l.fat32) {
        for (uint64_t s = l.first_data; s < l.first_cluster; s++) sectors.push_back(s);
        return sectors;
    }
    TSK_FS_FILE* f = tsk_fs_file_open_meta(v->fs, nullptr, dir.inum);
    if (!f) return sectors;
    const TSK_FS_ATTR* a = tsk_fs_file_attr_get(f);
    constexpr uint64_t MOST = 1u << 16;  // 2 MiB of 32-byte slots at least: more than FAT allows
    if (a && (a->flags & TSK_FS_ATTR_NONRES)) {
        for (const TSK_FS_ATTR_RUN* r = a->nrd.run; r && sectors.size() < MOST; r = r->next) {
            if (r->flags != TSK_FS_ATTR_RUN_FLAG_NONE) break;
            for (uint64_t s = 0; s < r->len && sectors.size() < MOST; s++) sectors.push_back(r->addr + s);
        }
    }
    tsk_fs_file_close(f);
    tsk_error_reset();
    return sectors;
}

// The checksum a long-name slot keeps of its short entry's 11 name bytes.
static uint8_t ShortNameChecksum(const uint8_t slot[32]) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + slot[i]);
    return sum;
}

// Every long-name slot just before the entry, whatever its checksum and
// order bytes say: a long name that no longer matches its entry is still
// that entry's, and a slot left behind would be an orphan. Past a deleted
// slot (a quarantine stopped after clearing part of a long name), a slot
// is the entry's only when it says so: its checksum is the entry's and its
// order number its distance from it.
std::vector<uint64_t> LongNameSlots(Volume* v, const ImageDir& dir, const ImageEntry& e) {
    std::vector<uint64_t> found;
    uint8_t slot[32], entry[32];
    if (!ReadSlot(v, e.slot, entry)) return found;
    uint8_t sum = ShortNameChecksum(entry);
    std::vector<uint64_t> sectors = DirSectors(v, dir);
    uint32_t size = v->layout.sector;
    size_t at = 0;
    while (at < sectors.size() && sectors[at] != e.slot / size) at++;
    if (at == sectors.size()) return found;
    uint64_t offset = e.slot % size;
    bool past_deleted = false;
    // A long name takes at most 20 slots.
    for (unsigned distance = 1; distance <= 20; distance++) {
        if (offset == 0) {
            if (at == 0) break;
            at--;
            offset = size;
        }
        offset -= 32;
        uint64_t where = sectors[at] * size + offset;
        if (!ReadSlot(v, where, slot) || (slot[11] & 0x3F) != 0x0F || slot[0] == 0) break;
        if (slot[0] == 0xE5) {
            past_deleted = true;
            continue;
        }
        if (past_deleted && (slot[13] != sum || (slot[0] & 0x1F) != distance)) break;
        found.push_back(where);
    }
    return found;
}

// DOS reads a directory up to its first entry whose first byte is 0; The
// Sleuth Kit reads on past it. What lies beyond is no entry.
void DropPastEnd(Volume* v, ImageDir& dir, std::vector<NewName>& names) {
    std::vector<uint64_t> sectors = DirSectors(v, dir);
    uint32_t size = v->layout.sector;
    std::unordered_set<uint64_t> before;  // sectors wholly before the end
    uint64_t end = UINT64_MAX;            // the end's slot
    std::vector<uint8_t> bytes(size);
    for (uint64_t s : sectors) {
        if (tsk_fs_read(v->fs, TSK_OFF_T(s * size), reinterpret_cast<char*>(bytes.data()), size) != ssize_t(size))
            break;
        for (uint32_t at = 0; at < size && end == UINT64_MAX; at += 32)
            if (bytes[at] == 0) end = s * size + at;
        if (end != UINT64_MAX) break;
        before.insert(s);
    }
    tsk_error_reset();
    if (end == UINT64_MAX) return;
    size_t kept = 0;
    for (size_t i = 0; i < dir.entries.size(); i++) {
        uint64_t slot = dir.entries[i].slot;
        bool past = slot != UINT64_MAX && !before.count(slot / size) && !(slot / size == end / size && slot < end);
        if (past) continue;
        dir.entries[kept] = dir.entries[i];
        names[kept++] = names[i];
    }
    dir.entries.resize(kept);
    names.resize(kept);
}

}  // namespace plat
