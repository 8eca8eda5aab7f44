// The repair on small images written by testpe and infected by our own
// infector: what is written, in which order, and what the file and the
// console show afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "detect/signature.h"
#include "driver/display.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "repair/repair.h"
#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"

namespace {

using testinfect::Fragment;
using testinfect::InfectOptions;
using testinfect::InfectReport;
using testinfect::Place;
using testinfect::Strain;

constexpr uint32_t kBase = 0x400000;
constexpr uint32_t kTextHeader = 0x80 + 248;  // .text's entry in the section table
constexpr uint32_t kCharacteristics = 36;     // within a section header

// Every pwrite and fsync of the platform, in order: {offset, count}, and
// {-1, 0} for an fsync. A call can be made to fail with an errno.
struct HostCall {
    int64_t offset;
    size_t count;
    bool operator==(const HostCall& o) const { return offset == o.offset && count == o.count; }
};
std::vector<HostCall> calls;
int failAtCall = 0;  // 1-based index into calls; 0: none fails
int failErrno = 0;

bool Failing() {
    if (failAtCall != 0 && int(calls.size()) == failAtCall) {
        errno = failErrno;
        return true;
    }
    return false;
}
ssize_t LoggedPwrite(int fd, const void* buf, size_t count, off_t offset) {
    calls.push_back({int64_t(offset), count});
    return Failing() ? -1 : host::real.pwrite(fd, buf, count, offset);
}
int LoggedFsync(int fd) {
    calls.push_back({-1, 0});
    return Failing() ? -1 : host::real.fsync(fd);
}
ssize_t FailingPread(int, void*, size_t, off_t) {
    errno = EIO;
    return -1;
}

std::ostream& operator<<(std::ostream& os, const HostCall& c) {
    return os << "{" << c.offset << ", " << c.count << "}";
}

// A host of two sections with code and data at their starts and a lot of
// zero slack; .text has the characteristics GNU ld gives code.
std::vector<uint8_t> CleanHost(uint32_t entry = 0x1000) {
    testpe::Layout l;
    l.sections = {{".text", 0x1000, 0x40, 0x1000, 0x400, 0x60500060},
                  {".data", 0x2000, 0x40, 0x10000, 0x1400, 0xC0000040}};
    l.AddressOfEntryPoint = entry;
    std::vector<uint8_t> b = testpe::Build(l);
    for (uint32_t i = 0; i < 0x40; i++) b[0x400 + i] = uint8_t(0xC3 - i);  // host code
    for (uint32_t i = 0; i < 0x40; i++) b[0x1400 + i] = uint8_t(i + 1);    // host data
    return b;
}

// The original as a full repair leaves it: .text marked code, executable, readable.
std::vector<uint8_t> AsRepaired(std::vector<uint8_t> b) {
    testpe::Put32(b, kTextHeader + kCharacteristics, 0x60000020);
    return b;
}

std::unique_ptr<testfs::TempDir> caseDir;
int screenFd = -1;

void Finish() {
    host::sys = host::real;
    if (screenFd >= 0) {
        host::reset_screen_for_test(-1);
        close(screenFd);
        screenFd = -1;
    }
    caseDir.reset();
}

// One case's start: a directory of its own, the platform as a new run finds
// it, an empty console transcript, and the scan state of a run with /REPAIR.
void Fresh() {
    Finish();
    caseDir.reset(new testfs::TempDir);
    host::reset_for_test();
    screenFd = open((caseDir->path + "/screen").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    host::reset_screen_for_test(screenFd);
    Repair = 1;
    PrintScanning = 0;
    FilesScanned = VirusFound = VirusRemoved = 0;
    ScanFailed = RepairFailed = 0;
    calls.clear();
    failAtCall = 0;
}

// What the console showed, as a transcript of its rows.
std::string Screen() {
    host::flush_screen_for_test();
    std::vector<uint8_t> b = testfs::ReadFile(caseDir->path + "/screen");
    return std::string(b.begin(), b.end());
}

std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = caseDir->path + "/" + name;
    testfs::WriteFile(path, bytes);
    return path;
}

std::vector<uint8_t> Infected(std::vector<uint8_t> b, const InfectOptions& o,
                              InfectReport* r = nullptr) {
    std::string why;
    EXPECT_TRUE(testinfect::Infect(b, o, &why, r)) << why;
    return b;
}

void LogHostCalls() {
    host::sys.pwrite = LoggedPwrite;
    host::sys.fsync = LoggedFsync;
}

// Every way out of the repair lets held signals through again.
void ExpectSignalsReleased() { EXPECT_EQ(dos::setcbrk(1), 1); }

class RepairTest : public ::testing::Test {
  protected:
    void SetUp() override { Fresh(); }
    void TearDown() override { Finish(); }
};

// Below 98 bytes the host entry point at +94 does not fit: the file is
// renamed, said on the find's row, and nothing counted.
TEST_F(RepairTest, EntryFragmentSizeDecidesRepairOrQuarantine) {
    struct Case {
        uint32_t entrySize;
        bool repaired;
    } cases[] = {{97, false}, {98, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entrySize);
        Fresh();
        InfectOptions o;
        o.entrySize = c.entrySize;
        std::vector<uint8_t> infected = Infected(CleanHost(), o);
        std::string path = Put("SETUP.EXE", infected);

        EXPECT_EQ(RepairCih1003(path.c_str()), c.repaired ? 1 : -1);
        EXPECT_EQ(Screen(), c.repaired ? "  Removed\n" : "  Renamed to SETUP.VXE\n");
        EXPECT_EQ(VirusRemoved, c.repaired ? 1 : 0);
        if (c.repaired) {
            EXPECT_EQ(testfs::ReadFile(path), AsRepaired(CleanHost()));
        } else {
            EXPECT_FALSE(testfs::Exists(path));
            EXPECT_EQ(testfs::ReadFile(caseDir->path + "/SETUP.VXE"), infected);
        }
        ExpectSignalsReleased();
    }
}

// The entry point field first, then the entry fragment, each fragment as its
// entry is read, the table with the size field, the section header, and the
// flush before "Removed".
TEST_F(RepairTest, WritesComeInTheStrainsOrder) {
    const std::vector<uint32_t> sizeTables[] = {{}, {300}, {300, 200}};
    for (const std::vector<uint32_t>& sizes : sizeTables) {
        SCOPED_TRACE(sizes.size());
        Fresh();
        InfectOptions o;
        for (uint32_t s : sizes) o.fragments.push_back({s});
        InfectReport r;
        std::string path = Put("SETUP.EXE", Infected(CleanHost(), o, &r));
        LogHostCalls();

        EXPECT_EQ(RepairCih1003(path.c_str()), 1);
        uint32_t n = uint32_t(sizes.size());
        std::vector<HostCall> want = {{0x80 + 40, 4}, {r.entryOffset, o.entrySize}};
        for (uint32_t k = 0; k < n; k++) want.push_back({r.fragmentOffsets[k], sizes[k]});
        want.push_back({r.entryOffset - 8 * (n + 1), 8 * (n + 1)});
        want.push_back({kTextHeader, 40});
        want.push_back({-1, 0});
        EXPECT_EQ(calls, want);
        EXPECT_EQ(testfs::ReadFile(path), AsRepaired(CleanHost()));
    }
}

// Zeros go out 512 at a time and one remainder, never at or past the end of
// the file, and a wipe always clears the first 512 bytes of ScanBuffer.
TEST_F(RepairTest, WipeWritesWholeBlocksThenTheRestWithinTheFile) {
    constexpr uint32_t kSize = 0x10000;
    struct Case {
        uint32_t offset, count;
        std::vector<size_t> writes;
    } cases[] = {
        {100, 1024, {512, 512}},
        {100, 700, {512, 188}},
        {100, 0, {}},
        {kSize - 96, 1024, {96}},   // cut at the end
        {kSize, 10, {}},            // at the end
        {kSize + 5000, 10, {}},     // past it
        {0xFFFFFFF0u, 100, {}},     // offset + count wraps
        {0, 40000, {}},             // 32768 and more: in full (filled in below)
    };
    cases[7].writes.assign(78, 512);
    cases[7].writes.push_back(64);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.count));
        Fresh();
        std::vector<uint8_t> before(kSize, 0xAA);
        std::string path = Put("DATA.BIN", before);
        memset(ScanBuffer, 0xFF, sizeof ScanBuffer);
        int16_t h = dos::open(path.c_str(), 0x8004);
        ASSERT_NE(h, -1);
        LogHostCalls();
        EXPECT_EQ(WipeVirusCode(h, int32_t(c.offset), c.count), 0);
        dos::close(h);

        std::vector<size_t> counts;
        for (const HostCall& w : calls) counts.push_back(w.count);
        EXPECT_EQ(counts, c.writes);
        std::vector<uint8_t> want = before;
        size_t zeroed = 0;
        for (size_t n : c.writes) zeroed += n;
        for (size_t i = 0; i < zeroed; i++) want[c.offset + i] = 0;
        EXPECT_EQ(testfs::ReadFile(path), want);
        EXPECT_EQ(ScanBuffer[0], 0);
        EXPECT_EQ(ScanBuffer[511], 0);
        EXPECT_EQ(ScanBuffer[512], 0xFF);
    }
}

