// Writes into FAT images, tried from outside: the image replaced or written
// by another run while a repair runs, bytes of the directory entries a
// rename and a quarantine leave, and the edges of what may be written.
// Runs here go through the walk in this process, so a test can stop one at
// a known host call (the image's lock) and act there.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "driver/display.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "support/diskimage.h"
#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"
#include "walk/walk.h"

namespace {

using testinfect::Strain;

std::vector<uint8_t> Infected(uint8_t flavour, Strain strain, uint32_t entrySize = 160) {
    std::vector<uint8_t> image = testpe::Build(testpe::SmallProgram());
    for (int i = 0; i < 16; i++) image[0x600 + i] = uint8_t('A' + (flavour + i) % 26);
    testinfect::InfectOptions o;
    o.strain = strain;
    o.entrySize = entrySize;
    o.fragments = {{200}, {48}};
    std::string why;
    EXPECT_TRUE(testinfect::Infect(image, o, &why)) << why;
    return image;
}

#define REQUIRE_FAT_TOOLS()                                                                \
    do {                                                                                   \
        if (!VIRAZAP_HAVE_IMAGES) {                                                        \
            if (testfs::InCI()) FAIL() << "built without The Sleuth Kit (libtsk-dev)";     \
            GTEST_SKIP() << "built without The Sleuth Kit; .ci/install installs libtsk-dev"; \
        }                                                                                  \
        for (const char* tool : {"mkfs.fat", "mcopy", "fsck.fat"}) REQUIRE_TOOL(tool);     \
    } while (0)

// A FAT16 image of three repairable programs and two that are quarantined
// (entry fragments too short), one of them with a long name; its time is
// set in the past, so any write after it shows in the time.
std::string MakeImage(const std::string& dir) {
    std::string tree = dir + "/tree", image = dir + "/fat.img";
    testfs::MakeDirs(tree + "/SUB");
    testfs::WriteFile(tree + "/A.EXE", Infected(1, Strain::Cih1));
    testfs::WriteFile(tree + "/B.EXE", Infected(2, Strain::Remix));
    testfs::WriteFile(tree + "/SHORT.EXE", Infected(3, Strain::Cih1, 60));
    testfs::WriteFile(tree + "/SUB/C.EXE", Infected(4, Strain::Remix));
    testfs::WriteFile(tree + "/SUB/Long Stub Name.exe", Infected(5, Strain::Cih1, 40));
    testimg::MakeFat(image, 16, 8192);
    testimg::CopyTree(image, tree);
    struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, image.c_str(), past, 0);
    return image;
}
constexpr int INFECTED = 5;

struct HereRun {
    std::string out;
    int status;
};

// A /REPAIR run over mask, in this process, looking inside containers when
// asked to.
HereRun RepairMaskHere(const std::string& path, const std::string& dir, bool inside = false) {
    host::reset_for_test();
    if (inside) dos::_dos_lookinside(1);
    Archives = inside;
    std::string screen_file = dir + "/screen." + std::to_string(getpid());
    int screen = open(screen_file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    host::reset_screen_for_test(screen);
    Repair = 1;
    PrintScanning = 0;
    FilesScanned = VirusFound = VirusRemoved = 0;
    ScanFailed = RepairFailed = 0;
    char mask[dos::MAXPATH];
    snprintf(mask, sizeof mask, "%s", path.c_str());
    dos::trustpath(mask);
    FCount(mask);
    DisplayFileName("End of Scan");
    host::flush_screen_for_test();
    host::reset_for_test();  // closes the image: its lock goes
    host::reset_screen_for_test(-1);
    if (inside) dos::_dos_lookinside(0);
    Archives = 0;
    close(screen);
    std::vector<uint8_t> shown = testfs::ReadFile(screen_file);
    unlink(screen_file.c_str());
    int status = RepairFailed ? 2 : VirusFound > 0 ? 1 : ScanFailed ? 2 : 0;
    return {std::string(shown.begin(), shown.end()), status};
}

// A /REPAIR run over T:\ mapped to image, in this process.
HereRun RepairHere(const std::string& image, const std::string& dir) {
    setenv("VIRAZAP_DRIVE_T", image.c_str(), 1);
    HereRun r = RepairMaskHere("T:\\*.*", dir);
    unsetenv("VIRAZAP_DRIVE_T");
    return r;
}

// The image as one quiet /REPAIR run of the built program leaves it.
std::vector<uint8_t> QuietRepair(const std::string& image, const std::string& dir) {
    std::string copy = dir + "/quiet.img";
    testfs::WriteFile(copy, testfs::ReadFile(image));
    testfs::RunResult r = testfs::Run({VIRAZAP_BIN, "T:\\", "/REPAIR"}, "", {"VIRAZAP_DRIVE_T=" + copy});
    EXPECT_EQ(testfs::Count(r.out, "  Removed"), 3) << r.out;
    return testfs::ReadFile(copy);
}

int naps = 0;
int CountedNap(const struct timespec*, struct timespec*) { return ++naps, 0; }

// ---- the image replaced during a run --------------------------------------

enum class Replacement { MovedOnto, CopiedOver, CopiedOverAfterAWrite, GrownInPlaceTimeKept };
Replacement replacement;
std::string replaced, newcomer;
int lockCalls = 0, imageWrites = 0;

// A plain cp gives the image the time of now; cp -p the newcomer's own
// (here that of the image as it was read, set in the past).
void CopyNewcomerOver(bool keep_time) {
    testfs::WriteFile(replaced, testfs::ReadFile(newcomer));
    struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    if (keep_time) utimensat(AT_FDCWD, replaced.c_str(), past, 0);
}

// The same file made longer, its time set back to the one the run read:
// only its size tells.
constexpr size_t GROWTH = 512;
void GrowKeepingTheTime() {
    struct stat before;
    ASSERT_EQ(stat(replaced.c_str(), &before), 0);
    int fd = open(replaced.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> zeros(GROWTH);
    EXPECT_EQ(write(fd, zeros.data(), zeros.size()), ssize_t(zeros.size()));
    close(fd);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    EXPECT_EQ(utimensat(AT_FDCWD, replaced.c_str(), times, 0), 0);
}

// At the run's first lock, before it is taken: the file at the image's name
// is no longer the one the run has read.
int ReplacingFcntl(int fd, int cmd, struct flock* lock) {
    if (cmd == F_OFD_SETLK && lockCalls++ == 0) {
        if (replacement == Replacement::MovedOnto) {
            EXPECT_EQ(rename(newcomer.c_str(), replaced.c_str()), 0);
        } else if (replacement == Replacement::CopiedOver) {
            CopyNewcomerOver(false);
        } else if (replacement == Replacement::GrownInPlaceTimeKept) {
            GrowKeepingTheTime();
        }
    }
    return host::real.fcntl(fd, cmd, lock);
}

// Once the run has written into the image and looked at it again, the
// image is copied over.
bool copied = false;
ssize_t CountedPwrite(int fd, const void* buf, size_t count, off_t offset) {
    imageWrites++;
    return host::real.pwrite(fd, buf, count, offset);
}
int ReplacingFstat(int fd, struct stat* st) {
    int r = host::real.fstat(fd, st);
    if (replacement == Replacement::CopiedOverAfterAWrite && imageWrites == 1 && !copied) {
        copied = true;
        CopyNewcomerOver(true);  // a time other than the one this run's write left
    }
    return r;
}

TEST(ImageIdentity, AReplacedImageGetsNoWrite) {
    REQUIRE_FAT_TOOLS();
    const char* names[] = {"mv onto its name", "cp over it", "cp -p over it after the first write",
                           "grown in place, its time kept"};
    for (Replacement how : {Replacement::MovedOnto, Replacement::CopiedOver, Replacement::CopiedOverAfterAWrite,
                            Replacement::GrownInPlaceTimeKept}) {
        SCOPED_TRACE(names[int(how)]);
        testfs::TempDir dir;
        std::string image = MakeImage(dir.path);
        std::vector<uint8_t> original = testfs::ReadFile(image);
        // The newcomer is the same image, byte for byte: only which file it
        // is, and when it was written, tell them apart.
        newcomer = dir.path + "/newcomer.img";
        testfs::WriteFile(newcomer, original);
        std::string kept = dir.path + "/kept.img";  // the file that was read, under a second name
        ASSERT_EQ(link(image.c_str(), kept.c_str()), 0);
        replaced = image;
        replacement = how;
        lockCalls = imageWrites = 0;
        copied = false;
        host::sys.fcntl = ReplacingFcntl;
        host::sys.pwrite = CountedPwrite;
        host::sys.fstat = ReplacingFstat;
        HereRun r = RepairHere(image, dir.path);
        host::sys = host::real;
        EXPECT_EQ(lockCalls, 1) << "the lock is asked for once";
        bool after_a_write = how == Replacement::CopiedOverAfterAWrite;
        // A repair that met the copy after its first write is left to it as
        // the later ones are.
        EXPECT_EQ(testfs::Count(r.out, " Cannot open skipped"), INFECTED) << r.out;
        EXPECT_EQ(testfs::Count(r.out, "Error writing"), 0) << r.out;
        EXPECT_EQ(imageWrites, int(after_a_write)) << "no write after the copy";
        EXPECT_EQ(testfs::Count(r.out, "Removed"), 0);
        EXPECT_EQ(r.status, 2);
        std::vector<uint8_t> now_there = original;
        if (how == Replacement::GrownInPlaceTimeKept) now_there.resize(original.size() + GROWTH, 0);
        EXPECT_EQ(testfs::ReadFile(image), now_there) << "nothing written into what is at the name now";
        if (how == Replacement::MovedOnto) {
            EXPECT_EQ(testfs::ReadFile(kept), original);
        }
    }
}

// ---- a file swapped under a repair ------------------------------------------

// Right after a repair's first write lands, another file takes the place of
// the one being repaired: copied over it (the same size, and the time the
// run's write left set again, so that only its bytes tell) or moved onto
// its name; or, as the repair is flushed, the file as it was before is
// copied back. What is at the name then gets no byte, and no repair says
// "Removed"; on an image no later repair writes either. A program in the
// host tree moved away is the file the run read, still: its repair ends there.
enum class Swap { CopiedOver, MovedOnto, PutBackAtTheFlush };
enum class Where { MappedDrive, ImageInTree, HostTree };
Swap swap_how;
std::string swap_at, swap_newcomer;
int swap_writes = 0;
bool swap_done = false;

int SwappingFsync(int fd) {
    if (swap_writes > 0 && swap_how == Swap::PutBackAtTheFlush && !swap_done) {
        swap_done = true;
        testfs::WriteFile(swap_at, testfs::ReadFile(swap_newcomer));
    }
    return host::real.fsync(fd);
}

ssize_t SwappingPwrite(int fd, const void* buf, size_t count, off_t offset) {
    ssize_t n = host::real.pwrite(fd, buf, count, offset);
    if (++swap_writes != 1 || swap_how == Swap::PutBackAtTheFlush) return n;
    if (swap_how == Swap::MovedOnto) {
        EXPECT_EQ(rename(swap_newcomer.c_str(), swap_at.c_str()), 0);
    } else {
        struct stat left;
        EXPECT_EQ(fstat(fd, &left), 0);
        testfs::WriteFile(swap_at, testfs::ReadFile(swap_newcomer));
        struct timespec times[2] = {left.st_atim, left.st_mtim};
        EXPECT_EQ(utimensat(AT_FDCWD, swap_at.c_str(), times, 0), 0);
    }
    return n;
}

// Another file of the same size: every byte from `from` on turned over (on
// an image, past the boot sector, FATs and root directory in its first 64 KiB).
std::vector<uint8_t> Stranger(std::vector<uint8_t> bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); i++) bytes[i] = uint8_t(~bytes[i]);
    return bytes;
}

