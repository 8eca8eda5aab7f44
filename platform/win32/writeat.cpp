/*
 * Writes a buffer at a given offset, repeating after short writes; a failure after some progress
 * returns the bytes already written, not -1.
 */
#include "platform/win32/host.h"
#include "platform/win32/tree.h"

namespace tree {

long WriteAt(const plat::Handle& h, const void* buf, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        OVERLAPPED at = {};
        // A position of 0x100000010 splits into low 0x10 and high 1.
        at.Offset = DWORD(offset + done);
        at.OffsetHigh = DWORD((offset + done) >> 32);
        DWORD n = 0;
        if (!host::sys.WriteFile(HANDLE(h.fd), static_cast<const char*>(buf) + done,
                                 DWORD(count - done), &n, &at) ||
            n == 0)
            return done ? long(done) : -1;
        done += n;
    }
    return long(done);
}

}  // namespace tree
