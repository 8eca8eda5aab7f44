// The report file on a POSIX host: appended to with O_APPEND, one write a
// record, so that runs sharing it lose nothing; never truncated, no link
// followed, and nothing opened that is not a file or a FIFO being read.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/posix/host.h"

namespace {

int report_fd = -1;

// A first line longer than this is no record of ours.
constexpr size_t FIRST_LINE_MAX = 65536;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsList(const struct stat& report, const char* list) {
    if (!list) return false;
    struct stat st;
    int got = strcmp(list, "-") == 0 ? host::sys.fstat(0, &st) : host::sys.fstatat(AT_FDCWD, list, &st, 0);
    return got == 0 && SameFile(report, st);
}

// Whether the file begins with a whole line that is one of our records.
bool FirstLineIsRecord(int fd, const char* mark) {
    std::string head(FIRST_LINE_MAX, '\0');
    size_t got = 0;
    while (got < head.size()) {
        ssize_t n = host::sys.pread(fd, &head[got], head.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
        if (head.find('\n') < got) break;
    }
    size_t end = head.find('\n');
    if (end >= got || end == 0) return false;
    return head.compare(0, strlen(mark), mark) == 0 && head[end - 1] == '}';
}

// The kind of what name is now, without following a link: a refusal, or
// REPORT_OPEN for a file (or nothing yet) and for a FIFO (*fifo set).
int16_t KindOf(const char* name, bool* fifo) {
    struct stat st;
    *fifo = false;
    if (host::sys.fstatat(AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return dos::REPORT_OPEN;
    if (S_ISLNK(st.st_mode)) return dos::REPORT_LINK;
    if (S_ISDIR(st.st_mode)) return dos::REPORT_DIRECTORY;
    *fifo = S_ISFIFO(st.st_mode);
    return S_ISREG(st.st_mode) || *fifo ? dos::REPORT_OPEN : dos::REPORT_DEVICE;
}

int16_t Refuse(int fd, int16_t why) {
    host::sys.close(fd);
    return why;
}

}  // namespace

namespace dos {

int16_t _dos_openreport(const char* name, const char* list, const char* mark) {
    if (strcmp(name, "-") == 0) {
        report_fd = 1;
        return REPORT_OPEN;
    }
    // A device is never opened: an open alone may act on one.
    bool fifo;
    int16_t kind = KindOf(name, &fifo);
    if (kind != REPORT_OPEN) return kind;
    // Non-blocking: a FIFO that no one reads refuses at once (ENXIO)
    // instead of holding the run; a file is opened to read its first line.
    int flags = O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (fifo ? O_WRONLY : O_RDWR);
    int fd = host::sys.openat(AT_FDCWD, name, flags, 0666);
    if (fd < 0) {
        if (errno == ELOOP) return REPORT_LINK;
        if (errno == ENXIO) return REPORT_NO_READER;
        if (errno == EISDIR) return REPORT_DIRECTORY;
        return REPORT_FAILED;
    }
    struct stat st;
    if (host::sys.fstat(fd, &st) != 0) {
        int why = errno;
        host::sys.close(fd);
        errno = why;
        return REPORT_FAILED;
    }
    // Swapped for another kind since it was looked at: refused as that.
    if (S_ISFIFO(st.st_mode) != fifo) return Refuse(fd, fifo ? REPORT_DEVICE : REPORT_NO_READER);
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return Refuse(fd, REPORT_DEVICE);
    if (IsList(st, list)) return Refuse(fd, REPORT_IS_LIST);
    if (S_ISREG(st.st_mode) && st.st_size > 0 && !FirstLineIsRecord(fd, mark)) return Refuse(fd, REPORT_FOREIGN);
    // Records wait for a slow reader rather than fail.
    int now = host::sys.fcntl_flags(fd, F_GETFL, 0);
    if (now < 0 || host::sys.fcntl_flags(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
        int why = errno;
        host::sys.close(fd);
        errno = why;
        return REPORT_FAILED;
    }
    report_fd = fd;
    return REPORT_OPEN;
}

// SIGPIPE is held while the record is written, and taken back when the
// write raised it: a reader gone is a failed write, not the run's end.
int16_t _dos_writereport(const char* line, size_t length) {
    if (report_fd < 0) {
        errno = EBADF;
        return -1;
    }
    sigset_t pipe_only, was;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &was);
    sigset_t before;
    bool waiting = sigpending(&before) == 0 && sigismember(&before, SIGPIPE);
    int why = 0;
    for (size_t done = 0; done < length;) {
        ssize_t n = host::sys.write(report_fd, line + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = n < 0 ? errno : EIO;
            break;
        }
        done += size_t(n);  // short only when the next write fails or a signal came
    }
    if (why == EPIPE && !waiting) {
        struct timespec none = {0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    if (why == 0) return 0;
    errno = why;
    return -1;
}

int16_t _dos_closereport() {
    int fd = report_fd;
    report_fd = -1;
    if (fd < 0 || fd == 1) return 0;
    return host::sys.close(fd) == 0 || errno == EINTR ? 0 : -1;
}

uint32_t _dos_processid() { return uint32_t(getpid()); }

}  // namespace dos
