// Windows reaches every drive through the volume itself: drive letters are
// the system's own, and there are no disk images.
#include "platform/win32/host.h"
#include "platform/win32/tree.h"

namespace plat {

Way WayOf(const DosPath&) { return Way::Tree; }

bool DriveExists(char drive) { return (host::sys.GetLogicalDrives() >> (drive - 'A')) & 1; }

}  // namespace plat

namespace tree {

void Forget() { plat::ForgetDirectories(); }

}  // namespace tree