TEST(ImageIdentity, AFileSwappedDuringARepairGetsNoByte) {
    REQUIRE_FAT_TOOLS();
    const char* how_names[] = {"cp over it", "mv onto its name", "put back as it was at the flush"};
    const char* where_names[] = {"a mapped drive", "an image in the tree", "a program in the host tree"};
    for (Where where : {Where::MappedDrive, Where::ImageInTree, Where::HostTree}) {
        for (Swap how : {Swap::CopiedOver, Swap::MovedOnto, Swap::PutBackAtTheFlush}) {
            SCOPED_TRACE(std::string(how_names[int(how)]) + ", " + where_names[int(where)]);
            testfs::TempDir dir;
            testfs::MakeDirs(dir.path + "/walk");
            std::string at;
            if (where == Where::HostTree) {
                at = dir.path + "/walk/SETUP.EXE";
                testfs::WriteFile(at, Infected(1, Strain::Cih1));
            } else {
                at = dir.path + "/walk/DISK.IMG";
                std::string made = MakeImage(dir.path);
                ASSERT_EQ(rename(made.c_str(), at.c_str()), 0);
            }
            std::vector<uint8_t> original = testfs::ReadFile(at);
            std::vector<uint8_t> stranger = how == Swap::PutBackAtTheFlush
                                                ? original
                                                : Stranger(original, where == Where::HostTree ? 0 : 0x10000);
            swap_newcomer = dir.path + "/newcomer";
            testfs::WriteFile(swap_newcomer, stranger);
            std::string kept = dir.path + "/kept";  // the file that was read, under a second name
            ASSERT_EQ(link(at.c_str(), kept.c_str()), 0);
            swap_at = at;
            swap_how = how;
            swap_writes = 0;
            swap_done = false;
            host::sys.pwrite = SwappingPwrite;
            host::sys.fsync = SwappingFsync;
            HereRun r = where == Where::MappedDrive ? RepairHere(at, dir.path)
                                                    : RepairMaskHere(dir.path + "/walk/*.*", dir.path,
                                                                     where == Where::ImageInTree);
            host::sys = host::real;
            EXPECT_GE(swap_writes, 1) << r.out;
            EXPECT_EQ(testfs::ReadFile(at), stranger) << "nothing written into what is at the name now";
            bool repaired_where_read = where == Where::HostTree && how == Swap::MovedOnto;
            if (repaired_where_read) {
                EXPECT_EQ(testfs::Count(r.out, "  Removed"), 1) << r.out;
                EXPECT_EQ(r.status, 1);
                continue;
            }
            if (how != Swap::PutBackAtTheFlush) {
                EXPECT_EQ(swap_writes, 1) << "no write after the swap";
            }
            EXPECT_EQ(testfs::Count(r.out, "Removed"), 0) << r.out;
            int found = testfs::Count(r.out, "Found strain");
            EXPECT_GE(found, 1) << r.out;
            EXPECT_EQ(testfs::Count(r.out, " Cannot open skipped"), found) << r.out;
            EXPECT_EQ(r.status, 2);
        }
    }
}

// ---- two runs on one image --------------------------------------------------

// The order of two runs, forced at the second run's first lock: it either
// finds the lock held and waits for the first run to end, or asks only
// once the first run has ended.
enum class Turns { SecondWaitsForTheLock, SecondLocksAfterTheFirstEnded };
Turns turns;
int toFirst[2], toSecond[2];
bool first_run = false;

void Tell(int fd, char c) { EXPECT_EQ(write(fd, &c, 1), 1); }
// What the other run says; 0 when it says nothing for a minute (it never
// got where it was to speak), so a broken lock fails instead of hanging.
char Hear(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 60000) < 0 && errno == EINTR) {
    }
    if (!(p.revents & POLLIN)) return 0;
    while (read(fd, &c, 1) < 0 && errno == EINTR) {
    }
    return c;
}

