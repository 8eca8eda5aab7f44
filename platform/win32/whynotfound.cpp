// Why a path the user typed was not found.
#include <cerrno>
#include <cstring>

#include "platform/win32/tree.h"

namespace dos {

std::string _dos_whynotfound(const char* mask) {
    plat::DosPath p = plat::ParsePath(mask);
    if (p.base == plat::Base::Drive && !plat::DriveExists(p.drive))
        return std::string("drive ") + p.drive + ": is not there";
    return strerror(ENOENT);
}

}  // namespace dos
