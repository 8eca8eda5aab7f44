#include "platform/way.h"

namespace dos {

// A file cannot be renamed onto another drive, as on DOS.
int16_t rename(const char* oldname, const char* newname) {
    plat::Tick();
    plat::DosPath from = plat::ParsePath(oldname);
    plat::DosPath to = plat::ParsePath(newname);
    plat::Way way = plat::WayOf(from);
    if (plat::WayOf(to) != way || (way == plat::Way::Image && to.drive != from.drive)) return -1;
    return way == plat::Way::Image ? image::Rename(from, to) : tree::Rename(from, to);
}

}  // namespace dos
