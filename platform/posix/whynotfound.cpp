// Why a path the user typed was not found, in the host's words.
#include <cerrno>
#include <cstring>

#include "platform/posix/tree.h"

namespace dos {

// Whether the root of the drive can be searched.
static bool RootThere(char drive) {
    std::string root = std::string(1, drive) + ":\\*.*";
    dos::ffblk found;
    dos::_doserrno = 0;
    return dos::findfirst(root.c_str(), &found, 0x37) == 0 || dos::_doserrno != dos::DOSERR_NOPATH;
}

std::string _dos_whynotfound(const char* mask) {
    plat::DosPath p = plat::ParsePath(mask);
    if (p.base == plat::Base::Drive && !plat::DriveExists(p.drive)) {
        std::string d(1, p.drive);
        return "drive " + d + ": is not mapped; set VIRAZAP_DRIVE_" + d + "=DIR or IMAGE";
    }
    bool onTree = &plat::WayOf(p) == &tree::WAY;
    errno = 0;
    // A mapping to nothing there, or to an image that cannot be read: the
    // drive's own line has said why.
    if (p.base == plat::Base::Drive && (onTree ? !plat::ResolveDir(p, 0) && errno == ENOENT : !RootThere(p.drive)))
        return std::string();
    // Inside an image or an archive only a name can be missing.
    if (!onTree) return strerror(ENOENT);
    size_t dirs = p.parts.size() - (p.trailing || p.parts.empty() ? 0 : 1);
    errno = 0;
    if (plat::ResolveDir(p, dirs)) return strerror(ENOENT);  // there now: gone and back
    return strerror(errno ? errno : ENOENT);
}

}  // namespace dos