int TurnsFcntl(int fd, int cmd, struct flock* lock) {
    if (cmd != F_OFD_SETLK) return host::real.fcntl(fd, cmd, lock);
    int call = lockCalls++;
    if (first_run) {
        int r = host::real.fcntl(fd, cmd, lock);
        if (call == 0 && turns == Turns::SecondWaitsForTheLock) {
            Tell(toSecond[1], 'g');  // the second run starts now, and meets the lock
            EXPECT_EQ(Hear(toFirst[0]), 'w');
        }
        return r;
    }
    if (call == 0 && turns == Turns::SecondLocksAfterTheFirstEnded) {
        Tell(toFirst[1], 'l');  // about to lock: the first run goes first, to the end
        Hear(toSecond[0]);
    }
    int r = host::real.fcntl(fd, cmd, lock);
    int why = errno;
    if (r != 0 && why == EAGAIN && call == 0) Tell(toFirst[1], 'w');
    errno = why;
    return r;
}

TEST(ImageLock, TwoRepairRunsTakeTurnsAndLeaveWhatOneLeaves) {
    REQUIRE_FAT_TOOLS();
    for (Turns order : {Turns::SecondWaitsForTheLock, Turns::SecondLocksAfterTheFirstEnded}) {
        SCOPED_TRACE(order == Turns::SecondWaitsForTheLock ? "the second waits" : "the second comes after");
        testfs::TempDir dir;
        std::string image = MakeImage(dir.path);
        std::vector<uint8_t> quiet = QuietRepair(image, dir.path);
        turns = order;
        ASSERT_EQ(pipe(toFirst), 0);
        ASSERT_EQ(pipe(toSecond), 0);
        host::reset_for_test();
        pid_t second = fork();
        if (second == 0) {
            first_run = false;
            lockCalls = 0;
            host::sys.fcntl = TurnsFcntl;
            if (order == Turns::SecondWaitsForTheLock) Hear(toSecond[0]);
            HereRun r = RepairHere(image, dir.path);
            testfs::WriteText(dir.path + "/second.out", r.out);
            _exit(r.status);
        }
        first_run = true;
        lockCalls = 0;
        host::sys.fcntl = TurnsFcntl;
        if (order == Turns::SecondLocksAfterTheFirstEnded) {
            EXPECT_EQ(Hear(toFirst[0]), 'l');
        }
        HereRun first = RepairHere(image, dir.path);
        host::sys = host::real;
        if (order == Turns::SecondLocksAfterTheFirstEnded) Tell(toSecond[1], 'a');
        int status = 0;
        ASSERT_EQ(waitpid(second, &status, 0), second);
        for (int fd : {toFirst[0], toFirst[1], toSecond[0], toSecond[1]}) close(fd);
        std::vector<uint8_t> shown = testfs::ReadFile(dir.path + "/second.out");
        std::string second_out(shown.begin(), shown.end());

        EXPECT_EQ(testfs::Count(first.out, "  Removed"), 3) << first.out;
        EXPECT_EQ(testfs::Count(second_out, "  Removed"), 0) << second_out;
        EXPECT_EQ(testfs::ReadFile(image), quiet) << "the image is as one run leaves it";
        EXPECT_EQ(testimg::ToolStatus({"fsck.fat", "-n", image}), 0);
        if (order == Turns::SecondWaitsForTheLock) {
            // It read again what the first run wrote: its repair finds the
            // file already clean, and the rest of the walk finds nothing.
            EXPECT_EQ(testfs::Count(second_out, " Cannot open skipped"), 0) << second_out;
            EXPECT_EQ(testfs::Count(second_out, "Found strain"), 3) << second_out;
        } else {
            // What it read before is no longer what is there: it writes nothing.
            EXPECT_GE(testfs::Count(second_out, " Cannot open skipped"), 1) << second_out;
            EXPECT_EQ(WEXITSTATUS(status), 2);
        }
    }
}

// Another process holds the image's lock all along: the run waits as a
// write open of the tree waits (500 tries, 20 ms apart; not slept here),
// once, and every repair on the drive is refused; nothing is written.
TEST(ImageLock, AnImageLockedByAnotherIsWaitedForOnceThenReadOnly) {
    REQUIRE_FAT_TOOLS();
    testfs::TempDir dir;
    std::string image = MakeImage(dir.path);
    std::vector<uint8_t> original = testfs::ReadFile(image);
    int held = testfs::HoldWriteLock(image);
    ASSERT_GE(held, 0);
    naps = 0;
    host::sys.nanosleep = CountedNap;
    HereRun r = RepairHere(image, dir.path);
    host::sys = host::real;
    close(held);
    EXPECT_EQ(naps, 499);
    EXPECT_EQ(testfs::Count(r.out, " Cannot open skipped"), INFECTED) << r.out;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(testfs::ReadFile(image), original);
}

// ---- FAT entries -------------------------------------------------------------

// A bent image of tests/fixtures/fat/ (each has a .notes), unpacked into dir.
std::string Fixture(const std::string& name, const std::string& dir) {
    testfs::RunResult r = testfs::Run({"gzip", "-dc", std::string(VIRAZAP_TEST_DIR) + "/fixtures/fat/" + name + ".img.gz"});
    EXPECT_EQ(r.status, 0) << name;
    std::string image = dir + "/" + name + ".img";
    testfs::WriteFile(image, std::vector<uint8_t>(r.out.begin(), r.out.end()));
    return image;
}

testfs::RunResult RepairRun(const std::string& image) {
    return testfs::Run({VIRAZAP_BIN, "T:\\", "/REPAIR"}, "", {"VIRAZAP_DRIVE_T=" + image});
}

bool SectorsUnchanged(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                      const std::vector<uint64_t>& sectors) {
    for (uint64_t s : sectors)
        if (!std::equal(before.begin() + long(s * 512), before.begin() + long(s * 512 + 512),
                        after.begin() + long(s * 512)))
            return false;
    return !sectors.empty();
}

// The 32 bytes of the short entry of this 11-character name.
std::vector<uint8_t> ShortEntry(const std::vector<uint8_t>& image, const char* name11, size_t* at = nullptr) {
    for (size_t i = 0; i + 32 <= image.size(); i += 32)
        if (memcmp(&image[i], name11, 11) == 0 && image[i + 11] != 0x0F) {
            if (at) *at = i;
            return std::vector<uint8_t>(image.begin() + long(i), image.begin() + long(i + 32));
        }
    return {};
}

TEST(FatEntries, AListingEndsAtTheEndOfTheDirectory) {
    REQUIRE_FAT_TOOLS();
    REQUIRE_TOOL("istat");
    testfs::TempDir dir;
    std::string image = Fixture("eod", dir.path);
    std::vector<uint8_t> before = testfs::ReadFile(image);
    std::vector<uint64_t> past = testimg::FileSectors(image, "B.EXE"), sub_past = testimg::FileSectors(image, "SUB/D.EXE");
    testfs::RunResult r = RepairRun(image);
    EXPECT_EQ(testfs::Count(r.out, "  Removed"), 2) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "T:\\A.EXE"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "T:\\SUB\\C.EXE"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "B.EXE"), 0) << "past the end of the root";
    EXPECT_EQ(testfs::Count(r.out, "D.EXE"), 0) << "past the end of SUB";
    std::vector<uint8_t> after = testfs::ReadFile(image);
    EXPECT_TRUE(SectorsUnchanged(before, after, past));
    EXPECT_TRUE(SectorsUnchanged(before, after, sub_past));
}

