// Helper processes on a POSIX host: a fork of the run with a pipe back to
// it, under caps of address space and processor time, so that a library
// that loops, allocates without bound or ends its process ends only the
// helper.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/internal.h"
#include "platform/posix/host.h"
#include "platform/posix/tree.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VIRAZAP_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VIRAZAP_SHADOW_MEMORY 1
#endif
#endif

namespace plat {

// After a signal is passed on, the helper has this long to end at its next
// DOS call (a repair it holds signals for finishes first) before it is killed.
constexpr int GRACE_MS = 5000;
constexpr int POLL_MS = 100;

// The address space the process holds now, in bytes (0 when unknown).
static uint64_t AddressSpaceNow() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long pages = 0;
    int got = fscanf(f, "%lu", &pages);
    fclose(f);
    return got == 1 ? uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

// A sanitizer's shadow memory takes terabytes of address space: under one
// only the processor time is capped.
static void SetCaps(int32_t memory_mib, int32_t seconds) {
    struct rlimit none = {0, 0};
    host::sys.setrlimit(RLIMIT_CORE, &none);
    if (seconds > 0) {
        struct rlimit cpu = {rlim_t(seconds), rlim_t(seconds) + 1};
        host::sys.setrlimit(RLIMIT_CPU, &cpu);
    }
#ifndef VIRAZAP_SHADOW_MEMORY
    uint64_t now = AddressSpaceNow();
    if (memory_mib > 0 && now > 0) {
        rlim_t cap = rlim_t(now + (uint64_t(memory_mib) << 20));
        struct rlimit as = {cap, cap};
        host::sys.setrlimit(RLIMIT_AS, &as);
    }
#else
    (void)memory_mib;
    (void)AddressSpaceNow;
#endif
}

static void ClosePair(const int fds[2]) {
    int err = errno;
    host::sys.close(fds[0]);
    host::sys.close(fds[1]);
    errno = err;
}

int StartHelperProcess(int32_t memory_mib, int32_t seconds, int* pid, int* answers) {
    int fds[2], back[2];
    if (host::sys.pipe2(fds, O_CLOEXEC) != 0) return -1;
    if (host::sys.pipe2(back, O_CLOEXEC) != 0) {
        ClosePair(fds);
        return -1;
    }
    fflush(nullptr);  // nothing buffered is written twice
    pid_t p = host::sys.fork();
    if (p < 0) {
        ClosePair(fds);
        ClosePair(back);
        return -1;
    }
    if (p == 0) {
        host::sys.close(fds[0]);
        host::sys.close(back[1]);
        ForgetReadAheadInCopy();
        SetCaps(memory_mib, seconds);
        *pid = 0;
        *answers = back[0];
        return fds[1];
    }
    host::sys.close(fds[1]);
    host::sys.close(back[0]);
    *pid = int(p);
    *answers = back[1];
    return fds[0];
}

int ReadAnswer(int fd) {
    unsigned char answer;
    for (;;) {
        long got = long(host::sys.read(fd, &answer, 1));
        if (got == 1) return answer;
        if (got < 0 && errno == EINTR) continue;
        return -1;
    }
}

long ReadFromHelper(int fd, void* buf, size_t count, int pid) {
    int passed_on = 0, waited_ms = 0;
    for (;;) {
        int sig = PendingSignal();
        if (sig && !passed_on) {
            host::sys.kill(pid, sig);
            passed_on = sig;
        }
        struct pollfd p = {fd, POLLIN, 0};
        int ready = host::sys.poll(&p, 1, POLL_MS);
        if (ready > 0) {
            long got = long(host::sys.read(fd, buf, count));
            if (got >= 0 || (errno != EINTR && errno != EAGAIN)) return got;
        } else if (ready < 0 && errno != EINTR) {
            return -1;
        }
        TickScreen();  // the screen keeps up; a signal ends the run once the helper has ended
        if (passed_on && (waited_ms += POLL_MS) >= GRACE_MS) host::sys.kill(pid, SIGKILL);
    }
}

bool WriteWhole(int fd, const void* buf, size_t count) {
    const char* p = static_cast<const char*>(buf);
    while (count > 0) {
        long n = long(host::sys.write(fd, p, count));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= size_t(n);
    }
    return true;
}

bool HelperExitedCleanly(int fd, int answers, int pid) {
    host::sys.close(fd);
    host::sys.close(answers);
    int status = 0;
    while (host::sys.waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void EndHelperProcess(int status) { _exit(status); }

}  // namespace plat
