#include "platform/way.h"

namespace dos {

// A file cannot be renamed onto another drive, as on DOS; a container's
// drive is a drive of its own.
int16_t rename(const char* oldname, const char* newname) {
    plat::Tick();
    plat::DosPath from = plat::ParsePath(oldname);
    plat::DosPath to = plat::ParsePath(newname);
    plat::Way way = plat::Route(from);
    if (plat::Route(to) != way || (way != plat::Way::Tree && to.drive != from.drive)) return -1;
    if (way == plat::Way::Archive) return archives::Rename(from, to);
    return way == plat::Way::Image ? image::Rename(from, to) : tree::Rename(from, to);
}

}  // namespace dos