// Chains that meet (Y runs into X's last cluster), end in a bad cluster
// (W) or run past the volume (V): those files are read-only media, for a
// repair, a rename and an attribute change alike.
TEST(FatEntries, AFileWhoseChainIsNotItsOwnIsReadOnly) {
    REQUIRE_FAT_TOOLS();
    REQUIRE_TOOL("istat");
    testfs::TempDir dir;
    std::string image = Fixture("crosslink", dir.path);
    std::vector<uint8_t> before = testfs::ReadFile(image);
    std::vector<uint64_t> x = testimg::FileSectors(image, "X.EXE"), y = testimg::FileSectors(image, "Y.EXE");
    testfs::RunResult r = RepairRun(image);
    EXPECT_EQ(testfs::Count(r.out, " Cannot open skipped"), 4) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "  Removed"), 1) << "Z.EXE, whose chain is its own: " << r.out;
    EXPECT_EQ(r.status, 2);
    std::vector<uint8_t> after = testfs::ReadFile(image);
    EXPECT_TRUE(SectorsUnchanged(before, after, x));
    EXPECT_TRUE(SectorsUnchanged(before, after, y));
    for (const char* name : {"X       EXE", "Y       EXE", "W       EXE", "V       EXE"})
        EXPECT_EQ(ShortEntry(after, name), ShortEntry(before, name)) << name;

    setenv("VIRAZAP_DRIVE_T", image.c_str(), 1);
    host::reset_for_test();
    for (const char* name : {"T:\\X.EXE", "T:\\Y.EXE", "T:\\W.EXE", "T:\\V.EXE"}) {
        std::string quarantine = std::string(name, strlen(name) - 3) + "VXE";
        EXPECT_NE(dos::rename(name, quarantine.c_str()), 0) << name;
        EXPECT_EQ(dos::_chmod(name, 1, dos::FA_HIDDEN), -1) << name;
    }
    EXPECT_EQ(dos::rename("T:\\Z.EXE", "T:\\Z.VXE"), 0) << "its own chain: a rename as any";
    host::reset_for_test();
    unsetenv("VIRAZAP_DRIVE_T");
    std::vector<uint8_t> last = testfs::ReadFile(image);
    for (const char* name : {"X       EXE", "Y       EXE", "W       EXE", "V       EXE"})
        EXPECT_EQ(ShortEntry(last, name), ShortEntry(before, name)) << name;
}

// One long name crosses a sector and has a slot with a wrong checksum; the
// next one's nearest slot is marked as its first. The quarantine deletes
// every slot of both, and fsck.fat has nothing to say.
TEST(FatEntries, AQuarantineDeletesTheWholeLongName) {
    REQUIRE_FAT_TOOLS();
    testfs::TempDir dir;
    std::string image = Fixture("lfn", dir.path);
    std::string said;
    testimg::ToolStatus({"fsck.fat", "-n", image}, &said);
    EXPECT_NE(said.find("Wrong checksum"), std::string::npos) << said;
    testfs::RunResult r = RepairRun(image);
    EXPECT_EQ(testfs::Count(r.out, "Found strain"), 2) << r.out;
    std::vector<uint8_t> after = testfs::ReadFile(image);
    size_t at = 0, next = 0;
    ASSERT_EQ(ShortEntry(after, "AREALL~1VXE", &at).size(), 32u) << r.out;
    ASSERT_EQ(ShortEntry(after, "ANOTHE~1VXE", &next).size(), 32u) << r.out;
    ASSERT_EQ(at % 512, 32u) << "the entry is the second slot of a sector";
    ASSERT_EQ(next, at + 96);
    for (size_t slot = at - 96; slot < next; slot += 32) {
        if (slot == at) continue;
        EXPECT_TRUE(after[slot] == 0xE5 && after[slot + 11] == 0x0F) << "slot at " << slot;
    }
    EXPECT_EQ(testimg::ToolStatus({"fsck.fat", "-n", image}, &said), 0);
    EXPECT_EQ(said.find("long file name"), std::string::npos) << said;
}

// A FAT16 image of `before` clean programs with short names, then an
// infected one (quarantined: its entry fragment is too short) whose long
// name of `length` characters is all q's.
std::string LongNameImage(const std::string& dir, unsigned before, size_t length) {
    std::string image = dir + "/fat.img";
    testimg::MakeFat(image, 16, 8192);
    for (unsigned i = 0; i < before; i++) {
        std::string name = "F" + std::to_string(i) + ".EXE";
        testfs::WriteFile(dir + "/" + name, testpe::Build(testpe::SmallProgram()));
        testimg::Tool({"mcopy", "-i", image, dir + "/" + name, "::" + name});
    }
    std::string longname = std::string(length - 4, 'q') + ".exe";
    testfs::WriteFile(dir + "/" + longname, Infected(1, Strain::Cih1, 40));
    testimg::Tool({"mcopy", "-i", image, dir + "/" + longname, "::" + longname});
    return image;
}

// Short entries of the q program under a quarantine name.
size_t QuarantinedEntries(const std::vector<uint8_t>& image) {
    size_t found = 0;
    for (size_t i = 0; i + 32 <= image.size(); i += 32)
        if (memcmp(&image[i + 8], "VXE", 3) == 0 && image[i] == 'Q' && image[i + 11] != 0x0F) found++;
    return found;
}

// A quarantine killed at each of its writes, then a run to the end: the
// image is left as fsck.fat finds nothing to mend in. A long name's slots
// go in one write a sector, then the entry: the names fit in one sector or
// cross into the next (after short entries that fill most of the first),
// or take the most slots, 20, on 512-byte sectors of 16 slots.
int killAtWrite = 0, writesMade = 0;
ssize_t KillingPwrite(int fd, const void* buf, size_t count, off_t offset) {
    if (++writesMade == killAtWrite) raise(SIGKILL);
    return host::real.pwrite(fd, buf, count, offset);
}

TEST(FatEntries, AQuarantineKilledAtAnyWriteIsCompletedByTheNextRun) {
    REQUIRE_FAT_TOOLS();
    struct Case {
        unsigned before;  // short entries ahead of the long name in the root
        size_t length;    // of the long name: 13 characters a slot
        int writes;
    } cases[] = {{4, 100, 2}, {10, 100, 3}, {14, 100, 3}, {0, 255, 3}, {7, 255, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " entries before a name of " + std::to_string(c.length));
        int kills = 0;
        for (killAtWrite = 1;; killAtWrite++) {
            SCOPED_TRACE("killed at write " + std::to_string(killAtWrite));
            testfs::TempDir dir;
            std::string image = LongNameImage(dir.path, c.before, c.length);
            ASSERT_EQ(testimg::ToolStatus({"fsck.fat", "-n", image}), 0);
            writesMade = 0;
            pid_t run = fork();
            if (run == 0) {
                host::sys.pwrite = KillingPwrite;
                RepairHere(image, dir.path);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(run, &status, 0), run);
            bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            if (!killed) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                break;
            }
            kills++;
            testfs::RunResult r = RepairRun(image);
            std::string said;
            EXPECT_EQ(testimg::ToolStatus({"fsck.fat", "-n", image}, &said), 0) << said << r.out;
            EXPECT_EQ(said.find("long file name"), std::string::npos) << said;
            EXPECT_EQ(QuarantinedEntries(testfs::ReadFile(image)), 1u) << r.out;
        }
        EXPECT_EQ(kills, c.writes) << "a write for each sector of slots, and the entry";
    }
}

// A long name whose nearest slots an earlier quarantine deleted one at a
// time before it was stopped: the slots past them that name the entry (by
// checksum and order number) are cleared by the next quarantine.
TEST(FatEntries, ALongNameDeletedInPartIsClearedByTheQuarantine) {
    REQUIRE_FAT_TOOLS();
    for (size_t deleted : {size_t(1), size_t(10), size_t(19)}) {
        SCOPED_TRACE(std::to_string(deleted) + " of 20 slots deleted");
        testfs::TempDir dir;
        std::string image = LongNameImage(dir.path, 0, 255);
        std::vector<uint8_t> bytes = testfs::ReadFile(image);
        size_t at = 0;
        ASSERT_EQ(ShortEntry(bytes, "QQQQQQ~1EXE", &at).size(), 32u);
        ASSERT_GE(at, 20u * 32);
        for (size_t k = 1; k <= deleted; k++) bytes[at - 32 * k] = 0xE5;
        testfs::WriteFile(image, bytes);
        std::string said;
        testimg::ToolStatus({"fsck.fat", "-n", image}, &said);
        EXPECT_NE(said.find("long file name"), std::string::npos) << "the damage: " << said;
        testfs::RunResult r = RepairRun(image);
        EXPECT_EQ(testimg::ToolStatus({"fsck.fat", "-n", image}, &said), 0) << said << r.out;
        EXPECT_EQ(said.find("long file name"), std::string::npos) << said;
        std::vector<uint8_t> after = testfs::ReadFile(image);
        EXPECT_EQ(QuarantinedEntries(after), 1u) << r.out;
        for (size_t k = 1; k <= 20; k++) EXPECT_EQ(after[at - 32 * k], 0xE5) << "slot " << k;
    }
}

