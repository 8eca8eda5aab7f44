// Faults in the middle of a walk, injected through the host-call table, and
// changes others make to the tree while it is walked. The walk goes on, the
// failure shows as the run would show it, the run's status is 2, and nothing
// outside the tree is ever opened.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/display.h"
#include "driver/report.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "support/diskimage.h"
#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"
#include "walk/walk.h"

namespace {

enum Fault {
    DirectoryVanishes,     // TREE/B is moved out of the tree as the walk enters it
    DirectoryBecomesLink,  // ... and a link to where it went takes its place
    DirectoryOutOfDescriptors,
    ListingOutOfDescriptors,  // B opens, but its listing cannot
    ListingFails,             // EIO from the listing of B
    FileBecomesLink,       // TREE/B/Y.EXE, between its find and its open
    FileBecomesFifo,
    FileOutOfDescriptors,
    ReadFails,             // EIO on the first read of TREE/B/Y.EXE
    // Once TREE was listed: as the walk opens TREE/A/X.EXE, B is moved out
    // of the tree, or renamed to B2 (a name the listing never had), or moved
    // out with a file or a link to where it went put in its place.
    DirectoryVanishesBeforeItsTurn,
    DirectoryRenamedBeforeItsTurn,
    DirectoryBecomesFileBeforeItsTurn,
    DirectoryBecomesLinkBeforeItsTurn,
};

Fault fault;
std::string root;      // the temporary directory: TREE and OUTSIDE in it
bool faulted = false;
int outsideOpens = 0;  // descriptors the platform got for anything under OUTSIDE
int yFd = -1, bFd = -1, listFd = -1;

bool UnderOutside(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = 0;
    std::string outside = root + "/OUTSIDE";
    return strncmp(target, outside.c_str(), outside.size()) == 0;
}

// What a walk into B or an open of Y.EXE meets, done just before it.
int FaultyOpenat(int dirfd, const char* name, int flags, mode_t mode) {
    bool dir = (flags & O_DIRECTORY) != 0;
    std::string b = root + "/TREE/B", y = b + "/Y.EXE";
    bool onDirectory = fault <= ListingFails;
    if (!faulted && fault == ListingOutOfDescriptors && dirfd == bFd && strcmp(name, ".") == 0) {
        faulted = true;
        return errno = EMFILE, -1;
    }
    if (!faulted && fault <= DirectoryOutOfDescriptors && dir && strcmp(name, "B") == 0) {
        faulted = true;
        if (fault == DirectoryOutOfDescriptors) return errno = EMFILE, -1;
        if (fault == DirectoryVanishes || fault == DirectoryBecomesLink) {
            EXPECT_EQ(rename(b.c_str(), (root + "/OUTSIDE/B").c_str()), 0);
        }
        if (fault == DirectoryBecomesLink) { EXPECT_EQ(symlink((root + "/OUTSIDE/B").c_str(), b.c_str()), 0); }
    }
    if (!faulted && fault >= DirectoryVanishesBeforeItsTurn && !dir && strcmp(name, "X.EXE") == 0) {
        faulted = true;
        std::string to = fault == DirectoryRenamedBeforeItsTurn ? b + "2" : root + "/OUTSIDE/B";
        EXPECT_EQ(rename(b.c_str(), to.c_str()), 0);
        if (fault == DirectoryBecomesFileBeforeItsTurn) testfs::WriteText(b, "now a file");
        if (fault == DirectoryBecomesLinkBeforeItsTurn) { EXPECT_EQ(symlink(to.c_str(), b.c_str()), 0); }
    }
    if (!faulted && !onDirectory && fault < DirectoryVanishesBeforeItsTurn && fault != ReadFails && !dir &&
        strcmp(name, "Y.EXE") == 0) {
        faulted = true;
        if (fault == FileOutOfDescriptors) return errno = EMFILE, -1;
        if (fault == FileBecomesLink || fault == FileBecomesFifo) { EXPECT_EQ(unlink(y.c_str()), 0); }
        if (fault == FileBecomesLink) { EXPECT_EQ(symlink((root + "/OUTSIDE/INF.EXE").c_str(), y.c_str()), 0); }
        if (fault == FileBecomesFifo) { EXPECT_EQ(mkfifo(y.c_str(), 0644), 0); }
    }
    int fd = host::real.openat(dirfd, name, flags, mode);
    if (fd >= 0 && UnderOutside(fd)) outsideOpens++;
    if (fd >= 0 && strcmp(name, "Y.EXE") == 0) yFd = fd;
    if (fd >= 0 && strcmp(name, "B") == 0) bFd = fd;
    if (fd >= 0 && dirfd == bFd && strcmp(name, ".") == 0) listFd = fd;
    return fd;
}

ssize_t FaultyGetdents(int fd, void* buf, size_t len) {
    if (fault == ListingFails && fd == listFd && !faulted) {
        faulted = true;
        errno = EIO;
        return -1;
    }
    return host::real.getdents(fd, buf, len);
}

ssize_t FaultyPread(int fd, void* buf, size_t count, off_t offset) {
    if (fault == ReadFails && fd == yFd && !faulted) {
        faulted = true;
        return errno = EIO, -1;
    }
    return host::real.pread(fd, buf, count, offset);
}

std::vector<uint8_t> Program(bool infected) {
    std::vector<uint8_t> b = testpe::Build(testpe::SmallProgram());
    std::string why;
    if (infected) {
        EXPECT_TRUE(testinfect::Infect(b, testinfect::InfectOptions(), &why)) << why;
    }
    return b;
}

// main's rule for the exit status.
int Status() {
    if (RepairFailed) return 2;
    if (VirusFound > 0) return 1;
    return ScanFailed ? 2 : 0;
}

// A repair run's state as main starts it, with its screen in dir/screen:
// the screen's descriptor, for the test to close.
int StartRepairRun(const std::string& dir) {
    host::reset_for_test();
    int screen = open((dir + "/screen").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    host::reset_screen_for_test(screen);
    Repair = 1;
    PrintScanning = 0;
    FilesScanned = VirusFound = VirusRemoved = 0;
    ScanFailed = RepairFailed = 0;
    return screen;
}

TEST(Faults, TheWalkGoesOnAndNothingOutsideIsReached) {
    struct Case {
        Fault fault;
        const char* shown;  // what the run shows for it ("" nothing)
    } cases[] = {
        {DirectoryVanishes, "\nError opening @/TREE/B"},
        {DirectoryBecomesLink, "\nError opening @/TREE/B"},
        {DirectoryOutOfDescriptors, "\nError opening @/TREE/B"},
        {ListingOutOfDescriptors, "\nError opening @/TREE/B"},
        {ListingFails, "\nError opening @/TREE/B"},
        {FileBecomesLink, "\nError opening @/TREE/B\\Y.EXE"},
        {FileBecomesFifo, "\nError reading @/TREE/B\\Y.EXE"},  // opens, but gives no byte
        {FileOutOfDescriptors, "\nError opening @/TREE/B\\Y.EXE"},
        {ReadFails, "\nError reading @/TREE/B\\Y.EXE"},
        {DirectoryVanishesBeforeItsTurn, "\nError opening @/TREE/B"},
        {DirectoryRenamedBeforeItsTurn, "\nError opening @/TREE/B"},
        {DirectoryBecomesFileBeforeItsTurn, "\nError opening @/TREE/B"},
        {DirectoryBecomesLinkBeforeItsTurn, "\nError opening @/TREE/B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fault));
        testfs::TempDir tmp;
        root = tmp.path;
        for (const char* d : {"/TREE/A", "/TREE/B", "/TREE/C", "/OUTSIDE"}) testfs::MakeDirs(root + d);
        testfs::WriteFile(root + "/TREE/A/X.EXE", Program(false));
        testfs::WriteFile(root + "/TREE/B/Y.EXE", Program(true));
        testfs::WriteFile(root + "/TREE/C/Z.EXE", Program(false));
        testfs::WriteFile(root + "/OUTSIDE/INF.EXE", Program(true));

        int screen = StartRepairRun(root);
        fault = c.fault;
        faulted = false;
        outsideOpens = 0;
        yFd = bFd = listFd = -1;
        host::sys.openat = FaultyOpenat;
        host::sys.getdents = FaultyGetdents;
        host::sys.pread = FaultyPread;

        char mask[dos::MAXPATH];
        snprintf(mask, sizeof mask, "%s/TREE/*.*", root.c_str());
        dos::strupr(mask);
        dos::trustpath(mask);
        FCount(mask);
        DisplayFileName("End of Scan");
        host::flush_screen_for_test();
        host::sys = host::real;
        host::reset_for_test();
        host::reset_screen_for_test(-1);
        close(screen);

        EXPECT_TRUE(faulted);
        std::vector<uint8_t> shown = testfs::ReadFile(root + "/screen");
        std::string text(shown.begin(), shown.end());
        std::string upper = root;
        dos::strupr(&upper[0]);
        std::string want = c.shown;
        if (!want.empty()) want.replace(want.find('@'), 1, upper);
        EXPECT_NE(text.find(want + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("End of Scan"), std::string::npos) << text;
        EXPECT_EQ(testfs::Count(text, "Error"), want.empty() ? 0 : 1) << text;
        EXPECT_EQ(FilesScanned, 2) << "X.EXE and Z.EXE, around the fault";
        EXPECT_EQ(VirusFound, 0);
        EXPECT_EQ(Status(), 2);
        EXPECT_EQ(outsideOpens, 0);
        EXPECT_EQ(testfs::ReadFile(root + "/OUTSIDE/INF.EXE"), Program(true));
    }
}

// The built program, with one thread and with eight: TREE is listed, and
// while the run waits for TREE/A/X.EXE (another run holds it locked), B is
// renamed to B2. B is said to be gone when the walk gets to it.
TEST(Faults, ADirectoryRenamedBeforeItsTurnIsSaid) {
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        testfs::TempDir tmp;
        for (const char* d : {"/TREE/A", "/TREE/B", "/TREE/C"}) testfs::MakeDirs(tmp.path + d);
        testfs::WriteFile(tmp.path + "/TREE/A/X.EXE", Program(true));
        testfs::WriteFile(tmp.path + "/TREE/B/Y.EXE", Program(true));
        testfs::WriteFile(tmp.path + "/TREE/C/Z.EXE", Program(false));
        int locked = testfs::HoldWriteLock(tmp.path + "/TREE/A/X.EXE");
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_t pid = testfs::Start({VIRAZAP_BIN, "TREE", "/REPAIR"}, tmp.path, out[1],
                                  {std::string("VIRAZAP_THREADS=") + threads});
        close(out[1]);
        // X.EXE's row is out once its strain is found: the run then waits for it.
        std::string text;
        char buf[4096];
        ssize_t n;
        while (text.find("Scanning : TREE\\A\\X.EXE\n") == std::string::npos &&
               (n = read(out[0], buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        EXPECT_EQ(rename((tmp.path + "/TREE/B").c_str(), (tmp.path + "/TREE/B2").c_str()), 0);
        close(locked);
        while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_NE(text.find("Found strain of W95.CIH1.x !   Removed\nError opening TREE\\B\n"),
                  std::string::npos) << text;
        EXPECT_EQ(WEXITSTATUS(status), 1) << "a strain was found: 1 outranks the 2 of a directory left out";
        EXPECT_EQ(testfs::ReadFile(tmp.path + "/TREE/A/X.EXE"), Program(false));
    }
}

// With at most 32 descriptors a run over a tree of the usual depth
// completes and shows exactly what it shows without the limit. Deeper down
// the directories of the path held open run out of descriptors: the run
// still completes, and its status says that directories were left out.
TEST(Faults, ARunWithThirtyTwoDescriptorsCompletes) {
    testfs::TempDir tmp;
    std::string dir = tmp.path + "/TREE";
    for (int level = 0; level < 12; level++) {
        dir += "/L" + std::to_string(level);
        testfs::MakeDirs(dir);
        for (int f = 0; f < 5; f++)
            testfs::WriteFile(dir + "/P" + std::to_string(f) + ".EXE", Program(f == 2));
    }
    std::string run = std::string("'") + VIRAZAP_BIN + "' TREE /REPAIR";
    // Under AddressSanitizer the leak check at exit needs descriptors of its
    // own, which the deepest run leaves it none of.
    std::string limited = "ulimit -n 32 && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" exec " + run;
    testfs::RunResult free_run = testfs::Run({"sh", "-c", run}, tmp.path);
    EXPECT_EQ(free_run.status, 1);
    EXPECT_EQ(testfs::Count(free_run.out, "Removed"), 12);
    // The same tree, infected again, under the limit.
    dir = tmp.path + "/TREE";
    for (int level = 0; level < 12; level++) {
        dir += "/L" + std::to_string(level);
        testfs::WriteFile(dir + "/P2.EXE", Program(true));
    }
    testfs::RunResult under = testfs::Run({"sh", "-c", limited}, tmp.path);
    EXPECT_EQ(under.status, free_run.status);
    EXPECT_EQ(under.out, free_run.out);

    // 28 levels of one-letter names: the deepest the mask limit lets in.
    testfs::TempDir deep;
    dir = deep.path + "/TREE";
    for (int level = 0; level < 28; level++) dir += "/A";
    testfs::MakeDirs(dir);
    testfs::WriteFile(dir + "/X.EXE", Program(false));
    EXPECT_EQ(testfs::Run({"sh", "-c", run}, deep.path).status, 0);
    under = testfs::Run({"sh", "-c", limited}, deep.path);
    EXPECT_EQ(under.status, 2);
    EXPECT_NE(under.out.find("files scanned."), std::string::npos) << under.out;
}

// Listings the walk makes, by directory (its inode): each opens "." there.
std::map<ino_t, int> listingsOf;

int CountingOpenat(int dirfd, const char* name, int flags, mode_t mode) {
    struct stat st;
    if (strcmp(name, ".") == 0 && fstat(dirfd, &st) == 0) listingsOf[st.st_ino]++;
    return host::real.openat(dirfd, name, flags, mode);
}

// The walk searches each directory for files and then for subdirectories:
// the directory is read once for both, in a scan and in a repair that
// writes nowhere, and once more only after the run wrote there.
TEST(Faults, TheWalkListsEachDirectoryOnceUnlessItWrote) {
    for (bool infected : {false, true}) {
        SCOPED_TRACE(infected ? "a repair in B" : "nothing written");
        testfs::TempDir tmp;
        for (const char* d : {"/TREE/A", "/TREE/B/C"}) testfs::MakeDirs(tmp.path + d);
        testfs::WriteFile(tmp.path + "/TREE/A/X.EXE", Program(false));
        testfs::WriteFile(tmp.path + "/TREE/B/Y.EXE", Program(infected));
        testfs::WriteFile(tmp.path + "/TREE/B/C/Z.EXE", Program(false));
        int screen = StartRepairRun(tmp.path);
        listingsOf.clear();
        host::sys.openat = CountingOpenat;
        char mask[dos::MAXPATH];
        snprintf(mask, sizeof mask, "%s/TREE/*.*", tmp.path.c_str());
        dos::strupr(mask);
        dos::trustpath(mask);
        FCount(mask);
        host::sys = host::real;
        host::reset_for_test();
        host::reset_screen_for_test(-1);
        close(screen);
        EXPECT_EQ(FilesScanned, 3);
        EXPECT_EQ(VirusRemoved, infected ? 1 : 0);
        for (const char* d : {"/TREE", "/TREE/A", "/TREE/B", "/TREE/B/C"}) {
            struct stat st;
            ASSERT_EQ(stat((tmp.path + d).c_str(), &st), 0);
            bool wrote = infected && strcmp(d, "/TREE/B") == 0;
            EXPECT_EQ(listingsOf[st.st_ino], wrote ? 2 : 1) << d;
        }
    }
}

// The report's descriptor, and its third write failing with EIO.
int reportFd = -1, reportWrites = 0;

int ReportOpenat(int dirfd, const char* name, int flags, mode_t mode) {
    int fd = host::real.openat(dirfd, name, flags, mode);
    if (fd >= 0 && strstr(name, "report.jsonl")) reportFd = fd;
    return fd;
}

ssize_t ReportWrite(int fd, const void* buf, size_t count) {
    if (fd == reportFd && ++reportWrites == 3) return errno = EIO, -1;
    return host::real.write(fd, buf, count);
}

// A repair run over root/TREE with root/report.jsonl, whose third write
// fails; its screen, from StartRepairRun, is closed at the end.
void RepairReportingInto(int screen) {
    RepairsStopped = 0;
    reportFd = -1;
    reportWrites = 0;
    host::sys.openat = ReportOpenat;
    host::sys.write = ReportWrite;
    ASSERT_EQ(ReportOpen((root + "/report.jsonl").c_str(), nullptr, "test"), dos::REPORT_OPEN);
    char mask[dos::MAXPATH];
    snprintf(mask, sizeof mask, "%s/TREE/*.*", root.c_str());
    dos::strupr(mask);
    dos::trustpath(mask);
    FCount(mask);
    DisplayFileName("End of Scan");
    ReportSummary(2);
    host::flush_screen_for_test();
    host::sys = host::real;
    host::reset_for_test();
    host::reset_screen_for_test(-1);
    close(screen);
}

// A report write that fails in the middle of a repair run: the repair
// recorded before it stands, the find whose record failed and every later
// one are not repaired, and the run's status says so.
TEST(Faults, AFailedReportWriteStopsTheRepairs) {
    testfs::TempDir tmp;
    root = tmp.path;
    testfs::MakeDirs(root + "/TREE");
    const char* names[] = {"/TREE/A.EXE", "/TREE/B.EXE", "/TREE/C.EXE"};
    for (const char* name : names) testfs::WriteFile(root + name, Program(true));
    RepairReportingInto(StartRepairRun(root));

    EXPECT_EQ(reportWrites, 3) << "nothing written after the failure";
    EXPECT_TRUE(ReportFailed());
    EXPECT_EQ(RepairsStopped, 1);
    EXPECT_EQ(VirusFound, 3);
    EXPECT_EQ(VirusRemoved, 1);
    int changed = 0;
    for (const char* name : names) changed += testfs::ReadFile(root + name) != Program(true);
    EXPECT_EQ(changed, 1);
    std::vector<uint8_t> bytes = testfs::ReadFile(root + "/report.jsonl");
    std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(testfs::Count(text, "\n"), 2) << text;
    EXPECT_EQ(testfs::Count(text, "{\"event\":\"found\""), 1) << text;
    EXPECT_EQ(testfs::Count(text, "{\"event\":\"removed\""), 1) << text;
    RepairsStopped = 0;
}

// The same inside a FAT image in the tree, which a helper process repairs
// while the run writes the records it hands back: the helper asks the run
// before each repair, so the failed write stops its repairs too.
TEST(Faults, AFailedReportWriteStopsTheRepairsOfAHelper) {
    if (!VIRAZAP_HAVE_IMAGES) {
        if (testfs::InCI()) FAIL() << "built without The Sleuth Kit (libtsk-dev)";
        GTEST_SKIP() << "built without disk images; .ci/install installs libtsk-dev";
    }
    REQUIRE_TOOL("mcopy");
    testfs::TempDir tmp;
    root = tmp.path;
    testfs::MakeDirs(root + "/TREE");
    testfs::MakeDirs(root + "/m");
    for (int i = 0; i < 3; i++)
        testfs::WriteFile(root + "/m/P" + std::to_string(i) + ".EXE",
                          testinfect::FlavouredInfected(uint8_t(3 * i + 1), testinfect::Strain::Cih1));
    testimg::MakeFat(root + "/TREE/DISK.IMG", 12, 1440);
    testimg::CopyTree(testimg::Mtools(root + "/TREE/DISK.IMG"), root + "/m");
    int screen = StartRepairRun(root);
    Archives = 1;
    dos::_dos_lookinside(1);
    dos::_dos_parsersaside(1);
    RepairReportingInto(screen);
    dos::_dos_parsersaside(0);
    dos::_dos_lookinside(0);
    Archives = 0;

    EXPECT_TRUE(ReportFailed());
    EXPECT_EQ(VirusFound, 3);
    EXPECT_EQ(VirusRemoved, 1) << "no repair after the failed write";
    testfs::RunResult again = testfs::Run({VIRAZAP_BIN, "TREE", "/ARCHIVES"}, root);
    EXPECT_EQ(testfs::Count(again.out, "Found strain"), 2) << again.out;
    RepairsStopped = 0;
}

}  // namespace
