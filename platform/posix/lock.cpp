#include <fcntl.h>

#include <cerrno>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

// An open-file-description lock: it goes with the close, and two handles of
// one process exclude each other too. The wait is 10 seconds at most, in
// steps of 20 ms. A host or file system without such locks gives the file
// unlocked, as DOS without SHARE would.
static constexpr int LOCK_TRIES = 500;
static constexpr long LOCK_STEP_NS = 20000000;

bool LockForWriting(int fd, bool* waited) {
    if (waited) *waited = false;
    for (int tries = 1;; tries++) {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (host::sys.fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) return true;
        if (tries == LOCK_TRIES) return false;
        if (tries == 1) ScreenFlush();  // the terminal shows what the run waits on
        if (waited) *waited = true;
        struct timespec step = {0, LOCK_STEP_NS};
        host::sys.nanosleep(&step, nullptr);
    }
}

}  // namespace plat