// Past the deleted slots, a slot is cleared only when it names the entry:
// one whose order number is not its distance from the entry (one more, one
// less) or whose checksum is another's stays as it was, and so does every
// slot past it.
TEST(FatEntries, ASlotPastDeletedOnesThatNamesAnotherEntryIsLeft) {
    REQUIRE_FAT_TOOLS();
    const struct {
        const char* what;
        size_t byte;
        int delta;
    } changes[] = {{"order number one more", 0, 1}, {"order number one less", 0, -1}, {"another checksum", 13, 1}};
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        testfs::TempDir dir;
        std::string image = LongNameImage(dir.path, 0, 255);
        std::vector<uint8_t> bytes = testfs::ReadFile(image);
        size_t at = 0;
        ASSERT_EQ(ShortEntry(bytes, "QQQQQQ~1EXE", &at).size(), 32u);
        const size_t deleted = 3, changed = deleted + 1;
        for (size_t k = 1; k <= deleted; k++) bytes[at - 32 * k] = 0xE5;
        bytes[at - 32 * changed + c.byte] = uint8_t(bytes[at - 32 * changed + c.byte] + c.delta);
        testfs::WriteFile(image, bytes);
        testfs::RunResult r = RepairRun(image);
        std::vector<uint8_t> after = testfs::ReadFile(image);
        EXPECT_EQ(QuarantinedEntries(after), 1u) << r.out;
        for (size_t k = changed; k <= 20; k++) EXPECT_EQ(after[at - 32 * k], bytes[at - 32 * k]) << "slot " << k;
    }
}

// Every byte of the short entry after a rename and after a quarantine: the
// name, no case flags (byte 12), and the attributes the caller asked for.
TEST(FatEntries, ARenameWritesTheNameAndClearsTheCaseFlagsOnly) {
    REQUIRE_FAT_TOOLS();
    REQUIRE_TOOL("mattrib");
    testfs::TempDir dir;
    std::string image = dir.path + "/fat.img";
    testimg::MakeFat(image, 12, 1440);
    // Lower-case 8.3 names: mtools keeps them as upper-case entries with
    // the case flags set in byte 12.
    testfs::WriteFile(dir.path + "/plain.exe", testpe::Build(testpe::SmallProgram()));
    testfs::WriteFile(dir.path + "/stub.exe", Infected(1, Strain::Cih1, 60));
    testimg::Tool({"mcopy", "-i", image, dir.path + "/plain.exe", "::plain.exe"});
    testimg::Tool({"mcopy", "-i", image, dir.path + "/stub.exe", "::stub.exe"});
    testimg::Tool({"mattrib", "-i", image, "+h", "+s", "::plain.exe"});
    std::string attributes = testimg::Mattrib(image, "/PLAIN.EXE");
    std::vector<uint8_t> before = testfs::ReadFile(image);
    std::vector<uint8_t> plain = ShortEntry(before, "PLAIN   EXE"), stub = ShortEntry(before, "STUB    EXE");
    ASSERT_EQ(plain.size(), 32u);
    ASSERT_EQ(stub.size(), 32u);
    ASSERT_NE(plain[12], 0) << "mtools set case flags";

    setenv("VIRAZAP_DRIVE_T", image.c_str(), 1);
    host::reset_for_test();
    EXPECT_EQ(dos::rename("T:\\PLAIN.EXE", "T:\\PLAIN.VXE"), 0);
    host::reset_for_test();
    unsetenv("VIRAZAP_DRIVE_T");
    testfs::RunResult r = RepairRun(image);
    EXPECT_EQ(testfs::Count(r.out, "T:\\STUB.EXE"), 1) << r.out;

    std::vector<uint8_t> after = testfs::ReadFile(image);
    std::vector<uint8_t> renamed = plain, quarantined = stub;
    memcpy(renamed.data(), "PLAIN   VXE", 11);
    renamed[12] = 0;
    memcpy(quarantined.data(), "STUB    VXE", 11);
    quarantined[11] = dos::FA_ARCH;
    quarantined[12] = 0;
    EXPECT_EQ(ShortEntry(after, "PLAIN   VXE"), renamed);
    EXPECT_EQ(ShortEntry(after, "STUB    VXE"), quarantined);
    EXPECT_EQ(testimg::Mattrib(image, "/PLAIN.VXE"), attributes);
    EXPECT_EQ(testimg::ToolStatus({"fsck.fat", "-n", image}), 0);
}

