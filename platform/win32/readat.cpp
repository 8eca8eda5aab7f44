/*
 * Reads from an explicit offset, looping until count bytes arrive or the file ends, so a short
 * result means end of file or an error after some data.
 */
#include "platform/win32/host.h"
#include "platform/win32/tree.h"

namespace tree {

long ReadAt(const plat::Handle& h, void* buf, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        OVERLAPPED at = {};
        at.Offset = DWORD(offset + done);
        at.OffsetHigh = DWORD((offset + done) >> 32);
        DWORD n = 0;
        if (!host::sys.ReadFile(HANDLE(h.fd), static_cast<char*>(buf) + done, DWORD(count - done),
                                &n, &at)) {
            // With an offset given, end of file can arrive as this error.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return done ? long(done) : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return long(done);
}

}  // namespace tree
