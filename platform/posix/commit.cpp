/*
 * Flushes a handle's written data to disk with fsync; failure gives -1.
 */
#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace tree {

int16_t Commit(const plat::Handle& h) { return host::sys.fsync(int(h.fd)) == 0 ? 0 : -1; }

}  // namespace tree
