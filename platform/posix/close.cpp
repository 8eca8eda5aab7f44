#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace tree {

// A file read through its memory stays open for the next open of its name;
// the host closes it when another file is opened or the run writes.
int16_t Close(const plat::Handle& h) {
    if (!h.writable) {
        if (plat::FileMemory* m = plat::MemoryFor(int(h.fd))) {
            plat::Keep(m);
            return 0;
        }
    }
    int r = host::sys.close(int(h.fd));
    if (h.writable) plat::Wrote();
    return r == 0 ? 0 : -1;
}

}  // namespace tree
