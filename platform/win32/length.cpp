/*
 * Gives an open handle's file size in bytes, or -1 on failure.
 */
#include "platform/win32/host.h"
#include "platform/win32/tree.h"

namespace tree {

int64_t Length(const plat::Handle& h) {
    LARGE_INTEGER size;
    if (!host::sys.GetFileSizeEx(HANDLE(h.fd), &size)) return -1;
    return int64_t(size.QuadPart);
}

}  // namespace tree
