// README's recipe spread over two hosts, as pasted but for the host names:
// two sshd of the test's own on 127.0.0.2 and 127.0.0.3 with their own
// keys. Whole, the combined result is a plain run's; with one host killed
// mid-run and no retry, it says 2 and names every file the lost jobs had;
// with the recipe's retries, the lost jobs run again on the other host and
// the result is a plain run's again.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"
#include "support/readme.h"

namespace {

const char* const kHosts[] = {"127.0.0.2", "127.0.0.3"};

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    EXPECT_NE(text.find(what), std::string::npos) << what << " is not in\n" << text;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
    return text;
}

std::string Dirname(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A port free on both addresses, for the two sshd to listen on.
int FreePort() {
    for (int attempt = 0; attempt < 50; attempt++) {
        int port = 0;
        bool free = true;
        for (const char* host : kHosts) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            inet_pton(AF_INET, host, &a.sin_addr);
            socklen_t len = sizeof a;
            free = free && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                   getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
            port = ntohs(a.sin_port);
            close(s);
        }
        if (free) return port;
    }
    return 0;
}

// Whether something accepts connections at host:port.
bool Accepts(const char* host, int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// The children of pid, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    DIR* d = opendir("/proc");
    while (struct dirent* e = d ? readdir(d) : nullptr) {
        pid_t p = atoi(e->d_name);
        if (p <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = all.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (sscanf(all.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid) children.push_back(p);
    }
    if (d) closedir(d);
    return children;
}

// A host of the test's own: an sshd on one address, with the keys and
// configuration in dir.
struct Host {
    const char* address;
    pid_t pid = -1;
};

struct Hosts : ::testing::Test {
    testfs::TempDir tmp;
    int port = 0;
    Host hosts[2] = {{kHosts[0]}, {kHosts[1]}};

    void SetUp() override {
        // CI runs as root; sshd logs in no other user when started by one.
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the test's sshd logs in as root";
        if (testfs::InCI() && !testfs::Exists("/usr/sbin/sshd")) FAIL() << "sshd is missing (.ci/run installs it)";
        if (!testfs::Exists("/usr/sbin/sshd")) GTEST_SKIP() << "openssh-server is not installed; .ci/run installs it";
        REQUIRE_TOOL("parallel");
        REQUIRE_TOOL("ssh-keygen");
        port = FreePort();
        ASSERT_NE(port, 0);
        std::string d = tmp.path + "/ssh";
        testfs::MakeDirs(d);
        for (const char* key : {"host", "id"})
            ASSERT_EQ(testfs::Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", d + "/" + key}).status,
                      0);
        testfs::WriteFile(d + "/authorized_keys", testfs::ReadFile(d + "/id.pub"));
        chmod((d + "/id").c_str(), 0600);
        mkdir("/run/sshd", 0755);  // sshd's privilege separation directory
        testfs::MakeDirs(d + "/home");
        for (Host& h : hosts)
            testfs::WriteText(d + "/sshd-" + h.address,
                              "ListenAddress " + std::string(h.address) + ":" + std::to_string(port) +
                                  "\nHostKey " + d + "/host\nAuthorizedKeysFile " + d +
                                  "/authorized_keys\nPidFile none\nUsePAM no\nStrictModes no\n"
                                  "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                  "PermitRootLogin prohibit-password\n"
                                  // A home of the sessions' own: the shell that runs each
                                  // job reads no profile of this machine's, whose work a
                                  // host killed mid-run could leave half done.
                                  "SetEnv HOME=" + d + "/home\n");
        testfs::WriteText(d + "/config", "Host *\n  Port " + std::to_string(port) + "\n  IdentityFile " + d +
                                             "/id\n  IdentitiesOnly yes\n  StrictHostKeyChecking no\n"
                                             "  UserKnownHostsFile /dev/null\n  BatchMode yes\n  LogLevel ERROR\n");
        for (Host& h : hosts) StartHost(&h);
    }
    void TearDown() override {
        for (Host& h : hosts) KillHost(&h);
    }

    void StartHost(Host* h) {
        // Both its outputs to /dev/null (it logs to a file): nothing of it
        // may hold the test's own output open. The shell execs it, pid and all.
        int none = open("/dev/null", O_WRONLY);
        h->pid = testfs::Start({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", "/usr/sbin/sshd", "-D", "-E",
                                tmp.path + "/ssh/log-" + h->address, "-f", tmp.path + "/ssh/sshd-" + h->address},
                               tmp.path, none);
        close(none);
        // Bounded: sshd listens within moments, or the test says it did not.
        for (int i = 0; i < 500 && !Accepts(h->address, port); i++) usleep(10000);
        ASSERT_TRUE(Accepts(h->address, port)) << h->address << " did not come up";
    }
    // The host goes away as a machine does: sshd and everything under it
    // (its sessions and the jobs they run), stopped first so that none
    // forks or is orphaned while the tree is gathered.
    void KillHost(Host* h) {
        if (h->pid <= 0) return;
        std::vector<pid_t> tree = {h->pid};
        kill(h->pid, SIGSTOP);
        for (size_t i = 0; i < tree.size(); i++)
            for (pid_t child : ChildrenOf(tree[i]))
                if (std::find(tree.begin(), tree.end(), child) == tree.end()) {
                    kill(child, SIGSTOP);
                    tree.push_back(child);
                }
        for (pid_t p : tree) kill(p, SIGKILL);
        waitpid(h->pid, nullptr, 0);
        h->pid = -1;
    }

    // The recipe's commands, with the hosts named and jobs of `per` files.
    std::string Recipe(const std::string& archive, int per, const std::string& retries) {
        std::string list = testreadme::Block("Scan an archive too large for one run");
        std::string hosts = testreadme::Block("To spread the jobs over other hosts too");
        // The first block's commands but its parallel, then the hosts' parallel.
        std::string mkdir = list.substr(0, list.find("parallel"));
        std::string combine = list.substr(list.find("virazap --combine"));
        std::string script = mkdir + hosts + combine;
        script = Replaced(script, "/mnt/archive", "'" + archive + "'");
        script = Replaced(script, "-N 1000", "-N " + std::to_string(per));
        script = Replaced(script, "--retries 3", retries);
        script = Replaced(script, "8/host1,8/host2,:", std::string("1/") + kHosts[0] + ",1/" + kHosts[1]);
        return script;
    }
    // Runs script in work, with ssh told of the test's keys and the program
    // on this PATH only; calls during() once a few jobs have finished.
    template <typename F>
    testfs::RunResult RunRecipe(const std::string& script, const std::string& work, F during) {
        testfs::MakeDirs(work);
        std::string out = work + ".out";
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = testfs::Start({"/bin/bash", "-c", script}, work, fd,
                                  {"PARALLEL_SSH=ssh -F " + tmp.path + "/ssh/config",
                                   "PATH=" + Dirname(VIRAZAP_BIN) + ":" + getenv("PATH")});
        close(fd);
        // Bounded as the run is: a few finished jobs, or the run's end.
        for (int i = 0; i < 3000; i++) {
            std::vector<uint8_t> log = testfs::ReadFile(work + "/scans/jobs.tsv");
            if (std::count(log.begin(), log.end(), '\n') > 3) break;
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            usleep(10000);
        }
        during();
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        testfs::RunResult r;
        r.status = pid > 0 ? WEXITSTATUS(status) : -1;
        r.out = Text(testfs::ReadFile(out));
        return r;
    }
};

std::vector<uint8_t> Clean() { return testpe::Build(testpe::SmallProgram()); }

std::vector<uint8_t> Infected() {
    std::vector<uint8_t> image = Clean();
    testinfect::InfectOptions o;
    o.fragments = {{64}};
    std::string why;
    EXPECT_TRUE(testinfect::Infect(image, o, &why)) << why;
    return image;
}

// The totals rows of a transcript: from "N files scanned." on.
std::string Totals(const std::string& out) {
    size_t at = out.find(" files scanned.");
    if (at == std::string::npos) return out;
    at = out.rfind('\n', at) + 1;
    size_t end = out.find("\n\n", at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

// The names of the "Unscanned : " rows.
std::set<std::string> Unscanned(const std::string& out) {
    std::set<std::string> names;
    const std::string row = "\nUnscanned : ";
    for (size_t at = out.find(row); at != std::string::npos; at = out.find(row, at + 1)) {
        size_t start = at + row.size();
        names.insert(out.substr(start, out.find('\n', start) - start));
    }
    return names;
}

TEST_F(Hosts, TheRecipeAcrossHostsLosesNoJobUnseen) {
    // 24 programs, every fourth infected, some below a directory with a blank.
    std::string archive = tmp.path + "/archive";
    std::set<std::string> files;
    for (int i = 0; i < 24; i++) {
        std::string dir = archive + (i % 3 == 0 ? "/sub dir" : "");
        testfs::MakeDirs(dir);
        std::string f = dir + "/F" + std::to_string(i) + ".EXE";
        testfs::WriteFile(f, i % 4 == 0 ? Infected() : Clean());
        files.insert(f);
    }
    testfs::RunResult plain = testfs::Run({VIRAZAP_BIN, archive});
    ASSERT_EQ(plain.status, 1);
    ASSERT_NE(Totals(plain.out).find("24 files scanned.\n6 files were found infected.\n"), std::string::npos)
        << plain.out;
    auto nothing = [] {};

    // Whole: every job on one of the two hosts, the plain run's result.
    testfs::RunResult whole = RunRecipe(Recipe(archive, 2, "--retries 3"), tmp.path + "/whole", nothing);
    EXPECT_EQ(whole.status, 1) << whole.out;
    EXPECT_NE(whole.out.find("Combined : 12 reports, all complete\n"), std::string::npos) << whole.out;
    EXPECT_EQ(Totals(whole.out), Totals(plain.out));
    std::string log = Text(testfs::ReadFile(tmp.path + "/whole/scans/jobs.tsv"));
    for (const char* h : kHosts) EXPECT_NE(log.find(std::string("\t") + h + "\t"), std::string::npos) << log;

    // One host killed mid-run, no job run again: 2, and the lost files named.
    testfs::RunResult cut =
        RunRecipe(Recipe(archive, 2, "--retries 1"), tmp.path + "/cut", [&] { KillHost(&hosts[1]); });
    EXPECT_EQ(cut.status, 2) << cut.out;
    EXPECT_NE(cut.out.find("not all complete"), std::string::npos) << cut.out;
    std::set<std::string> lost = Unscanned(cut.out);
    EXPECT_FALSE(lost.empty()) << cut.out;
    for (const std::string& f : lost) EXPECT_EQ(files.count(f), 1u) << f;
    // What the finished jobs scanned and what is named lost make the whole.
    size_t at = cut.out.find(" files scanned.");
    ASSERT_NE(at, std::string::npos) << cut.out;
    long scanned = atol(cut.out.c_str() + cut.out.rfind('\n', at) + 1);
    EXPECT_EQ(scanned + long(lost.size()), 24L) << cut.out;

    // The host back, then killed again mid-run: with the recipe's retries the
    // jobs it lost run on the other host, and the result is a plain run's.
    StartHost(&hosts[1]);
    testfs::RunResult rerun =
        RunRecipe(Recipe(archive, 2, "--retries 3"), tmp.path + "/rerun", [&] { KillHost(&hosts[1]); });
    EXPECT_EQ(rerun.status, 1) << rerun.out;
    EXPECT_EQ(Unscanned(rerun.out), std::set<std::string>()) << rerun.out;
    EXPECT_EQ(Totals(rerun.out), Totals(plain.out)) << rerun.out;
}

}  // namespace
