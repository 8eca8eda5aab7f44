// Members open for reading. An archive is read-only media: every open for
// writing, attribute change, rename and deletion fails, as on a CD-ROM.
#include "platform/archive/archive.h"

namespace archives {

// A handle's own: the container's drive and the member's place.
static intptr_t Encode(char drive, uint32_t member) {
    // The drive's index goes above bit 32 and the member number below it, so intptr_t must be 64
    // bits wide: index 2 with member 5 gives 0x200000005.
    return (intptr_t(drive - plat::FIRST_CONTAINER_DRIVE) << 32) | intptr_t(member);
}
static char DriveOf(intptr_t fd) { return char(plat::FIRST_CONTAINER_DRIVE + (fd >> 32)); }
static uint32_t MemberOf(intptr_t fd) { return uint32_t(fd & 0xFFFFFFFF); }

// The entry returned lies in the archive's own listing, so it must not be kept once that archive
// is forgotten. The root has no entry and gives null.
static const plat::ArchiveEntry* Named(const plat::DosPath& name) {
    plat::ArchiveState* a = plat::ArchiveOf(name.drive);
    if (!a || name.parts.empty() || name.trailing) return nullptr;
    for (const std::string& part : name.parts)
        if (plat::HasWildcards(part.c_str())) return nullptr;
    // Every component but the last must be a directory: for A\B\C.TXT, A\B is resolved here and
    // C.TXT is looked up in it.
    int64_t dir = plat::ResolveArchiveDir(a, name, name.parts.size() - 1);
    if (dir < 0) return nullptr;
    const plat::ArchiveDir& d = a->dirs[size_t(dir)];
    uint32_t index = plat::LookupArchive(d, name.parts.back());
    return index == plat::NO_ARCHIVE_ENTRY ? nullptr : &d.entries[index];
}

int16_t Open(const plat::DosPath& name, uint16_t mode) {
    // Just the access bits are compared, so sharing and binary flags do not matter.
    if ((mode & 7) != dos::OPEN_READ) return -1;
    const plat::ArchiveEntry* e = Named(name);
    if (!e || (e->attrib & dos::FA_DIREC)) return -1;
    // The 64-bit length is passed, not the entry's 32-bit size.
    return plat::NewHandle(plat::Way::Archive, Encode(name.drive, e->member), false, e->length);
}

long ReadAt(const plat::Handle& h, void* buf, size_t count, uint64_t offset) {
    return plat::ReadMember(DriveOf(h.fd), MemberOf(h.fd), h.size, buf, count, offset);
}

long WriteAt(const plat::Handle&, const void*, size_t, uint64_t) { return -1; }
int64_t Length(const plat::Handle& h) { return int64_t(h.size); }
int16_t Commit(const plat::Handle&) { return 0; }
// The reader belongs to the ArchiveState, not to the handle, so nothing is released here.
int16_t Close(const plat::Handle&) { return 0; }

int16_t Chmod(const plat::DosPath& name, int16_t func, int16_t) {
    const plat::ArchiveEntry* e = Named(name);
    // Directories answer too, unlike in Open.
    return e && func == 0 ? e->attrib : int16_t(-1);
}
int16_t Rename(const plat::DosPath&, const plat::DosPath&) { return -1; }
int16_t Unlink(const plat::DosPath&) { return -1; }

void ForgetDrive(char drive) { plat::ForgetArchive(drive); }

void Forget() { plat::ForgetContainers(); }

}  // namespace archives
