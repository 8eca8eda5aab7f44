#include "platform/image/image.h"

namespace image {

// On a writable FAT volume, the attribute byte of the file's short entry;
// its directory bit stays as it is.
int16_t Chmod(const plat::DosPath& name, int16_t func, int16_t attrib) {
    plat::Volume* v = plat::VolumeOf(name.drive);
    if (!v || (func == 1 && !plat::ReadyToWrite(v))) return -1;
    plat::ImageNamed n = plat::ResolveImageName(name);
    if (!n.dir || (func != 0 && func != 1)) return -1;
    plat::ImageEntry& e = n.dir->entries[n.index];
    if (func == 0) return e.attrib;
    uint8_t slot[32];
    char now[13];
    if (!e.fat_entry || !plat::EntryIsOwn(v, e.slot) || !plat::ReadSlot(v, e.slot, slot)) return -1;
    plat::SlotName(slot, now);
    if (std::string(now) != n.dir->names.entries[n.index].dos) return -1;  // the entry is no longer where it was listed
    uint8_t kept = dos::FA_DIREC | dos::FA_LABEL;
    uint8_t settable = dos::FA_RDONLY | dos::FA_HIDDEN | dos::FA_SYSTEM | dos::FA_ARCH;
    uint8_t value = uint8_t((slot[11] & kept) | (attrib & settable));
    if (value != slot[11] && !plat::WriteVolume(v, e.slot + 11, &value, 1)) return -1;
    e.attrib = value & 0x3F;
    return e.attrib;
}

}  // namespace image
