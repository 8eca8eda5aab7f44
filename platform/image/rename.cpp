#include <cstring>

#include "platform/image/image.h"

namespace image {

// Within one directory of a writable FAT volume, to a free 8.3 name: the
// short entry's name is rewritten in place and the long-name slots before
// it are marked deleted, so no stale long name is left. Never replaces.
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
    const uint8_t deleted = 0xE5, no_case_flags = 0;  // the name is what DOS shows
    std::vector<uint64_t> long_name = plat::LongNameSlots(v, dir, e);
    for (uint64_t where : long_name)
        if (!plat::SlotIsOwn(v, where)) return -1;
    for (uint64_t where : long_name)
        if (!plat::WriteVolume(v, where, &deleted, 1)) return -1;
    if (!plat::WriteVolume(v, e.slot, fields, sizeof fields) ||
        !plat::WriteVolume(v, e.slot + 12, &no_case_flags, 1))
        return -1;
    plat::RenameInPlace(dir.names, n.index, dos);
    return 0;
}

}  // namespace image
