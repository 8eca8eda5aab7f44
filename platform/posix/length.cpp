#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace tree {

int64_t Length(const plat::Handle& h) {
    struct stat st;
    if (host::sys.fstat(int(h.fd), &st) != 0) return -1;
    return int64_t(st.st_size);
}

}  // namespace tree
