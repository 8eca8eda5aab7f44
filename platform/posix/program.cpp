// Programs run for a container on a POSIX host: Debian's arj, which reads
// the ARJ archives no library does. It runs in a helper process, under the
// helper's caps (a child keeps its limits), with nothing of the run's but
// the descriptor it is given and the pipe its output comes back through.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/program.h"
#include "platform/posix/host.h"

extern char** environ;

namespace plat {

std::string FindProgram(const char* name) {
    const char* path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t from = 0; from <= dirs.size();) {
        size_t colon = dirs.find(':', from);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = dirs.substr(from, colon - from);
        from = colon + 1;
        if (dir.empty()) continue;
        std::string file = dir + "/" + name;
        struct stat st;
        if (host::sys.fstatat(AT_FDCWD, file.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111))
            return file;
    }
    return "";
}

// The run's environment but for what would change how the program reads
// (ARJ_SW: switches arj adds to every command).
static std::vector<std::string> Environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; e++)
        if (strncmp(*e, "ARJ_SW=", 7) != 0) env.push_back(*e);
    return env;
}

static std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

int StartProgram(const std::string& file, const std::vector<std::string>& argv, int give, int messages, int out_at,
                 int* pid) {
    std::vector<std::string> args = argv, env = Environment();
    std::vector<char*> arg_p = Pointers(args), env_p = Pointers(env);
    int null_fd = host::sys.openat(AT_FDCWD, "/dev/null", O_RDWR | O_CLOEXEC, 0);
    if (null_fd < 0) return -1;
    int fds[2];
    if (host::sys.pipe2(fds, O_CLOEXEC) != 0) {
        host::sys.close(null_fd);
        return -1;
    }
    // The child first moves its sources above all of them, so that placing
    // one never overwrites another.
    int high = std::max({fds[0], fds[1], give, messages, null_fd, 4}) + 1;
    pid_t p = host::sys.fork();
    if (p == 0) {
        // Only calls a forked copy may make.
        int out = host::sys.dup2(fds[1], high), given = host::sys.dup2(give, high + 1);
        int null = host::sys.dup2(null_fd, high + 2);
        int said = host::sys.dup2(messages >= 0 ? messages : null_fd, high + 3);
        if (out < 0 || given < 0 || null < 0 || said < 0 || host::sys.dup2(null, 0) < 0 ||
            host::sys.dup2(said, 1) < 0 || host::sys.dup2(null, 2) < 0 || host::sys.dup2(given, 3) < 0 ||
            host::sys.dup2(null, 4) < 0 || host::sys.dup2(out, out_at) < 0)
            _exit(127);
        for (int fd = high; fd <= high + 3; fd++) host::sys.close(fd);
        host::sys.execve(file.c_str(), arg_p.data(), env_p.data());
        _exit(127);
    }
    int err = errno;
    host::sys.close(null_fd);
    host::sys.close(fds[1]);
    if (p < 0) {
        host::sys.close(fds[0]);
        errno = err;
        return -1;
    }
    *pid = int(p);
    return fds[0];
}

// A program that says nothing for this long is stuck (arj waiting on a
// question, or looping over a crafted header): its read fails.
constexpr int QUIET_MS = 5000;

long ReadProgram(int fd, void* buf, size_t count) {
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = host::sys.poll(&p, 1, QUIET_MS);
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        ssize_t n = host::sys.read(fd, buf, count);
        if (n >= 0 || errno != EINTR) return long(n);
    }
}

bool EndProgram(int pid, int fd, bool kill_first) {
    if (fd >= 0) host::sys.close(fd);
    if (kill_first) host::sys.kill(pid, SIGKILL);
    int status = 0;
    while (host::sys.waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string LinkAside(const std::string& name, const std::string& target) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/virazap-XXXXXX";
    if (!host::sys.mkdtemp(&pattern[0])) return "";
    if (host::sys.symlinkat(target.c_str(), AT_FDCWD, (pattern + "/" + name).c_str()) != 0) {
        host::sys.unlinkat(AT_FDCWD, pattern.c_str(), AT_REMOVEDIR);
        return "";
    }
    return pattern;
}

void RemoveLinkAside(const std::string& dir, const std::string& name) {
    if (dir.empty()) return;
    host::sys.unlinkat(AT_FDCWD, (dir + "/" + name).c_str(), 0);
    host::sys.unlinkat(AT_FDCWD, dir.c_str(), AT_REMOVEDIR);
}

}  // namespace plat
