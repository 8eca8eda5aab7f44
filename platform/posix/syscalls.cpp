// The table of host calls: every call platform/ makes to the host goes
// through host::sys, so a test can inject failures one call at a time.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/host.h"

namespace host {

static int real_openat(int dirfd, const char* name, int flags, mode_t mode) {
    return ::openat(dirfd, name, flags, mode);
}

static int real_renameat2(int olddirfd, const char* oldname, int newdirfd, const char* newname,
                          unsigned flags) {
    return ::renameat2(olddirfd, oldname, newdirfd, newname, flags);
}

static int real_dupfd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

static int real_fcntl(int fd, int cmd, struct flock* lock) { return ::fcntl(fd, cmd, lock); }

static ssize_t real_getdents(int fd, void* buf, size_t len) { return ::getdents64(fd, buf, len); }

// posix_fadvise answers with the error, not -1 and errno.
static int real_fadvise(int fd, off_t offset, off_t len, int advice) {
    int err = ::posix_fadvise(fd, offset, len, advice);
    if (err == 0) return 0;
    errno = err;
    return -1;
}

static int real_fcntl_flags(int fd, int cmd, int flags) { return ::fcntl(fd, cmd, flags); }

static int real_winsize(int fd, struct winsize* size) { return ::ioctl(fd, TIOCGWINSZ, size); }

const Syscalls real = {
    real_openat, ::close,   ::pread,    ::pwrite,       ::write,  ::fstat,
    ::fstatat,   ::fsync,   ::fchmodat, real_renameat2, ::linkat, ::unlinkat,
    real_getdents, ::isatty, real_dupfd,
    ::fstatfs,   real_fcntl, ::nanosleep, ::getcwd, real_winsize, ::clock_gettime,
    real_fadvise,
    ::dlopen,    ::dlsym,    ::dlerror,
    ::fork,      ::pipe2,    ::read,     ::poll,         ::waitpid, ::kill,
    ::setrlimit,
    real_fcntl_flags,
    ::execve,    ::dup2,     ::mkdtemp,  ::symlinkat,
};

Syscalls sys = real;

}  // namespace host
