#include <fcntl.h>

#include <cerrno>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

// An open-file-description lock: it goes with the close, and two handles of
// one process exclude each other too. The wait is 10 seconds at most, in
// steps of 20 ms, said on the terminal meanwhile; a signal ends it, and the
// run, at once. A host or file system without such locks gives the file
// unlocked, as DOS without SHARE would.
static constexpr int LOCK_TRIES = 500;
static constexpr long LOCK_STEP_NS = 20000000;

// Whether the lock is taken now; *busy when another holds it.
static bool TryLock(int fd, bool* busy) {
    for (;;) {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (host::sys.fcntl(fd, F_OFD_SETLK, &lock) == 0) return *busy = false, true;
        if (errno == EINTR && !SignalArrived()) continue;
        *busy = errno == EAGAIN || errno == EACCES || errno == EINTR;
        return !*busy;
    }
}

bool LockForWriting(int fd, bool* waited) {
    if (waited) *waited = false;
    bool busy;
    if (TryLock(fd, &busy) || !busy) return true;
    if (waited) *waited = true;
    ScreenNote("  waiting for another run\u2026");
    bool locked = false;
    for (int tries = 1; tries < LOCK_TRIES && !SignalArrived(); tries++) {
        struct timespec step = {0, LOCK_STEP_NS};
        host::sys.nanosleep(&step, nullptr);  // a signal cuts it short
        if (SignalArrived()) break;
        if (TryLock(fd, &busy) || !busy) {
            locked = true;
            break;
        }
    }
    ScreenNoteGone();
    // Nothing is written yet: the run may end here, whatever holds signals,
    // unless it ends itself.
    if (SignalArrived() && !BreakAsked()) DieOfPendingSignal();
    return locked;
}

}  // namespace plat