// FAT12's entry for cluster k in the image's first FAT (and its copies).
uint32_t Fat12Offset(const std::vector<uint8_t>& image, uint32_t k) {
    return uint32_t(image[14] | (image[15] << 8)) * 512 + k + k / 2;
}
uint16_t Fat12Get(const std::vector<uint8_t>& image, uint32_t k) {
    uint32_t at = Fat12Offset(image, k);
    uint16_t v = uint16_t(image[at] | (image[at + 1] << 8));
    return k & 1 ? v >> 4 : v & 0xFFF;
}
void Fat12Set(std::vector<uint8_t>& image, uint32_t k, uint16_t value) {
    uint32_t fat_bytes = uint32_t(image[22] | (image[23] << 8)) * 512;
    for (uint32_t copy = 0; copy < image[16]; copy++) {
        uint32_t at = Fat12Offset(image, k) + copy * fat_bytes;
        if (k & 1) {
            image[at] = uint8_t((image[at] & 0x0F) | ((value << 4) & 0xF0));
            image[at + 1] = uint8_t(value >> 4);
        } else {
            image[at] = uint8_t(value);
            image[at + 1] = uint8_t((image[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
        }
    }
}

// What ends a FAT12 chain: 0xFF8 to 0xFFF; 0xFF7 is a bad cluster and
// 0xFF0 to 0xFF6 are reserved, so a chain reaching them is broken and its
// file read-only; below, a value links to the next cluster, up to 0xFEF,
// the highest a volume of 4080 clusters holds. The last cluster of a
// program's chain given each value in turn.
TEST(FatEntries, FatTwelveChainsEndAtEveryEndValueAndNoOther) {
    REQUIRE_FAT_TOOLS();
    testfs::TempDir dir;
    std::string clean = dir.path + "/clean.img";
    // 4128 sectors, 368 root entries: 4080 clusters, 2 to 0xFF1.
    testimg::Tool({"mkfs.fat", "-F", "12", "-s", "1", "-r", "368", "-C", clean, "2064"});
    testfs::WriteFile(dir.path + "/A.EXE", Infected(1, Strain::Cih1));
    testimg::Tool({"mcopy", "-i", clean, dir.path + "/A.EXE", "::A.EXE"});
    std::vector<uint8_t> pristine = testfs::ReadFile(clean);
    uint32_t sectors = uint32_t(pristine[19] | (pristine[20] << 8));
    uint32_t system = uint32_t(pristine[14] | (pristine[15] << 8)) +
                      pristine[16] * uint32_t(pristine[22] | (pristine[23] << 8)) +
                      uint32_t(pristine[17] | (pristine[18] << 8)) * 32 / 512;
    ASSERT_EQ(sectors - system, 4080u) << "clusters of the volume";
    std::vector<uint8_t> entry = ShortEntry(pristine, "A       EXE");
    ASSERT_EQ(entry.size(), 32u);
    uint32_t last = uint32_t(entry[26] | (entry[27] << 8)), links = 0;
    while (Fat12Get(pristine, last) < 0xFF8 && links++ < 16) last = Fat12Get(pristine, last);
    ASSERT_EQ(Fat12Get(pristine, last), 0xFFF);
    ASSERT_GE(links, 2u) << "a program of several clusters";
    ASSERT_EQ(Fat12Get(pristine, 0xFEF), 0) << "free";
    ASSERT_EQ(Fat12Get(pristine, 0xFF0), 0) << "free";
    struct Row {
        uint16_t value;
        bool own;  // a chain of its own, so the program is repaired
    };
    const Row rows[] = {{0xFEF, true},  {0xFF0, false}, {0xFF6, false}, {0xFF7, false},
                        {0xFF8, true},  {0xFFB, true},  {0xFFF, true}};
    for (const Row& row : rows) {
        char what[32];
        snprintf(what, sizeof what, "0x%03X", row.value);
        SCOPED_TRACE(what);
        std::vector<uint8_t> bent = pristine;
        Fat12Set(bent, last, row.value);
        // Where the value would lead, were it a link, ends a chain: the
        // chain is broken only by what the value means.
        if (row.value <= 0xFF1) Fat12Set(bent, row.value, 0xFFF);
        std::string image = dir.path + "/fat12.img";
        testfs::WriteFile(image, bent);
        testfs::RunResult r = RepairRun(image);
        EXPECT_EQ(testfs::Count(r.out, "T:\\A.EXE\nFound strain"), 1) << r.out;
        EXPECT_EQ(testfs::Count(r.out, "  Removed"), row.own ? 1 : 0) << r.out;
        EXPECT_EQ(testfs::Count(r.out, " Cannot open skipped"), row.own ? 0 : 1) << r.out;
        EXPECT_EQ(r.status, row.own ? 1 : 2);
        EXPECT_EQ(testfs::ReadFile(image) == bent, !row.own);
    }
}

// A long name of 20 slots, the most 255 characters take, is deleted whole
// by a quarantine on a FAT image, as are names of 19 slots (247
// characters), and of one; fsck.fat finds no orphaned slot after.
TEST(FatEntries, AQuarantineDeletesLongNamesOfEveryLength) {
    REQUIRE_FAT_TOOLS();
    testfs::TempDir dir;
    std::string image = dir.path + "/fat.img";
    testimg::MakeFat(image, 12, 1440);
    testfs::WriteFile(dir.path + "/stub.exe", Infected(1, Strain::Cih1, 60));
    struct Row {
        size_t length;  // characters of the long name, ".exe" included
        size_t slots;
        const char* quarantined;  // the short entry after
    };
    const Row rows[] = {{13, 1, "N01AAA~1VXE"}, {235, 19, "N19AAA~1VXE"}, {247, 19, "N19BAA~1VXE"},
                        {248, 20, "N20AAA~1VXE"}, {255, 20, "N20BAA~1VXE"}};
    for (const Row& row : rows) {
        std::string name = std::string(row.quarantined, 4);
        name += std::string(row.length - 4 - 4, 'a') + ".exe";
        for (char& c : name) c = char(tolower(c));
        name[0] = 'N';
        testimg::Tool({"mcopy", "-i", image, dir.path + "/stub.exe", "::" + name});
    }
    std::vector<uint8_t> before = testfs::ReadFile(image);
    for (const Row& row : rows) {
        std::string short_name = std::string(row.quarantined, 8) + "EXE";
        size_t at = 0;
        ASSERT_EQ(ShortEntry(before, short_name.c_str(), &at).size(), 32u) << short_name;
        size_t slots = 0;
        while (slots < 21 && before[at - 32 * (slots + 1) + 11] == 0x0F) slots++;
        ASSERT_EQ(slots, row.slots) << short_name;
    }
    testfs::RunResult r = RepairRun(image);
    EXPECT_EQ(testfs::Count(r.out, "Found strain"), int(sizeof rows / sizeof rows[0])) << r.out;
    std::vector<uint8_t> after = testfs::ReadFile(image);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        size_t at = 0;
        ASSERT_EQ(ShortEntry(after, row.quarantined, &at).size(), 32u) << r.out;
        for (size_t k = 1; k <= row.slots; k++) {
            size_t slot = at - 32 * k;
            EXPECT_TRUE(after[slot] == 0xE5 && after[slot + 11] == 0x0F) << "slot " << k << " before the entry";
        }
    }
    std::string said;
    EXPECT_EQ(testimg::ToolStatus({"fsck.fat", "-n", image}, &said), 0) << said;
    EXPECT_EQ(said.find("long file name"), std::string::npos) << said;
}

// ---- why a drive is not there ------------------------------------------------

// A run over T:\ with its standard error alone on the pipe, and its
// transcript in a file.
struct WhyRun {
    std::string err, out;
};
WhyRun ScanSayingWhy(const std::string& mapping, const std::string& dir) {
    std::string transcript = dir + "/transcript";
    testfs::RunResult r = testfs::Run({"sh", "-c", "exec \"$0\" 'T:\\' 2>&1 >\"$1\"", VIRAZAP_BIN, transcript},
                                      "", {"VIRAZAP_DRIVE_T=" + mapping});
    std::vector<uint8_t> out = testfs::ReadFile(transcript);
    return {r.out, std::string(out.begin(), out.end())};
}

TEST(DriveNotThere, StandardErrorSaysWhyInOneLine) {
    REQUIRE_FAT_TOOLS();
    REQUIRE_TOOL("qemu-img");
    testfs::TempDir dir;
    const std::string d = dir.path;
    std::string fat = d + "/fat.img";
    testimg::MakeFat(fat, 16, 8192);
    testfs::WriteFile(d + "/empty.img", {});
    std::vector<uint8_t> noise(65536);
    uint32_t x = 12345;
    for (uint8_t& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    testfs::WriteFile(d + "/noise.img", noise);
    // qcow2 and VDI disks are read; qemu's older formats are not.
    testimg::Tool({"qemu-img", "convert", "-O", "qcow", fat, d + "/disk.qcow"});
    testimg::Tool({"qemu-img", "convert", "-O", "qed", fat, d + "/my disk.qed"});
    testimg::Tool({"qemu-img", "convert", "-O", "vdi", fat, d + "/bad.vdi"});
    std::vector<uint8_t> vdi = testfs::ReadFile(d + "/bad.vdi");
    vdi.at(0x180) = 0xFF;  // more blocks than the disk's size takes
    testfs::WriteFile(d + "/bad.vdi", vdi);
    struct Case {
        std::string mapping, said;
    } cases[] = {
        {d + "/none.img", "Drive T: " + d + "/none.img: not found"},
        {d + "/none.img@2", "Drive T: " + d + "/none.img: not found"},
        {d + "/empty.img", "Drive T: " + d + "/empty.img: an empty file"},
        {d + "/noise.img", "Drive T: " + d + "/noise.img: no file system The Sleuth Kit reads"},
        {fat + "@2", "Drive T: " + fat + ": no file system The Sleuth Kit reads in volume 2"},
        {d + "/disk.qcow", "Drive T: " + d + "/disk.qcow: a QCOW image, a format The Sleuth Kit does not read; "
                           "a raw copy can be read: qemu-img convert -O raw " + d + "/disk.qcow " + d + "/disk.raw"},
        {d + "/my disk.qed", "Drive T: " + d + "/my disk.qed: a QED image, a format The Sleuth Kit does not read; "
                             "a raw copy can be read: qemu-img convert -O raw '" + d + "/my disk.qed' '" + d +
                             "/my disk.raw'"},
        {d + "/bad.vdi", "Drive T: " + d + "/bad.vdi: a VDI disk whose header or block map is damaged"},
    };
    for (const Case& c : cases) {
        WhyRun r = ScanSayingWhy(c.mapping, d);
        EXPECT_EQ(r.err, c.said + "\n");
        EXPECT_EQ(testfs::Count(r.out, "\nError : Path not found T:\\\n"), 1) << r.out;
        EXPECT_EQ(testfs::Count(r.out, "Drive T:"), 0) << "the transcript keeps to the screen's text";
    }
    // Both on one pipe: the line comes after what the screen wrote before it.
    testfs::RunResult both = testfs::Run({"sh", "-c", "exec \"$0\" 'T:\\' 2>&1", VIRAZAP_BIN}, "",
                                         {"VIRAZAP_DRIVE_T=" + d + "/none.img"});
    size_t banner = both.out.find("Copyright"), said = both.out.find("Drive T:"),
           refused = both.out.find("Error : Path not found");
    EXPECT_TRUE(banner < said && said < refused && refused != std::string::npos) << both.out;
    // The line given for a QCOW image makes one that can be scanned.
    std::string line = cases[5].said;
    ASSERT_EQ(testfs::Run({"sh", "-c", line.substr(line.find("qemu-img"))}).status, 0);
    EXPECT_EQ(ScanSayingWhy(d + "/disk.raw", d).err, "");
}

// Also for root, who may read every file: the open is refused here.
int RefusedOpenat(int dirfd, const char* name, int flags, mode_t mode) {
    if (strstr(name, "locked.img")) return errno = EACCES, -1;
    return host::real.openat(dirfd, name, flags, mode);
}

TEST(DriveNotThere, AnImageTheUserMayNotReadIsSaidSo) {
    REQUIRE_FAT_TOOLS();
    testfs::TempDir dir;
    std::string image = dir.path + "/locked.img";
    testimg::MakeFat(image, 12, 1440);
    setenv("VIRAZAP_DRIVE_T", image.c_str(), 1);
    host::reset_for_test();
    host::sys.openat = RefusedOpenat;
    int err = open((dir.path + "/err").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    int saved = dup(2);
    dup2(err, 2);
    int nowhere = open("/dev/null", O_WRONLY);
    host::reset_screen_for_test(nowhere);
    dos::ffblk blk;
    dos::_doserrno = 0;
    EXPECT_EQ(dos::findfirst("T:\\*.*", &blk, 0x27), -1);
    EXPECT_EQ(dos::_doserrno, dos::DOSERR_NOPATH);
    EXPECT_EQ(dos::findfirst("T:\\*.*", &blk, 0x27), -1) << "said once";
    dup2(saved, 2);
    close(saved);
    close(err);
    host::sys = host::real;
    host::reset_for_test();
    host::reset_screen_for_test(-1);
    close(nowhere);
    unsetenv("VIRAZAP_DRIVE_T");
    std::vector<uint8_t> said = testfs::ReadFile(dir.path + "/err");
    EXPECT_EQ(std::string(said.begin(), said.end()), "Drive T: " + image + ": not readable by this user\n");
}

// ---- partition tables -------------------------------------------------------

// A GUID partition table (protective MBR, both headers and tables, their
// CRCs) with one basic-data partition, written by Python's zlib and uuid.
const char* GPT_WRITER = R"(
import sys, zlib, struct, uuid
path, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
sectors = 16384
b = bytearray(sectors * 512)
b[446 + 4] = 0xEE
struct.pack_into('<II', b, 446 + 8, 1, sectors - 1)
b[510:512] = b'\x55\xaa'
kind = uuid.UUID('EBD0A0A2-B9E5-4433-87C0-68B6B72699C7').bytes_le
entry = kind + uuid.UUID(int=1).bytes_le + struct.pack('<QQQ', first, first + count - 1, 0)
entries = (entry + 'DATA'.encode('utf-16-le').ljust(72, b'\0')).ljust(128 * 128, b'\0')
def header(at, other, table):
    h = bytearray(struct.pack('<8sIIIIQQQQ16sQIII', b'EFI PART', 0x10000, 92, 0, 0, at, other, 34,
                              sectors - 34, uuid.UUID(int=2).bytes_le, table, 128, 128, zlib.crc32(entries)))
    struct.pack_into('<I', h, 16, zlib.crc32(bytes(h)))
    return h
b[512:604] = header(1, sectors - 1, 2)
b[1024:1024 + len(entries)] = entries
b[(sectors - 33) * 512:(sectors - 33) * 512 + len(entries)] = entries
b[(sectors - 1) * 512:(sectors - 1) * 512 + 92] = header(sectors - 1, 1, sectors - 33)
open(path, 'wb').write(b)
)";

// Read through its partition table (whose reading The Sleuth Kit leaves
// unfreed: the sanitizer build's leak check must not count it), and
// repaired inside the partition only.
TEST(PartitionTables, AGptDiskIsReadAndItsPartitionRepaired) {
    REQUIRE_FAT_TOOLS();
    testfs::TempDir dir;
    std::string disk = dir.path + "/gpt.img";
    const uint32_t first = 2048, count = 8192;
    ASSERT_EQ(testfs::Run({VIRAZAP_PYTHON, "-c", GPT_WRITER, disk, std::to_string(first), std::to_string(count)}).status, 0);
    testimg::MakeFat(disk, 16, count / 2, first);
    testfs::WriteFile(dir.path + "/A.EXE", Infected(1, Strain::Cih1));
    testimg::Tool({"mcopy", "-i", testimg::Mtools(disk, uint64_t(first) * 512), dir.path + "/A.EXE", "::A.EXE"});
    std::vector<uint8_t> before = testfs::ReadFile(disk);
    testfs::RunResult r = testfs::Run({VIRAZAP_BIN, "T:\\", "/REPAIR"}, "", {"VIRAZAP_DRIVE_T=" + disk + "@1"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "T:\\A.EXE"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "  Removed"), 1) << r.out;
    std::vector<uint8_t> after = testfs::ReadFile(disk);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + long(first) * 512, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + long(first + count) * 512, before.end(),
                           after.begin() + long(first + count) * 512));
}

// ---- edges of what is written --------------------------------------------------

// A FAT12 image with the given files in its root, mapped as T: for this process.
struct MappedImage {
    testfs::TempDir dir;
    std::string image;
    explicit MappedImage(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
        image = dir.path + "/fat.img";
        testimg::MakeFat(image, 12, 1440);
        for (const auto& [name, bytes] : files) {
            testfs::WriteFile(dir.path + "/" + name, bytes);
            testimg::Tool({"mcopy", "-i", image, dir.path + "/" + name, "::" + name});
        }
        setenv("VIRAZAP_DRIVE_T", image.c_str(), 1);
        host::reset_for_test();
    }
    ~MappedImage() {
        host::sys = host::real;
        host::reset_for_test();
        unsetenv("VIRAZAP_DRIVE_T");
    }
    std::vector<uint8_t> File(const std::string& name) {
        std::string out = dir.path + "/out";
        unlink(out.c_str());
        testimg::Tool({"mcopy", "-n", "-i", image, "::" + name, out});
        return testfs::ReadFile(out);
    }
};

// A write may end at the file's end, never go past it: the bytes of the
// last cluster after the end stay as they were, and the length too.
TEST(ImageEdges, AWriteEndsAtTheFilesEnd) {
    REQUIRE_FAT_TOOLS();
    REQUIRE_TOOL("istat");
    std::vector<uint8_t> data(1500);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7);
    MappedImage m({{"DATA.BIN", data}});
    std::vector<uint8_t> before = testfs::ReadFile(m.image);
    std::vector<uint64_t> sectors = testimg::FileSectors(m.image, "DATA.BIN");
    ASSERT_EQ(sectors.size(), 3u);
    int16_t h = dos::open("T:\\DATA.BIN", 0x8004);
    ASSERT_GE(h, 0);
    const uint8_t four[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(dos::lseek(h, 1496, 0), 1496);
    EXPECT_EQ(dos::write(h, four, 4), 4) << "up to the last byte";
    EXPECT_EQ(dos::lseek(h, 1497, 0), 1497);
    EXPECT_EQ(dos::write(h, four, 4), -1) << "one byte past the end";
    EXPECT_EQ(dos::lseek(h, 1500, 0), 1500);
    EXPECT_EQ(dos::write(h, four, 1), -1);
    EXPECT_EQ(dos::_dos_commit(h), 0);
    dos::close(h);
    host::reset_for_test();
    std::vector<uint8_t> want = data;
    std::copy(four, four + 4, want.begin() + 1496);
    EXPECT_EQ(m.File("DATA.BIN"), want);
    std::vector<uint8_t> after = testfs::ReadFile(m.image);
    size_t last = size_t(sectors[2] * 512);
    EXPECT_TRUE(std::equal(before.begin() + long(last + 1500 - 1024), before.begin() + long(last + 512),
                           after.begin() + long(last + 1500 - 1024)))
        << "the last cluster's bytes past the end";
}

// An attribute changed through _chmod is what the next find sees, and the
// volume keeps it.
TEST(ImageEdges, AnAttributeSetIsSeenByTheNextFind) {
    REQUIRE_FAT_TOOLS();
    REQUIRE_TOOL("mattrib");
    MappedImage m({{"PROG.EXE", testpe::Build(testpe::SmallProgram())}});
    dos::ffblk blk;
    ASSERT_EQ(dos::findfirst("T:\\*.*", &blk, 0x21), 0);
    EXPECT_EQ(dos::_chmod("T:\\PROG.EXE", 1, dos::FA_HIDDEN | dos::FA_ARCH), dos::FA_HIDDEN | dos::FA_ARCH);
    EXPECT_EQ(dos::_chmod("T:\\PROG.EXE", 0, 0), dos::FA_HIDDEN | dos::FA_ARCH);
    EXPECT_EQ(dos::findfirst("T:\\*.*", &blk, 0x21), -1) << "hidden now: a search without the bit misses it";
    ASSERT_EQ(dos::findfirst("T:\\*.*", &blk, 0x27), 0);
    EXPECT_EQ(blk.ff_attrib, dos::FA_HIDDEN | dos::FA_ARCH);
    host::reset_for_test();
    EXPECT_EQ(testimg::Mattrib(m.image, "/PROG.EXE"), "AH");
}

// The quarantine name is taken: nothing is replaced, no second entry of
// one name is made, and the run says the file stays infected.
TEST(ImageEdges, AQuarantineNameAlreadyTakenIsLeftAlone) {
    REQUIRE_FAT_TOOLS();
    std::vector<uint8_t> other = testpe::Build(testpe::SmallProgram());
    MappedImage m({{"SETUP.EXE", Infected(1, Strain::Cih1, 60)}, {"SETUP.VXE", other}});
    host::reset_for_test();
    unsetenv("VIRAZAP_DRIVE_T");
    std::vector<uint8_t> before = testfs::ReadFile(m.image);
    testfs::RunResult r = RepairRun(m.image);
    EXPECT_EQ(testfs::Count(r.out, "Found strain"), 1) << r.out;
    EXPECT_EQ(r.status, 2) << "a quarantine that did not happen";
    std::vector<uint8_t> after = testfs::ReadFile(m.image);
    EXPECT_EQ(ShortEntry(after, "SETUP   EXE").size(), 32u) << "still under its own name";
    size_t first = 0, second = 0;
    EXPECT_EQ(ShortEntry(after, "SETUP   VXE", &first), ShortEntry(before, "SETUP   VXE"));
    ShortEntry(std::vector<uint8_t>(after.begin() + long(first) + 32, after.end()), "SETUP   VXE", &second);
    EXPECT_EQ(second, 0u) << "one entry of that name";
    EXPECT_EQ(m.File("SETUP.VXE"), other);
    EXPECT_EQ(testimg::ToolStatus({"fsck.fat", "-n", m.image}), 0);
}

// "Removed" only once the image is on stable storage: its fsync fails here,
// and the repair is a write error, not a cleaning.
int fsyncs = 0;
int FailingFsync(int) {
    fsyncs++;
    return errno = EIO, -1;
}

TEST(ImageEdges, TheImageIsSyncedBeforeRemovedIsShown) {
    REQUIRE_FAT_TOOLS();
    MappedImage m({{"A.EXE", Infected(1, Strain::Cih1)}});
    host::sys.fsync = FailingFsync;
    fsyncs = 0;
    HereRun r = RepairHere(m.image, m.dir.path);
    EXPECT_EQ(fsyncs, 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Removed"), 0) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error writing"), 1) << r.out;
    EXPECT_EQ(r.status, 2);
}

