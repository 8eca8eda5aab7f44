// The way of paths through containers. Each call finds the container the
// path goes through and passes the path within it, on the container's
// drive, to what reads the container: the image way for a disk image (its
// searches then go on there), the archive's own reader here otherwise.
// Archives are read-only media: every open for writing, attribute change,
// rename and deletion inside one fails, as on a CD-ROM.
#include "platform/archive/archive.h"

namespace archives {

// Handles on archive members carry this bit; the others are the image way's.
constexpr intptr_t MEMBER = intptr_t(1) << 48;

static intptr_t Encode(char drive, uint32_t member) {
    return MEMBER | (intptr_t(drive - plat::FIRST_CONTAINER_DRIVE) << 32) | intptr_t(member);
}
static bool IsMember(const plat::Handle& h) { return (h.fd & MEMBER) != 0; }
static char DriveOf(intptr_t fd) { return char(plat::FIRST_CONTAINER_DRIVE + ((fd & ~MEMBER) >> 32)); }
static uint32_t MemberOf(intptr_t fd) { return uint32_t(fd & 0xFFFFFFFF); }

}  // namespace archives

bool plat::IsArchiveMember(const Handle& h) { return h.way == &archives::WAY && archives::IsMember(h); }

namespace archives {

// Asked of every path opened or searched: most runs have no container open.
bool Claims(const plat::DosPath& path) {
    if (!plat::ContainersRoute()) return false;
    plat::DosPath within;
    return plat::RouteInto(path, &within) != nullptr;
}

int16_t FindFirst(const plat::DosPath& mask, dos::ffblk* blk, int16_t attrib) {
    plat::DosPath within;
    plat::Container* c = plat::RouteInto(mask, &within);
    if (!c) {
        dos::_doserrno = dos::DOSERR_NOPATH;
        return -1;
    }
    if (!c->image || c->disk) return plat::FindInArchive(within, blk, attrib);
    plat::SetWayOfSearch(blk, image::WAY);
    return image::WAY.FindFirst(within, blk, attrib);
}

int16_t FindNext(dos::ffblk* blk) { return plat::NextInArchive(blk); }

static const plat::ArchiveEntry* Named(const plat::DosPath& name) {
    plat::ArchiveState* a = plat::ArchiveOf(name.drive);
    if (!a || name.parts.empty() || name.trailing) return nullptr;
    for (const std::string& part : name.parts)
        if (plat::HasWildcards(part.c_str())) return nullptr;
    int64_t dir = plat::ResolveArchiveDir(a, name, name.parts.size() - 1);
    if (dir < 0) return nullptr;
    const plat::ArchiveDir& d = a->dirs[size_t(dir)];
    uint32_t index = plat::LookupArchive(d, name.parts.back());
    return index == plat::NO_ARCHIVE_ENTRY ? nullptr : &d.entries[index];
}

int16_t Open(const plat::DosPath& name, uint16_t mode) {
    plat::DosPath within;
    plat::Container* c = plat::RouteInto(name, &within);
    if (!c) return -1;
    if (c->image && !c->disk) return image::WAY.Open(within, mode);
    if ((mode & 7) != dos::OPEN_READ) return -1;
    const plat::ArchiveEntry* e = Named(within);
    if (!e || (e->attrib & dos::FA_DIREC)) return -1;
    return plat::NewHandle(Encode(within.drive, e->member), false, e->length);
}

long ReadAt(const plat::Handle& h, void* buf, size_t count, uint64_t offset) {
    if (!IsMember(h)) return image::WAY.ReadAt(h, buf, count, offset);
    return plat::ReadMember(DriveOf(h.fd), MemberOf(h.fd), h.size, buf, count, offset);
}

long WriteAt(const plat::Handle& h, const void* buf, size_t count, uint64_t offset) {
    return IsMember(h) ? -1 : image::WAY.WriteAt(h, buf, count, offset);
}

int64_t Length(const plat::Handle& h) { return IsMember(h) ? int64_t(h.size) : image::WAY.Length(h); }
int16_t Commit(const plat::Handle& h) { return IsMember(h) ? 0 : image::WAY.Commit(h); }
int16_t Close(const plat::Handle& h) { return IsMember(h) ? 0 : image::WAY.Close(h); }

int16_t Chmod(const plat::DosPath& name, int16_t func, int16_t attrib) {
    plat::DosPath within;
    plat::Container* c = plat::RouteInto(name, &within);
    if (!c) return -1;
    if (c->image && !c->disk) return image::WAY.Chmod(within, func, attrib);
    const plat::ArchiveEntry* e = Named(within);
    return e && func == 0 ? e->attrib : int16_t(-1);
}

// Within one container only.
int16_t Rename(const plat::DosPath& oldname, const plat::DosPath& newname) {
    plat::DosPath from, to;
    plat::Container* c = plat::RouteInto(oldname, &from);
    if (!c || plat::RouteInto(newname, &to) != c || !c->image || c->disk) return -1;
    return image::WAY.Rename(from, to);
}

int16_t Unlink(const plat::DosPath& name) {
    plat::DosPath within;
    plat::Container* c = plat::RouteInto(name, &within);
    return c && c->image && !c->disk ? image::WAY.Unlink(within) : int16_t(-1);
}

int16_t RealPlace(const plat::DosPath& path, dos::place* where) {
    plat::DosPath within;
    plat::Container* c = plat::RouteInto(path, &within);
    return c ? plat::ContainerPlace(*c, within, where) : int16_t(-1);
}

void TrustPath(const plat::DosPath&) {}

void Forget() {
    plat::ForgetContainers();
    plat::ForgetLibarchive();
    plat::ForgetZlib();
}

#include "platform/waytable.inc"

}  // namespace archives
