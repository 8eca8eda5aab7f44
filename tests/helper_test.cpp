// Helper processes: containers and image drives are read by forks of the
// run, so that a library looping, allocating without bound, ending its
// process or dying of a signal ends only the helper. The run says
// "Error reading" for it and goes on with the next file; what the helper
// did before it died stays shown and counted.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/containers.h"
#include "support/diskimage.h"
#include "support/fsutil.h"
#include "support/infect.h"

namespace {

using testbox::Kind;
using testinfect::Strain;

std::vector<uint8_t> Infected(uint8_t flavour, Strain strain) {
    return testinfect::FlavouredInfected(flavour, strain);
}

// A sanitizer's shadow memory takes terabytes of address space: there only
// the processor time of a helper is capped. Its handler also reports a
// SIGSEGV, which would fail the sanitized suite.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

#define REQUIRE_PARSERS()                                                              \
    do {                                                                               \
        if (!VIRAZAP_HAVE_ARCHIVES || !VIRAZAP_HAVE_IMAGES) {                          \
            if (testfs::InCI()) FAIL() << "built without libarchive or The Sleuth Kit"; \
            GTEST_SKIP() << "built without libarchive or The Sleuth Kit; .ci/install installs them"; \
        }                                                                              \
    } while (0)

// A .tar.bz2 of 4 KiB whose listing takes seconds of processor: 600 MiB of
// zeros before its one program (bzip2 stores a run of zeros in a few bytes,
// and unpacking them is slow).
void MakeSlowTarBz2(const std::string& out, const std::string& work) {
    testfs::MakeDirs(work);
    testfs::WriteFile(work + "/LATE.EXE", Infected(9, Strain::Cih1));
    std::ofstream(work + "/ZEROS.BIN").close();
    ASSERT_EQ(truncate((work + "/ZEROS.BIN").c_str(), off_t(600) << 20), 0);
    testfs::RunResult r = testfs::Run(
        {"/bin/sh", "-c", "tar -C '" + work + "' -cf - ZEROS.BIN LATE.EXE | bzip2 -1 > '" + out + "'"});
    ASSERT_EQ(r.status, 0);
}

// A tree whose first container is SLOW.TBZ, then an infected ZIP and a
// loose infected program, in that walk order.
struct SlowTree {
    testfs::TempDir dir;
    std::string root;
};

void MakeSlowTree(SlowTree* t) {
    t->root = t->dir.path + "/T";
    testfs::MakeDirs(t->root);
    MakeSlowTarBz2(t->root + "/A.TBZ", t->dir.path + "/slow");
    testfs::MakeDirs(t->dir.path + "/zip");
    testfs::WriteFile(t->dir.path + "/zip/SETUP.EXE", Infected(2, Strain::Remix));
    testbox::Build(Kind::Zip, t->root + "/B.ZIP", t->dir.path + "/zip");
    testfs::WriteFile(t->root + "/C.EXE", Infected(3, Strain::Cih1));
}

// The helper of the run pid, once one is there (0 after 60 s).
pid_t HelperOf(pid_t run) {
    for (int tries = 0; tries < 6000; tries++) {
        DIR* d = opendir("/proc");
        while (dirent* e = d ? readdir(d) : nullptr) {
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            size_t close = line.rfind(')');
            std::istringstream rest(line.substr(close + 2));
            char state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == run) {
                pid_t helper = pid_t(atoi(e->d_name));
                closedir(d);
                return helper;
            }
        }
        if (d) closedir(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
}

// A run over the slow tree with sig sent, once its helper is there, to the
// helper or to the run itself: its transcript and wait status.
struct Signalled {
    std::string out;
    int status = 0;
    pid_t helper = 0;
};

Signalled RunSignalling(const std::string& cwd, int sig, bool to_run) {
    Signalled s;
    int fds[2];
    if (pipe(fds) != 0) return s;
    pid_t run = testfs::Start({VIRAZAP_BIN, "T", "/ARCHIVES"}, cwd, fds[1]);
    close(fds[1]);
    s.helper = HelperOf(run);
    EXPECT_GT(s.helper, 0);
    if (s.helper > 0) kill(to_run ? run : s.helper, sig);
    s.out = ReadAll(fds[0]);
    close(fds[0]);
    waitpid(run, &s.status, 0);
    return s;
}

void ExpectTheRunWentOn(const std::string& out, int status) {
    EXPECT_EQ(testfs::Count(out, "\nError reading T\\A.TBZ"), 1) << out;
    EXPECT_EQ(testfs::Count(out, "T\\A.TBZ\\LATE.EXE"), 0) << "the helper died before it" << out;
    EXPECT_EQ(testfs::Count(out, "T\\B.ZIP\\SETUP.EXE\nFound strain of W95.CIHRemix !"), 1) << out;
    EXPECT_EQ(testfs::Count(out, "T\\C.EXE\nFound strain of W95.CIH1.x !"), 1) << out;
    EXPECT_EQ(testfs::Count(out, "\n2 files scanned.\n2 files were found infected."), 1) << out;
    EXPECT_EQ(status, 1) << "strains were found" << out;
}

TEST(Helpers, ATimeCapEndsTheHelperAndTheRunGoesOn) {
    REQUIRE_PARSERS();
    REQUIRE_TOOL("bzip2");
    SlowTree t;
    MakeSlowTree(&t);
    testfs::RunResult r = testfs::Run({VIRAZAP_BIN, "T", "/ARCHIVES", "--container-seconds=1"}, t.dir.path);
    ExpectTheRunWentOn(r.out, r.status);
    // Given the time, the same helper finishes: the cap, not the container, ended it.
    testfs::RunResult whole = testfs::Run({VIRAZAP_BIN, "T\\A.TBZ\\", "/ARCHIVES"}, t.dir.path);
    EXPECT_EQ(testfs::Count(whole.out, "T\\A.TBZ\\LATE.EXE\nFound strain of W95.CIH1.x !"), 1) << whole.out;
}

// A helper killed by a signal (a crash in a library, the kernel's
// out-of-memory killer, an abort) is said as one that ran out of time.
TEST(Helpers, AHelperKilledBySignalIsAnErrorAndTheRunGoesOn) {
    REQUIRE_PARSERS();
    REQUIRE_TOOL("bzip2");
    SlowTree t;
    MakeSlowTree(&t);
    for (int sig : {SIGSEGV, SIGABRT, SIGKILL}) {
        if (SANITIZED && sig == SIGSEGV) continue;
        Signalled s = RunSignalling(t.dir.path, sig, false);
        ASSERT_TRUE(WIFEXITED(s.status)) << "signal " << sig << " reached the run" << s.out;
        ExpectTheRunWentOn(s.out, WEXITSTATUS(s.status));
    }
}

// A signal to the run while a helper works is passed on: both end, the run
// of the signal, with no row for the helper.
TEST(Helpers, ASignalToTheRunEndsItsHelperToo) {
    REQUIRE_PARSERS();
    REQUIRE_TOOL("bzip2");
    SlowTree t;
    MakeSlowTree(&t);
    Signalled s = RunSignalling(t.dir.path, SIGTERM, true);
    EXPECT_TRUE(WIFSIGNALED(s.status) && WTERMSIG(s.status) == SIGTERM) << s.status << s.out;
    EXPECT_EQ(testfs::Count(s.out, "Error reading"), 0) << s.out;
    EXPECT_NE(kill(s.helper, 0), 0) << "the helper is gone";
}

// A cabinet that crashes libarchive itself (tests/fixtures/contained/ has
// its notes): its helper dies of the signal, the run says so and goes on.
TEST(Helpers, ACrashInsideTheLibraryEndsOnlyItsHelper) {
    REQUIRE_PARSERS();
    if (SANITIZED) GTEST_SKIP() << "the sanitizer reports the crash it sees in the helper, which fails a sanitized suite";
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/T");
    testfs::WriteFile(dir.path + "/T/A.CAB",
                      testfs::ReadFile(std::string(VIRAZAP_TEST_DIR) + "/fixtures/contained/segv.cab"));
    testfs::WriteFile(dir.path + "/T/C.EXE", Infected(3, Strain::Cih1));
    testfs::RunResult r = testfs::Run({VIRAZAP_BIN, "T", "/ARCHIVES"}, dir.path);
    EXPECT_EQ(testfs::Count(r.out, "\nError reading T\\A.CAB"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "T\\C.EXE\nFound strain of W95.CIH1.x !"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "files scanned."), 1) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
}

// Without a strain found, a helper that died makes the run's status 2.
TEST(Helpers, ADeadHelperAloneGivesStatusTwo) {
    REQUIRE_PARSERS();
    REQUIRE_TOOL("bzip2");
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/T");
    MakeSlowTarBz2(dir.path + "/T/A.TBZ", dir.path + "/slow");
    testfs::WriteFile(dir.path + "/T/CLEAN.TXT", std::vector<uint8_t>{'h', 'i'});
    testfs::RunResult r = testfs::Run({VIRAZAP_BIN, "T", "/ARCHIVES", "--container-seconds=1"}, dir.path);
    EXPECT_EQ(testfs::Count(r.out, "\nError reading T\\A.TBZ"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "\n0 files scanned."), 1) << r.out;
    EXPECT_EQ(r.status, 2) << r.out;
}

// The memory cap is the helper's: a container whose dictionary needs more
// than the cap is not read under it, and is read under a larger one.
TEST(Helpers, TheMemoryCapBoundsWhatAHelperMayTake) {
    REQUIRE_PARSERS();
    if (SANITIZED) GTEST_SKIP() << "a sanitizer build caps no address space";
    REQUIRE_TOOL("xz");
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/m");
    testfs::WriteFile(dir.path + "/m/SETUP.EXE", Infected(4, Strain::Cih1));
    ASSERT_EQ(testfs::Run({"/bin/sh", "-c",
                           "mkdir T && tar -C m -cf - SETUP.EXE | xz --lzma2=dict=384MiB > T/BIG.TXZ"},
                          dir.path)
                  .status,
              0);
    struct Case {
        const char* cap;
        int found;
    } cases[] = {{"--container-memory=200", 0}, {"--container-memory=1024", 1}};
    for (const Case& c : cases) {
        testfs::RunResult r = testfs::Run({VIRAZAP_BIN, "T", "/ARCHIVES", c.cap}, dir.path);
        EXPECT_EQ(testfs::Count(r.out, "BIG.TXZ\\SETUP.EXE\nFound strain"), c.found) << c.cap << r.out;
        EXPECT_EQ(r.status, c.found ? 1 : 2) << c.cap << r.out;
    }
}

// The pids that loaded a library whose name holds what, from LD_DEBUG's
// lines ("PID: calling init: /lib/.../libarchive.so.13").
std::set<std::string> LoadersOf(const std::string& debug, const std::string& what) {
    std::set<std::string> pids;
    std::istringstream lines(debug);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("calling init:") == std::string::npos || line.find(what) == std::string::npos) continue;
        size_t start = line.find_first_not_of(' ');
        pids.insert(line.substr(start, line.find(':') - start));
    }
    return pids;
}

