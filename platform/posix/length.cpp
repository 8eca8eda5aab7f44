#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace tree {

// A file read to its end has told its length.
int64_t Length(const plat::Handle& h) {
    if (!h.writable)
        if (const plat::FileMemory* m = plat::MemoryFor(int(h.fd)))
            if (m->end_known) return int64_t(m->end);
    struct stat st;
    if (host::sys.fstat(int(h.fd), &st) != 0) return -1;
    return int64_t(st.st_size);
}

}  // namespace tree
