#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace tree {

// A file read to its end has told its length; one opened for reading is
// asked once, until the run writes.
int64_t Length(const plat::Handle& h) {
    plat::FileMemory* m = h.writable ? nullptr : plat::MemoryFor(int(h.fd));
    if (m && m->end_known) return int64_t(m->end);
    if (m && m->length_known) return int64_t(m->length);
    struct stat st;
    if (host::sys.fstat(int(h.fd), &st) != 0) return -1;
    if (m) {
        m->length_known = true;
        m->length = uint64_t(st.st_size);
    }
    return int64_t(st.st_size);
}

}  // namespace tree