// Two drives on the volumes of one disk image share the image's lock: a
// run that repairs on both never waits for itself, and both are repaired.

// The two drives walked in one run; with `moved`, after C: has been
// repaired, another copy of the disk is moved onto its name before D: is.
std::string RepairBothDrives(const std::string& disk, const std::string& moved) {
    setenv("VIRAZAP_DRIVE_C", disk.c_str(), 1);
    setenv("VIRAZAP_DRIVE_D", (disk + "@2").c_str(), 1);
    host::reset_for_test();
    std::string screen_file = disk + ".screen";
    int screen = open(screen_file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    host::reset_screen_for_test(screen);
    Repair = 1;
    PrintScanning = 0;
    FilesScanned = VirusFound = VirusRemoved = 0;
    ScanFailed = RepairFailed = 0;
    naps = 0;
    host::sys.nanosleep = CountedNap;
    dos::ffblk blk;
    dos::findfirst("D:\\*.*", &blk, 0x27);  // both drives are mapped before the first write
    for (const char* drive : {"C:\\*.*", "D:\\*.*"}) {
        if (drive[0] == 'D' && !moved.empty()) {
            EXPECT_EQ(rename(moved.c_str(), disk.c_str()), 0);
        }
        char mask[dos::MAXPATH];
        snprintf(mask, sizeof mask, "%s", drive);
        dos::trustpath(mask);
        FCount(mask);
    }
    host::flush_screen_for_test();
    host::sys = host::real;
    host::reset_for_test();
    host::reset_screen_for_test(-1);
    close(screen);
    unsetenv("VIRAZAP_DRIVE_C");
    unsetenv("VIRAZAP_DRIVE_D");
    std::vector<uint8_t> shown = testfs::ReadFile(screen_file);
    return std::string(shown.begin(), shown.end());
}

TEST(PartitionTables, TwoDrivesOfOneDiskShareItsLock) {
    REQUIRE_FAT_TOOLS();
    testfs::TempDir dir;
    std::string disk = dir.path + "/disk.img";
    const uint32_t first = 2048, second = 43008, count = 40960;
    testimg::MakeMbrDisk(disk, 64, {{first, count}, {second, count}});
    testimg::MakeFat(disk, 16, count / 2, first);
    testimg::MakeFat(disk, 16, count / 2, second);
    testfs::WriteFile(dir.path + "/A.EXE", Infected(1, Strain::Cih1));
    testfs::WriteFile(dir.path + "/B.EXE", Infected(2, Strain::Remix));
    testimg::Tool({"mcopy", "-i", testimg::Mtools(disk, uint64_t(first) * 512), dir.path + "/A.EXE", "::A.EXE"});
    testimg::Tool({"mcopy", "-i", testimg::Mtools(disk, uint64_t(second) * 512), dir.path + "/B.EXE", "::B.EXE"});
    std::vector<uint8_t> original = testfs::ReadFile(disk);

    std::string out = RepairBothDrives(disk, "");
    EXPECT_EQ(naps, 0) << "no wait for a lock this run holds";
    EXPECT_EQ(VirusRemoved, 2) << out;
    EXPECT_EQ(RepairFailed, 0) << out;
    EXPECT_EQ(testfs::Count(out, " Cannot open skipped"), 0) << out;

    // D:'s first write checks the file again: what is at the name now is
    // another file, so D: gets no write.
    testfs::WriteFile(disk, original);
    std::string newcomer = dir.path + "/newcomer.img";
    testfs::WriteFile(newcomer, original);
    out = RepairBothDrives(disk, newcomer);
    EXPECT_EQ(VirusRemoved, 1) << out;
    EXPECT_EQ(testfs::Count(out, "D:\\B.EXE"), 1) << out;
    EXPECT_EQ(testfs::Count(out, " Cannot open skipped"), 1) << out;
    EXPECT_EQ(testfs::ReadFile(disk), original) << "the newcomer is not written";
}

}  // namespace
