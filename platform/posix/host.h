// The host calls platform/ makes, through one table a test can patch to
// inject short reads, EIO, ENOSPC or a failing rename. Only platform/ and
// its tests include this header.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <time.h>

namespace host {

struct Syscalls {
    int (*openat)(int dirfd, const char* name, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
    ssize_t (*write)(int fd, const void* buf, size_t count);
    int (*fstat)(int fd, struct stat* st);
    int (*fstatat)(int dirfd, const char* name, struct stat* st, int flags);
    int (*fsync)(int fd);
    int (*fchmodat)(int dirfd, const char* name, mode_t mode, int flags);
    int (*renameat2)(int olddirfd, const char* oldname, int newdirfd, const char* newname,
                     unsigned flags);
    int (*linkat)(int olddirfd, const char* oldname, int newdirfd, const char* newname,
                  int flags);
    int (*unlinkat)(int dirfd, const char* name, int flags);
    ssize_t (*getdents)(int fd, void* buf, size_t len);  // getdents64: the walk's listings
    int (*isatty)(int fd);
    int (*dupfd)(int fd);  // a duplicate that is closed on exec
    int (*fstatfs)(int fd, struct statfs* st);
    int (*fcntl)(int fd, int cmd, struct flock* lock);  // the record-lock commands
    int (*nanosleep)(const struct timespec* wait, struct timespec* left);
    char* (*getcwd)(char* buf, size_t size);
    int (*winsize)(int fd, struct winsize* size);  // ioctl TIOCGWINSZ
    int (*clock_gettime)(clockid_t clock, struct timespec* now);
    int (*fadvise)(int fd, off_t offset, off_t len, int advice);  // posix_fadvise
    // Libraries that only some drives need (platform/library.h).
    void* (*dlopen)(const char* file, int mode);
    void* (*dlsym)(void* handle, const char* name);
    char* (*dlerror)();
    // Helper processes (helperprocess.cpp).
    pid_t (*fork)();
    int (*pipe2)(int fds[2], int flags);
    ssize_t (*read)(int fd, void* buf, size_t count);
    int (*poll)(struct pollfd* fds, nfds_t n, int timeout_ms);
    pid_t (*waitpid)(pid_t pid, int* status, int options);
    int (*kill)(pid_t pid, int sig);
    int (*setrlimit)(int resource, const struct rlimit* limit);
    int (*fcntl_flags)(int fd, int cmd, int flags);  // F_GETFL and F_SETFL: the report's O_NONBLOCK
    // Programs run for a container (program.cpp): arj for ARJ archives.
    int (*execve)(const char* file, char* const argv[], char* const envp[]);
    int (*dup2)(int from, int to);
    char* (*mkdtemp)(char* pattern);
    int (*symlinkat)(const char* target, int dirfd, const char* name);
};

// The live table; a test may replace entries and must restore them.
extern Syscalls sys;
// The real calls, for restoring.
extern const Syscalls real;

// Forgets every cached directory, handle and the trusted path prefix, so a
// test starts as a fresh run would. Open handles are closed.
void reset_for_test();

// Threads for the read-ahead from now on, the walk's own included: 1 reads
// nothing ahead, 0 goes by VIRAZAP_THREADS. A reset sets 1, so a test's
// host calls come in the walk's order unless it asks for more.
void set_threads_for_test(int threads);
// The most descriptors the read-ahead helpers may hold at once with the
// threads now set.
int read_ahead_window_for_test();

// Lets go of what has been read of files and of the descriptors kept for
// them, as if the run had written: for a test that rewrites a file it has
// read through DOS.
void forget_reads_for_test();

// Screen output: rebinds the screen to fd (terminal or transcript as
// isatty says), emptied to the state at program start.
void reset_screen_for_test(int fd);
// Writes out whatever the screen still holds (as at exit).
void flush_screen_for_test();

}  // namespace host