// Each case ends with the file exactly as the original, repaired, and no
// longer than it was.
TEST_F(RepairTest, RepairRestoresTheHostExactly) {
    struct Case {
        const char* what;
        uint32_t hostEntry;
        InfectOptions o;
    };
    auto options = [](Strain s, Place p, std::vector<Fragment> f) {
        InfectOptions o;
        o.strain = s;
        o.entryPlace = p;
        o.fragments = f;
        return o;
    };
    // The last 32 bytes of .data's raw data, whose size runs on past the end.
    const uint32_t lastBytes = kBase + 0x2000 + 0x10000 - 32;
    Case cases[] = {
        {"remix in a section's slack", 0x1000,
         options(Strain::Remix, Place::SectionSlack, {{300}, {200}})},
        {"address below the image base: left out, walk goes on", 0x1000,
         options(Strain::Cih1, Place::HeaderSlack, {{64, kBase - 0x1000}, {200}})},
        {"fragment running past the end", 0x1000,
         options(Strain::Cih1, Place::HeaderSlack, {{5000, lastBytes}})},
        {"fragment wholly past the end", 0x1000,
         options(Strain::Cih1, Place::HeaderSlack, {{100, kBase + 0x200000}})},
        {"fragment of 40000 bytes", 0x1000,
         options(Strain::Cih1, Place::HeaderSlack, {{40000, 0, 1}})},
        {"no section holds the restored entry point", 0x300,
         options(Strain::Cih1, Place::SectionSlack, {{100}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        std::vector<uint8_t> clean = CleanHost(c.hostEntry);
        std::string path = Put("SETUP.EXE", Infected(clean, c.o));
        LogHostCalls();

        EXPECT_EQ(RepairCih1003(path.c_str()), 1);
        EXPECT_EQ(Screen(), "  Removed\n");
        EXPECT_EQ(VirusRemoved, 1);
        // No section holding the host's entry point: no section header is written.
        bool inSection = c.hostEntry >= 0x1000;
        EXPECT_EQ(testfs::ReadFile(path), inSection ? AsRepaired(clean) : clean);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), HostCall{kTextHeader, 40}),
                  inSection ? 1 : 0);
    }
}