// No code of libarchive or The Sleuth Kit runs in the process that owns the
// run: a ZIP in the tree, a ZIP typed as a path, and a drive mapped to an
// image are all read by helpers.
TEST(Helpers, TheRunNeverLoadsAParser) {
    REQUIRE_PARSERS();
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("mcopy");
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/zip");
    testfs::WriteFile(dir.path + "/zip/SETUP.EXE", Infected(5, Strain::Cih1));
    testfs::MakeDirs(dir.path + "/T");
    testbox::Build(Kind::Zip, dir.path + "/T/GAME.ZIP", dir.path + "/zip");
    testimg::MakeFat(dir.path + "/disk.img", 12, 1440);
    testimg::CopyTree(testimg::Mtools(dir.path + "/disk.img"), dir.path + "/zip");
    testfs::RunResult r = testfs::RunWithInput(
        {VIRAZAP_BIN, "T", "T/GAME.ZIP\\", "D:\\", "/ARCHIVES"}, "", dir.path,
        {"LD_DEBUG=libs", "VIRAZAP_DRIVE_D=" + dir.path + "/disk.img"});
    EXPECT_EQ(testfs::Count(r.out, "Found strain of W95.CIH1.x !"), 3) << r.out;
    size_t start = r.err.find_first_not_of(' ');
    ASSERT_NE(start, std::string::npos);
    std::string run = r.err.substr(start, r.err.find(':') - start);
    std::set<std::string> archive = LoadersOf(r.err, "libarchive"), tsk = LoadersOf(r.err, "libtsk");
    EXPECT_FALSE(archive.empty()) << "a helper loads libarchive";
    EXPECT_FALSE(tsk.empty()) << "a helper loads The Sleuth Kit";
    EXPECT_EQ(archive.count(run) + tsk.count(run), 0u) << "the run " << run << " loaded a parser";
}

TEST(Helpers, ACapThatIsNoWholeNumberIsRefused) {
    testfs::TempDir dir;
    for (const char* bad : {"--container-memory=0", "--container-memory=12x", "--container-seconds=",
                            "--container-seconds=-1", "--container-seconds=99999999999"}) {
        testfs::RunResult r = testfs::RunWithInput({VIRAZAP_BIN, ".", bad}, "", dir.path);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(testfs::Count(r.out, "files scanned"), 0) << bad << r.out;
    }
    testfs::RunResult fine = testfs::Run({VIRAZAP_BIN, ".", "--container-memory=1", "--container-seconds=1048576"}, dir.path);
    EXPECT_EQ(fine.status, 0) << fine.out;
}

}  // namespace
