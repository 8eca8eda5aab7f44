// The screen's host calls on a POSIX host: the terminal takes the bytes as
// they are, a transcript keeps line feeds alone.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/internal.h"
#include "platform/posix/host.h"

namespace plat {

// A terminal that cannot move its cursor (TERM unset, empty or dumb: an
// editor's shell buffer, some CI consoles) is written to as a pipe is.
static bool CursorMoves() {
    const char* term = getenv("TERM");
    return term && *term && strcmp(term, "dumb") != 0;
}

bool ConsoleIsTerminal(int fd) { return host::sys.isatty(fd) == 1 && CursorMoves(); }

int ConsoleWidth(int fd) {
    struct winsize size = {};
    if (host::sys.winsize(fd, &size) != 0 || size.ws_col == 0) return 0;
    return size.ws_col;
}

long ConsoleWrite(int fd, bool, const char* data, size_t len) {
    for (;;) {
        ssize_t n = host::sys.write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        return long(n);
    }
}

// The coarse clock costs almost nothing to read, and its few milliseconds
// of grain are well within the tenth of a second the screen may lag.
uint64_t ConsoleClock() {
    struct timespec ts;
    host::sys.clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

}  // namespace plat