// The scanner searches for the second strain in ScanBuffer as the first
// repair left it: a signature that survives the wipe of its first 512 bytes
// is found, but the repair it calls finds the host's own code at the entry
// point and leaves the file alone.
TEST_F(RepairTest, SecondSignatureInTheEntryRegion) {
    struct Case {
        uint32_t at;
        int32_t found;
    } cases[] = {{300, 1}, {640, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        Fresh();
        InfectOptions o;
        o.entryPlace = Place::SectionSlack;
        o.entrySize = 700;
        o.secondSignatureAt = c.at;
        o.fragments = {{100}};
        std::string path = Put("SETUP.EXE", Infected(CleanHost(), o));

        EXPECT_EQ(ScanFile(path.c_str()), 1);
        EXPECT_EQ(VirusFound, c.found);
        EXPECT_EQ(VirusRemoved, 1);
        EXPECT_EQ(RepairFailed, 0);
        EXPECT_EQ(testfs::ReadFile(path), AsRepaired(CleanHost()));
        std::string screen = Screen();
        EXPECT_NE(screen.find("\nFound strain of W95.CIH1.x !   Removed\n"), std::string::npos)
            << screen;
        // The second find's row ends at "!": its repair printed nothing.
        EXPECT_EQ(screen.find("\nFound strain of W95.CIHRemix !\n") != std::string::npos,
                  c.found == 2)
            << screen;
    }
}

// A file infected twice: the first repair restores the entry point to the
// inner infection, which still carries its signature there and is repaired
// by the next call; a third call finds nothing to do.
TEST_F(RepairTest, GenuineSecondInfectionIsRepairedInTurn) {
    InfectOptions inner;
    inner.strain = Strain::Remix;
    inner.fragments = {{120}};
    InfectOptions outer;
    outer.entryPlace = Place::SectionSlack;
    outer.fragments = {{80}};
    std::vector<uint8_t> twice = Infected(Infected(CleanHost(), inner), outer);
    std::string path = Put("SETUP.EXE", twice);

    EXPECT_EQ(RepairCih1003(path.c_str()), 1);
    EXPECT_EQ(RepairCih1003(path.c_str()), 1);
    EXPECT_EQ(RepairCih1003(path.c_str()), -1);
    EXPECT_EQ(Screen(), "  Removed  Removed\n");
    EXPECT_EQ(VirusRemoved, 2);
    EXPECT_EQ(testfs::ReadFile(path), AsRepaired(CleanHost()));
}

// A failed write or flush ends the repair at once: "Error writing" with the
// name on a row of its own, not counted, and the run's status marked.
TEST_F(RepairTest, FailedWriteEndsTheRepair) {
    struct Case {
        int call;  // which pwrite/fsync fails
        int err;
    } cases[] = {{1, ENOSPC}, {3, EIO}, {5, EIO} /* the fsync of a table of 0 */};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Fresh();
        std::string path = Put("SETUP.EXE", Infected(CleanHost(), InfectOptions()));
        LogHostCalls();
        failAtCall = c.call;
        failErrno = c.err;

        EXPECT_EQ(RepairCih1003(path.c_str()), -1);
        EXPECT_EQ(int(calls.size()), c.call);  // nothing after the failure
        EXPECT_EQ(Screen(), "\nError writing " + path + "\n");
        EXPECT_EQ(VirusRemoved, 0);
        EXPECT_EQ(RepairFailed, 1);
        EXPECT_EQ(PrintScanning, 1);
        ExpectSignalsReleased();
    }
}

