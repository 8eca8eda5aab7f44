#include "platform/way.h"

namespace plat {

// The drive a path is on: its letter, or 0 for the current drive.
static char DriveOf(const DosPath& p) { return p.base == Base::Drive ? p.drive : 0; }

}  // namespace plat

namespace dos {

// A file cannot be renamed onto another drive, as on DOS, whatever the way.
int16_t rename(const char* oldname, const char* newname) {
    plat::Tick();
    plat::DosPath from = plat::ParsePath(oldname);
    plat::DosPath to = plat::ParsePath(newname);
    if (plat::DriveOf(from) != plat::DriveOf(to)) return -1;
    const plat::Way& way = plat::WayOf(from);
    if (&plat::WayOf(to) != &way) return -1;
    return way.Rename(from, to);
}

}  // namespace dos
