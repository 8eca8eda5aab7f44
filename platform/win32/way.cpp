// Windows reaches every drive through the volume itself: drive letters are
// the system's own, and no drive is mapped to a disk image.
#include "platform/imagefile.h"
#include "platform/win32/host.h"
#include "platform/win32/tree.h"

namespace plat {

bool MappedToImage(char) { return false; }
bool ImageOf(char, std::string*, unsigned*) { return false; }

bool DriveExists(char drive) { return (host::sys.GetLogicalDrives() >> (drive - 'A')) & 1; }

}  // namespace plat

namespace tree {

bool Claims(const plat::DosPath&) { return true; }

void Forget() { plat::ForgetDirectories(); }

#include "platform/waytable.inc"

}  // namespace tree
