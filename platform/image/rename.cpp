#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/image/image.h"

namespace image {

// The slots marked deleted, those of one sector in one write, the farthest
// sector first: a run stopped between two writes leaves the rest of the
// long name for the next quarantine of the entry to find.
static bool ClearSlots(plat::Volume* v, const std::vector<uint64_t>& slots) {
    uint32_t size = v->layout.sector;
    for (size_t i = slots.size(); i > 0;) {
        uint64_t sector = slots[i - 1] / size, low = slots[i - 1], high = slots[i - 1];
        size_t first = i - 1;
        while (first > 0 && slots[first - 1] / size == sector) {
            first--;
            low = std::min(low, slots[first]);
            high = std::max(high, slots[first]);
        }
        std::vector<uint8_t> bytes(size_t(high - low + 32));
        for (uint64_t at = low; at <= high; at += 32)
            if (!plat::ReadSlot(v, at, bytes.data() + (at - low))) return false;
        for (size_t k = first; k < i; k++) bytes[size_t(slots[k] - low)] = 0xE5;
        if (!plat::WriteVolume(v, low, bytes.data(), bytes.size())) return false;
        i = first;
    }
    return true;
}

// Within one directory of a writable FAT volume, to a free 8.3 name: the
// long-name slots before the short entry are marked deleted, so no stale
// long name is left, then the entry's name is rewritten in place. Never
// replaces.
int16_t Rename(const plat::DosPath& oldname, const plat::DosPath& newname) {
    plat::Volume* v = plat::VolumeOf(oldname.drive);
    if (!v || !plat::ReadyToWrite(v)) return -1;
    plat::ImageNamed n = plat::ResolveImageName(oldname);
    if (!n.dir || newname.parts.size() != oldname.parts.size()) return -1;
    if (plat::ResolveImageDir(newname, newname.parts.size() - 1) != n.dir) return -1;
    char dos[13];
    const std::string& wanted = newname.parts.back();
    if (plat::HasWildcards(wanted.c_str()) || !plat::ValidShortName(wanted, dos)) return -1;
    plat::ImageDir& dir = *n.dir;
    if (plat::FindName(dir.names, dos) != plat::NO_IMAGE_ENTRY) return -1;
    plat::ImageEntry& e = dir.entries[n.index];
    uint8_t slot[32];
    char now[13];
    if (!e.fat_entry || !plat::EntryIsOwn(v, e.slot) || !plat::ReadSlot(v, e.slot, slot)) return -1;
    plat::SlotName(slot, now);
    if (std::string(now) != dir.names.entries[n.index].dos) return -1;
    uint8_t fields[11];
    memset(fields, ' ', 11);
    const char* dot = strchr(dos, '.');
    size_t base = dot ? size_t(dot - dos) : strlen(dos);
    memcpy(fields, dos, base);
    if (dot) memcpy(fields + 8, dot + 1, strlen(dot + 1));
    std::vector<uint64_t> long_name = plat::LongNameSlots(v, dir, e);
    for (uint64_t where : long_name)
        if (!plat::SlotIsOwn(v, where)) return -1;
    if (!ClearSlots(v, long_name)) return -1;
    // The name and no case flags (the name is what DOS shows), in one write.
    memcpy(slot, fields, sizeof fields);
    slot[12] = 0;
    if (!plat::WriteVolume(v, e.slot, slot, 13)) return -1;
    plat::RenameInPlace(dir.names, n.index, dos);
    return 0;
}

}  // namespace image