// Files the repair cannot or must not touch stay as they are.
TEST_F(RepairTest, FileLeftAsItWas) {
    enum How { ReadOnly, NoPermissions, Vanished, ReadError, CutInsideFragment, CleanedMeanwhile };
    // A repair that could not open its file could not write its changes.
    struct Case {
        How how;
        const char* screen;
        int failed;
    } cases[] = {
        {ReadOnly, " Cannot open skipped\n", 1},  // also as root
        {NoPermissions, " Cannot open skipped\n", 1},
        {Vanished, " Cannot open skipped\n", 1},
        {ReadError, "", 0},
        {CutInsideFragment, "", 0},  // host entry point at +94 lies past the end
        {CleanedMeanwhile, "", 0},   // no signature at the entry point any more
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.how));
        Fresh();
        InfectReport r;
        std::vector<uint8_t> bytes = Infected(CleanHost(), InfectOptions(), &r);
        if (c.how == CutInsideFragment) bytes.resize(r.entryOffset + 90);
        if (c.how == CleanedMeanwhile) bytes = CleanHost();
        std::string path = Put("SETUP.EXE", bytes);
        if (c.how == ReadOnly) chmod(path.c_str(), 0444);
        if (c.how == NoPermissions) chmod(path.c_str(), 0);
        if (c.how == Vanished) unlink(path.c_str());
        if (c.how == ReadError) host::sys.pread = FailingPread;
        struct stat before = {};
        stat(path.c_str(), &before);
        LogHostCalls();

        EXPECT_EQ(RepairCih1003(path.c_str()), -1);
        host::sys = host::real;
        EXPECT_EQ(Screen(), c.screen);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(VirusRemoved, 0);
        EXPECT_EQ(RepairFailed, c.failed);
        ExpectSignalsReleased();
        if (c.how != Vanished) {
            struct stat after;
            stat(path.c_str(), &after);
            EXPECT_EQ(after.st_mode, before.st_mode);
            chmod(path.c_str(), 0644);
            EXPECT_EQ(testfs::ReadFile(path), bytes);
        }
    }
}

