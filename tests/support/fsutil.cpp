/*
 * Gives the tests temporary directories, whole-file reads and writes, tree snapshots and child
 * processes. Run and RunWithInput go through Spawn, which forks, lets ExecIn become the program,
 * and reads its output to the end before waiting for it. Start only forks and leaves the waiting
 * to its caller. Many set-up failures abort the test process, whereas ReadFile and Snapshot return
 * nothing for what they cannot open.
 */
#include "support/fsutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testfs {

static std::string TmpDir() {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the directory would be made directly under "/".
    return base && *base ? base : "/tmp";
}

TempDir::TempDir() : TempDir(TmpDir()) {}

TempDir::TempDir(const std::string& base) {
    std::string tmpl = base + "/vztest-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer with a terminating zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) abort();
    path = buf.data();
}

TempDir::~TempDir() {
    // Read-only files and directories must not stop the clean-up.
    std::string cmd = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    // The status is that of rm alone, since the chmod before it ends with a semicolon.
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
    fclose(f);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that cannot be opened gives the same empty result as an empty one; Exists tells them
// apart.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

std::string BesideTests() {
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir;
    if (n > 0) {
        std::string exe(self, size_t(n));
        size_t slash = exe.rfind('/');
        if (slash != std::string::npos) dir = exe.substr(0, slash);
    }
    return dir.empty() || access(dir.c_str(), W_OK) != 0 ? TmpDir() : dir;
}

int64_t FreeBytes(const std::string& path) {
    struct statvfs fs;
    if (statvfs(path.c_str(), &fs) != 0) return -1;
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 are 4096000 bytes. Both are
    // widened before the product.
    return int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a dangling link exists too.
    return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) {
    std::string cur;
    // The loop runs one step past the end so that the last component is made as well: "a/b" makes
    // "a", then "a/b". A leading slash makes nothing, as cur is still empty there. Errors from
    // mkdir are ignored, which lets existing directories pass.
    for (size_t i = 0; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty()) mkdir(cur.c_str(), 0755);
        }
        if (i < path.size()) cur += path[i];
    }
}

static void ListTree(const std::string& root, const std::string& rel, Tree* tree) {
    DIR* d = opendir((root + rel).c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = root + rel + "/" + name;
        struct stat st;
        // lstat keeps a link to a directory from being entered, so a cycle of links cannot recurse
        // for ever. An entry that has vanished since readdir is left out.
        if (lstat(path.c_str(), &st) != 0) continue;
        (*tree)[rel + "/" + name] = {st.st_mode, S_ISREG(st.st_mode) ? ReadFile(path) : std::vector<uint8_t>()};
        if (S_ISDIR(st.st_mode)) ListTree(root, rel + "/" + name, tree);
    }
    closedir(d);
}

Tree Snapshot(const std::string& root) {
    Tree t;
    ListTree(root, "", &t);
    return t;
}

// In a child: its working directory and environment, then the program.
[[noreturn]] static void ExecIn(const std::vector<std::string>& argv, const std::string& cwd,
                                const std::vector<std::string>& env) {
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise be flushed twice. A caller sees 126 for a bad directory and 127 for a program that
    // could not be started.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // putenv keeps the pointer it is given, hence the copy, which is never freed in the child.
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Runs argv with standard output through a pipe into r->out; in_fd and
// err_fd, when not -1, become standard input and standard error.
static void Spawn(RunResult* r, const std::vector<std::string>& argv, const std::string& cwd,
                  const std::vector<std::string>& env, int in_fd, int err_fd) {
    int fds[2];
    if (pipe(fds) != 0) abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (in_fd >= 0) dup2(in_fd, 0);
        if (err_fd >= 0) dup2(err_fd, 2);
        ExecIn(argv, cwd, env);
    }
    // The parent must drop its own write end, or the read below would never reach the end of the
    // output.
    close(fds[1]);
    char buf[65536];
    ssize_t n;
    // Reading to the end comes before waitpid: a child that fills the pipe would otherwise block
    // while the parent waits for it. An interrupted read is tried again.
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) r->out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 gives 137.
    r->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
              const std::vector<std::string>& env) {
    RunResult r;
    Spawn(&r, argv, cwd, env, -1, -1);
    return r;
}

// An unlinked scratch file: no pipe to fill while the child waits.
static int ScratchFile() {
    TempDir dir;
    std::string path = dir.path + "/scratch";
    // Close-on-exec drops this descriptor in the started program, while the copies dup2 makes on 0
    // and 2 do not carry the flag and stay open.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    return fd;
}

RunResult RunWithInput(const std::vector<std::string>& argv, const std::string& input,
                       const std::string& cwd, const std::vector<std::string>& env) {
    int in = ScratchFile(), err = ScratchFile();
    // The child's descriptor shares this file offset, so without the rewind it would start reading
    // at the end of the input.
    if (write(in, input.data(), input.size()) != ssize_t(input.size()) || lseek(in, 0, SEEK_SET) != 0)
        abort();
    RunResult r;
    Spawn(&r, argv, cwd, env, in, err);
    // The child's writes moved the shared offset, so go back before reading them.
    lseek(err, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = read(err, buf, sizeof buf)) > 0) r.err.append(buf, size_t(n));
    close(in);
    close(err);
    return r;
}

pid_t Start(const std::vector<std::string>& argv, const std::string& cwd, int fd,
          const std::vector<std::string>& env) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 1);
        ExecIn(argv, cwd, env);
    }
    // The caller still owns its copy of fd, and gets -1 here if the fork failed.
    return pid;
}

int HoldWriteLock(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Zero start and length cover the file to its end, however far it grows. l_pid must be zero
    // for this kind of lock.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // This call does not wait: if another holder has a conflicting lock, the test aborts.
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        fprintf(stderr, "could not lock %s\n", path.c_str());
        abort();
    }
    return fd;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character on, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

bool HaveTool(const std::string& name) {
    std::string cmd = "command -v '" + name + "' >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

bool InCI() {
    const char* ci = getenv("CI");
    return ci && strcmp(ci, "true") == 0;
}

}  // namespace testfs