// A SIGTERM that arrives in the middle of a repair ends the run only once
// the file is whole again.
TEST_F(RepairTest, SignalWaitsForTheRepairToFinish) {
    InfectOptions o;
    o.fragments = {{300}, {200}};
    std::string path = Put("SETUP.EXE", Infected(CleanHost(), o));
    EXPECT_EXIT(
        {
            dos::printf(" ");  // the first output puts the signal handlers in place
            host::sys.pwrite = [](int fd, const void* buf, size_t count, off_t offset) {
                raise(SIGTERM);
                return host::real.pwrite(fd, buf, count, offset);
            };
            RepairCih1003(path.c_str());
            _exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(testfs::ReadFile(path), AsRepaired(CleanHost()));
}

// The layout is read as that of a 32-bit image: a PE32+ file (here a
// PE32 image infected, then given the PE32+ magic) is never written to.
TEST_F(RepairTest, APe32PlusFileIsLeftAlone) {
    std::vector<uint8_t> b = Infected(CleanHost(), InfectOptions());
    testpe::Put16(b, 0x80 + 24, 0x20B);
    std::string path = Put("WIDE.EXE", b);
    EXPECT_EQ(RepairCih1003(path.c_str()), -1);
    EXPECT_EQ(Screen(), "");
    EXPECT_EQ(VirusRemoved, 0);
    EXPECT_EQ(testfs::ReadFile(path), b);
    ExpectSignalsReleased();
}

// Layouts the strains never write, which a repair would turn into a longer
// file or one without its headers: the file keeps its bytes and gets a
// quarantine name, as one whose entry fragment is too short.
TEST_F(RepairTest, LayoutsThatWouldHarmTheFileAreQuarantined) {
    auto zeroSized = [](size_t n) {
        // Size 0 at a valid address: each entry is walked, nothing wiped.
        return std::vector<Fragment>(n, Fragment{0, kBase + 0x2100});
    };
    struct Case {
        const char* what;
        std::vector<Fragment> fragments;
        Place place;
        bool repaired;
    } cases[] = {
        {"96 fragments", zeroSized(96), Place::SectionSlack, true},
        {"97 fragments", zeroSized(97), Place::SectionSlack, false},
        {"a fragment over the DOS header", {{64, kBase}}, Place::HeaderSlack, false},
        {"a fragment over the section table", {{8, kBase + kTextHeader}}, Place::HeaderSlack, false},
        {"a fragment over the section table's last byte", {{8, kBase + kTextHeader + 79}},
         Place::HeaderSlack, false},
        {"a fragment right after the section table", {{8, kBase + kTextHeader + 80}},
         Place::HeaderSlack, true},
        {"a table that runs into the section table", {}, Place::HeaderSlack, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        InfectOptions o;
        o.entryPlace = c.place;
        o.entrySection = c.place == Place::SectionSlack ? 1 : -1;
        o.fragments = c.fragments;
        InfectReport r;
        std::vector<uint8_t> bytes = Infected(CleanHost(), o, &r);
        if (std::string(c.what) == "a table that runs into the section table") {
            // No zero address ends it: every byte from the section table's
            // end up to the table's last entry is 0x11.
            for (uint32_t i = kTextHeader + 80; i < r.tableStart + 4; i++) bytes[i] = 0x11;
        }
        std::string path = Put("SETUP.EXE", bytes);

        EXPECT_EQ(RepairCih1003(path.c_str()), c.repaired ? 1 : -1);
        EXPECT_EQ(VirusRemoved, c.repaired ? 1 : 0);
        EXPECT_EQ(Screen(), c.repaired ? "  Removed\n" : "  Renamed to SETUP.VXE\n");
        if (c.repaired) {
            EXPECT_EQ(testfs::ReadFile(path), AsRepaired(CleanHost()));
        } else {
            EXPECT_EQ(testfs::ReadFile(caseDir->path + "/SETUP.VXE"), bytes);
        }
        ExpectSignalsReleased();
    }
}

// A repair decides all it writes before its first write and keeps the bytes
// it will overwrite: more than 64 MiB of them is no layout the strains
// write. One fragment past the sections, in a long sparse file, brings the
// total below, to and above it.
TEST_F(RepairTest, MoreThan64MiBToWipeIsQuarantined) {
    constexpr uint32_t kMost = 64u << 20, kFragmentAt = 16u << 20;
    for (int32_t delta : {-1, 0, 1}) {
        SCOPED_TRACE(delta);
        Fresh();
        InfectOptions o;
        // The entry point field, the entry fragment, the table down to its
        // zero address and the section header come with the fragment.
        uint32_t besides = 4 + o.entrySize + 16 + 40;
        o.fragments = {{uint32_t(int64_t(kMost) - besides + delta), kBase + kFragmentAt}};
        std::vector<uint8_t> bytes = Infected(CleanHost(), o);
        std::string path = Put("SETUP.EXE", bytes);
        ASSERT_EQ(truncate(path.c_str(), off_t(kFragmentAt) + kMost + 4096), 0);
        bool repaired = delta <= 0;
        EXPECT_EQ(RepairCih1003(path.c_str()), repaired ? 1 : -1);
        EXPECT_EQ(Screen(), repaired ? "  Removed\n" : "  Renamed to SETUP.VXE\n");
        EXPECT_EQ(testfs::Exists(caseDir->path + "/SETUP.VXE"), !repaired);
        ExpectSignalsReleased();
    }
}

// The section marked as code is the one at the entry section's place in the
// table, whatever the names: with two sections of one name (or none), the
// first, a data section, keeps its flags.
TEST_F(RepairTest, TheEntrySectionIsMarkedByItsPlaceNotItsName) {
    const char* names[][2] = {{".text", ".text"}, {"", ""}, {"ABCDEFGH", "ABCDEFGH"}};
    for (const auto& n : names) {
        SCOPED_TRACE(std::string("'") + n[0] + "' and '" + n[1] + "'");
        Fresh();
        testpe::Layout l;
        l.sections = {{n[0], 0x1000, 0x40, 0x1000, 0x400, 0xC0000040},
                      {n[1], 0x3000, 0x40, 0x1000, 0x1400, 0x60500060}};
        l.AddressOfEntryPoint = 0x3000;
        std::vector<uint8_t> clean = testpe::Build(l);
        InfectOptions o;
        o.fragments = {{100}};
        std::string path = Put("SETUP.EXE", Infected(clean, o));

        EXPECT_EQ(RepairCih1003(path.c_str()), 1);
        std::vector<uint8_t> want = clean;
        testpe::Put32(want, kTextHeader + 40 + kCharacteristics, 0x60000020);
        EXPECT_EQ(testfs::ReadFile(path), want);
    }
}

// An optional header cut off inside the entry point field: writing the field
// would make the file longer. Made by hand: no sections, entry RVA 0x100
// (the two bytes of the field that the file holds), the entry fragment at
// file offset 0x100 with an empty table below it.
TEST_F(RepairTest, AnEntryPointFieldPastTheEndIsNeverWritten) {
    const uint32_t lfa = 0x200;
    std::vector<uint8_t> b(lfa + 42, 0);
    testpe::Put16(b, 0, 0x5A4D);
    testpe::Put32(b, 60, lfa);
    memcpy(&b[lfa], "PE\0\0", 4);
    testpe::Put16(b, lfa + 24, 0x10B);
    testpe::Put16(b, lfa + 40, 0x100);
    memcpy(&b[0x100], Sig, SigLen);
    testpe::Put32(b, 0x100 - 4, 98);
    testpe::Put32(b, 0x100 + 94, 0x1000);
    std::string path = Put("CUT.EXE", b);

    EXPECT_EQ(RepairCih1003(path.c_str()), -1);
    EXPECT_EQ(VirusRemoved, 0);
    EXPECT_EQ(testfs::ReadFile(caseDir->path + "/CUT.VXE"), b);
    ExpectSignalsReleased();
}

}  // namespace
