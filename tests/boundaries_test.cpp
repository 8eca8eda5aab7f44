// Where the code draws a line, the data on both sides of it: where a
// helper's directory pass ends and what the run walks after it, which
// containers are entered whole or at all, the longest path a listed
// container is entered under, the first line of an existing report, split
// ZIPs and numbered volumes, helpers that never start or end without their
// word, and a helper's message past 64 KiB. A limit is met below, at and
// above it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "driver/display.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "support/containers.h"
#include "support/fsutil.h"
#include "support/infect.h"
#include "walk/walk.h"

namespace {

using testbox::Kind;
using testinfect::Strain;

#define REQUIRE_CONTAINERS()                                                           \
    do {                                                                               \
        if (!VIRAZAP_HAVE_ARCHIVES || !VIRAZAP_HAVE_IMAGES) {                          \
            if (testfs::InCI()) FAIL() << "built without libarchive or The Sleuth Kit"; \
            GTEST_SKIP() << "built without libarchive or The Sleuth Kit; .ci/install installs them"; \
        }                                                                              \
    } while (0)

testfs::RunResult Virazap(const std::string& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), VIRAZAP_BIN);
    return testfs::Run(args, cwd);
}

// ---- a helper's directory pass -------------------------------------------------

// An entry of the walked directory T, in the walk's (sorted) order: a ZIP
// holding one infected program, or a subdirectory holding one (and, when
// named so, a ZIP of its own after it).
struct PassLayout {
    const char* what;
    std::vector<std::string> entries;  // "A.ZIP": a container; "B": a directory; "B/X.ZIP": a ZIP in it
};

// A helper started for the first container of a pass walks the containers
// after it too, and ends at the first entry that is none: a directory right
// after a container, between two, or holding containers of its own is
// walked once, by the run, and every program is found once.
TEST(Passes, EveryEntryAfterAHelpedContainerIsWalkedOnce) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("zip");
    const PassLayout layouts[] = {
        {"a directory after a container", {"A.ZIP", "B"}},
        {"a directory between two containers", {"A.ZIP", "B", "C.ZIP"}},
        {"two directories after two containers", {"A.ZIP", "B.ZIP", "C", "D"}},
        {"a directory holding a container, then one without", {"A.ZIP", "B", "B/X.ZIP", "C"}},
    };
    for (const PassLayout& l : layouts) {
        testfs::TempDir dir;
        std::string root = dir.path + "/T";
        testfs::MakeDirs(root);
        std::vector<std::string> programs;
        uint8_t flavour = 1;
        for (const std::string& e : l.entries) {
            bool zip = e.size() > 4 && e.compare(e.size() - 4, 4, ".ZIP") == 0;
            std::string shown = e;
            for (char& c : shown)
                if (c == '/') c = '\\';
            if (!zip) {
                testfs::MakeDirs(root + "/" + e);
                testfs::WriteFile(root + "/" + e + "/P.EXE", testinfect::FlavouredInfected(flavour++, Strain::Cih1));
                programs.push_back("T\\" + shown + "\\P.EXE");
                continue;
            }
            std::string members = dir.path + "/m" + std::to_string(flavour);
            testfs::MakeDirs(members);
            testfs::WriteFile(members + "/SETUP.EXE", testinfect::FlavouredInfected(flavour++, Strain::Remix));
            testbox::Build(Kind::Zip, root + "/" + e, members);
            programs.push_back("T\\" + shown + "\\SETUP.EXE");
        }
        testfs::RunResult r = Virazap(dir.path, {"T", "/ARCHIVES"});
        for (const std::string& p : programs)
            EXPECT_EQ(testfs::Count(r.out, p + "\nFound strain"), 1) << l.what << ": " << p << "\n" << r.out;
        EXPECT_EQ(testfs::Count(r.out, "Found strain"), int(programs.size())) << l.what << "\n" << r.out;
        EXPECT_EQ(testfs::Count(r.out, "\n" + std::to_string(programs.size()) + " files scanned."), 1)
            << l.what << "\n" << r.out;
        EXPECT_EQ(r.status, 1) << l.what << "\n" << r.out;
    }
}

// ---- an ARJ archive with no arj program to read it --------------------------

// Without the arj program nothing here reads an ARJ archive: one that a
// mask leaves out of the file pass is no container of the directory pass
// either, and nothing is said of it; one the mask takes is counted.
TEST(Passes, AnArjArchiveWithoutArjIsNeverEntered) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("arj");
    testfs::TempDir dir;
    std::string members = dir.path + "/m", root = dir.path + "/C";
    testfs::MakeDirs(members);
    testfs::MakeDirs(root);
    testfs::MakeDirs(dir.path + "/bin");  // a PATH without arj
    testfs::WriteFile(members + "/SETUP.EXE", testinfect::FlavouredInfected(1, Strain::Cih1));
    testbox::Build(Kind::Arj, root + "/GAME.ARJ", members);
    testfs::WriteFile(root + "/LOOSE.EXE", testinfect::FlavouredInfected(2, Strain::Remix));
    const struct {
        const char* mask;
        int unopened;
    } masks[] = {{"C\\*.EXE", 0}, {"C\\*.ARJ", 1}, {"C", 1}, {"C\\GAME.ARJ", 1}, {"--files-from=list.txt", 1}};
    testfs::WriteText(dir.path + "/list.txt", "C/GAME.ARJ\n");
    for (const auto& m : masks) {
        testfs::RunResult r = testfs::Run({"/bin/sh", "-c", std::string(VIRAZAP_BIN) + " '" + m.mask + "' /ARCHIVES 2>&1"},
                                          dir.path, {"PATH=" + dir.path + "/bin"});
        EXPECT_EQ(testfs::Count(r.out, "GAME.ARJ\\"), 0) << m.mask << "\n" << r.out;
        EXPECT_EQ(testfs::Count(r.out, "Error"), 0) << m.mask << "\n" << r.out;
        EXPECT_LE(testfs::Count(r.out, "ARJ archives not looked into: install arj\n"), 1) << m.mask << "\n" << r.out;
        std::string said = "virazap: 1 archive or disk image was not looked into\n";
        EXPECT_EQ(testfs::Count(r.out, said), m.unopened) << m.mask << "\n" << r.out;
    }
}

// ---- a container named, listed, or taken by a mask ---------------------------

void MakeGameZip(const std::string& dir, const std::string& zip) {
    std::string members = dir + "/zipped";
    testfs::MakeDirs(members);
    testfs::WriteFile(members + "/SETUP.EXE", testinfect::FlavouredInfected(3, Strain::Cih1));
    testbox::Build(Kind::Zip, zip, members);
}

// A mask that names one file enters that container with every member; one
// with a wildcard, even a single '?', keeps the mask inside it too.
TEST(Passes, OnlyAMaskWithoutWildcardsEntersAContainerWhole) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("zip");
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/C");
    MakeGameZip(dir.path, dir.path + "/C/GAME.ZIP");
    const struct {
        const char* mask;
        int finds;
    } masks[] = {{"C\\GAME.ZIP", 1}, {"C\\GAME.ZI?", 0}, {"C\\?AME.ZIP", 0}, {"C\\GAME.*", 0}, {"C\\*.ZIP", 0}};
    for (const auto& m : masks) {
        testfs::RunResult r = Virazap(dir.path, {m.mask, "/ARCHIVES"});
        EXPECT_EQ(testfs::Count(r.out, "Found strain"), m.finds) << m.mask << "\n" << r.out;
        EXPECT_EQ(testfs::Count(r.out, "C\\GAME.ZIP\\SETUP.EXE"), m.finds) << m.mask << "\n" << r.out;
    }
}

// A listed container whose directory, name and a backslash fit the walk's
// 79 characters is entered under its directory (its members, too long for
// the walk's masks, through a drive substituted for the container); past
// them, through a drive substituted for its directory: 78, 79 and 80.
TEST(Passes, AListedContainerIsReachedThroughADriveOnlyPastTheLongestPath) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("zip");
    for (size_t length : {78, 79, 80}) {
        testfs::TempDir dir;
        // Directories of eight letters and a backslash, then one shorter, to
        // make the directory part length - 9 ("GAME.ZIP" and a backslash).
        size_t want = length - 9;
        std::string rel;
        while (want - rel.size() > 9 + 1) rel += "DIRECTRY\\";
        rel += std::string(want - rel.size() - 1, 'L') + "\\";
        ASSERT_EQ(rel.size(), length - 9);
        std::string host = rel;
        for (char& c : host)
            if (c == '\\') c = '/';
        testfs::MakeDirs(dir.path + "/" + host);
        MakeGameZip(dir.path, dir.path + "/" + host + "GAME.ZIP");
        testfs::WriteText(dir.path + "/list.txt", host + "GAME.ZIP\n");
        testfs::RunResult r = Virazap(dir.path, {"--files-from=list.txt", "/ARCHIVES"});
        std::string substituted = host.substr(0, host.size() - 1) + (length > 79 ? "\n" : "/GAME.ZIP\n");
        EXPECT_EQ(testfs::Count(r.out, "Z: => " + substituted), 1) << length << "\n" << r.out;
        std::string member = length > 79 ? "Z:\\GAME.ZIP\\SETUP.EXE" : "Z:\\SETUP.EXE";
        EXPECT_EQ(testfs::Count(r.out, "Scanning : " + member + "\nFound strain"), 1) << length << "\n" << r.out;
        EXPECT_EQ(testfs::Count(r.out, "Error"), 0) << length << "\n" << r.out;
    }
}

// ---- the first line of an existing report ------------------------------------------

// An existing file is appended to only when its first line is whole and one
// of our records: empty or one byte, a record missing its brace, a line of
// the longest read (65,536 bytes with its newline) and one byte longer.
TEST(Reports, OnlyAFileBeginningWithOneOfOurRecordsIsAppendedTo) {
    testfs::TempDir tmp;
    testfs::MakeDirs(tmp.path + "/T");
    testfs::WriteFile(tmp.path + "/T/CLEAN.EXE", testinfect::FlavouredProgram(1));
    const std::string mark = "{\"event\":\"summary\",\"note\":\"";
    auto Line = [&mark](size_t length) {  // a record of length bytes, its newline counted
        return mark + std::string(length - mark.size() - 3, 'x') + "\"}\n";
    };
    const struct {
        const char* what;
        std::string text;
        bool taken;
    } cases[] = {
        {"nothing", "", true},
        {"one byte", "x", false},
        {"one newline", "\n", false},
        {"two bytes", "{\n", false},
        {"a record", "{\"event\":\"summary\"}\n", true},
        {"a record without its brace", "{\"event\":\"summary\"\n", false},
        {"a record not ended", "{\"event\":\"summary\"}", false},
        {"a record of the longest read", Line(65536), true},
        {"a record one byte longer", Line(65537), false},
    };
    for (const auto& c : cases) {
        std::string report = tmp.path + "/report.jsonl";
        testfs::WriteText(report, c.text);
        testfs::RunResult r = testfs::RunWithInput({VIRAZAP_BIN, "T", "--report=report.jsonl"}, "", tmp.path);
        std::vector<uint8_t> bytes = testfs::ReadFile(report);
        std::string now(bytes.begin(), bytes.end());
        EXPECT_EQ(now.compare(0, c.text.size(), c.text), 0) << c.what << ": what was there stays";
        if (c.taken) {
            EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
            EXPECT_EQ(testfs::Count(now.substr(c.text.size()), "{\"event\":\"summary\""), 1) << c.what << "\n" << now;
        } else {
            EXPECT_EQ(r.status, 2) << c.what;
            EXPECT_EQ(r.err, "\nError : Cannot use the report report.jsonl: it holds something that is not a VIRAZAP report\n")
                << c.what;
            EXPECT_EQ(now, c.text) << c.what;
        }
    }
}

// ---- helpers that never start, or end before their word ------------------------------

// A run's state as main starts it, with /ARCHIVES and the parsers kept out
// of the run, its screen in dir/screen: the screen's descriptor.
int StartHelpedRun(const std::string& dir) {
    host::reset_for_test();
    int screen = open((dir + "/screen").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    host::reset_screen_for_test(screen);
    Repair = 0;
    Archives = 1;
    dos::_dos_lookinside(1);
    dos::_dos_parsersaside(1);
    PrintScanning = 0;
    FilesScanned = VirusFound = VirusRemoved = 0;
    ContainersUnopened = 0;
    ScanFailed = RepairFailed = 0;
    return screen;
}

// Walks root/TREE in this process: what the screen showed.
std::string WalkTree(const std::string& root, int screen) {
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
    dos::_dos_parsersaside(0);
    dos::_dos_lookinside(0);
    Archives = 0;
    std::vector<uint8_t> shown = testfs::ReadFile(root + "/screen");
    return std::string(shown.begin(), shown.end());
}

int forks = 0, refusedFork = 0;
pid_t RefusingFork() {
    if (++forks == refusedFork) return errno = EAGAIN, -1;
    return host::real.fork();
}

// A fork refused for a container is an error of that container only: the
// entries after it in its directory are walked, however far a helper got in
// a directory walked before (here to the sixth entry of S).
TEST(Helpers, AContainerWhoseHelperCannotStartLeavesTheRestOfItsPass) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("zip");
    testfs::TempDir tmp;
    for (const char* d : {"/TREE/S", "/TREE/Y", "/m"}) testfs::MakeDirs(tmp.path + d);
    for (int i = 1; i <= 5; i++)
        testfs::WriteFile(tmp.path + "/TREE/S/A" + std::to_string(i) + ".EXE", testinfect::FlavouredProgram(uint8_t(i)));
    testfs::WriteFile(tmp.path + "/m/SETUP.EXE", testinfect::FlavouredInfected(7, Strain::Cih1));
    testbox::Build(Kind::Zip, tmp.path + "/TREE/S/Z.ZIP", tmp.path + "/m");
    testbox::Build(Kind::Zip, tmp.path + "/TREE/X.ZIP", tmp.path + "/m");
    testfs::WriteFile(tmp.path + "/TREE/Y/P.EXE", testinfect::FlavouredInfected(8, Strain::Remix));
    int screen = StartHelpedRun(tmp.path);
    forks = 0;
    refusedFork = 2;  // S\Z.ZIP's helper starts, X.ZIP's does not
    host::sys.fork = RefusingFork;
    std::string text = WalkTree(tmp.path, screen);
    EXPECT_EQ(forks, 2) << text;
    EXPECT_EQ(testfs::Count(text, "/TREE/S\\Z.ZIP\\SETUP.EXE\nFound strain of W95.CIH1.x"), 1) << text;
    EXPECT_EQ(testfs::Count(text, "\nError opening "), 1) << text;
    EXPECT_EQ(testfs::Count(text, "/TREE/X.ZIP\nScanning : "), 1) << text;
    EXPECT_EQ(testfs::Count(text, "/TREE/Y\\P.EXE\nFound strain of W95.CIHRemix"), 1) << text;
    EXPECT_EQ(VirusFound, 2);
    EXPECT_EQ(ScanFailed, 1);
}

// The caps are the first thing a helper sets: one that ends there, with
// status 0 but without its word that it finished, is a helper that failed.
pid_t testPid = 0;
int EndingSetrlimit(int resource, const struct rlimit* limit) {
    if (getpid() != testPid) _exit(0);
    return host::real.setrlimit(resource, limit);
}

TEST(Helpers, AHelperEndingWithoutItsWordFailedThoughItsStatusIsZero) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("zip");
    testfs::TempDir tmp;
    for (const char* d : {"/TREE", "/m"}) testfs::MakeDirs(tmp.path + d);
    testfs::WriteFile(tmp.path + "/m/SETUP.EXE", testinfect::FlavouredInfected(7, Strain::Cih1));
    testbox::Build(Kind::Zip, tmp.path + "/TREE/X.ZIP", tmp.path + "/m");
    testfs::WriteFile(tmp.path + "/TREE/P.EXE", testinfect::FlavouredInfected(8, Strain::Remix));
    int screen = StartHelpedRun(tmp.path);
    testPid = getpid();
    host::sys.setrlimit = EndingSetrlimit;
    std::string text = WalkTree(tmp.path, screen);
    EXPECT_EQ(testfs::Count(text, "\nError reading "), 1) << text;
    EXPECT_EQ(testfs::Count(text, "/TREE/X.ZIP\nScanning : End of Scan"), 1) << text;
    EXPECT_EQ(testfs::Count(text, "/TREE/P.EXE\nFound strain of W95.CIHRemix"), 1) << text;
    EXPECT_EQ(VirusFound, 1);
    EXPECT_EQ(ScanFailed, 1);
}

// ---- a split ZIP of two parts -----------------------------------------------------------

// zip -s writes a split ZIP's parts as .z01 ... and its last as .zip: a set
// of two is one container, and its first part without its last is a set
// cut short, an error opening it, though the program stored first lies
// whole in that part.
TEST(Passes, ASplitZipOfTwoPartsNeedsItsLast) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("zip");
    for (bool last : {true, false}) {
        testfs::TempDir dir;
        std::string m = dir.path + "/m", c = dir.path + "/C";
        testfs::MakeDirs(m);
        testfs::MakeDirs(c);
        std::vector<uint8_t> pad(150 << 10);
        uint32_t x = 12345;
        for (uint8_t& b : pad) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);  // does not compress
        testfs::WriteFile(m + "/PAD.BIN", pad);
        testfs::WriteFile(m + "/SETUP.EXE", testinfect::FlavouredInfected(1, Strain::Cih1));
        testfs::RunResult z = testfs::Run({"zip", "-q", "-X", "-s", "100k", c + "/DISK.ZIP", "SETUP.EXE", "PAD.BIN"}, m);
        ASSERT_EQ(z.status, 0);
        ASSERT_TRUE(testfs::Exists(c + "/DISK.z01"));
        ASSERT_FALSE(testfs::Exists(c + "/DISK.z02")) << "two parts";
        if (!last) {
            ASSERT_EQ(unlink((c + "/DISK.ZIP").c_str()), 0);
        }
        testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
        EXPECT_EQ(testfs::Count(r.out, "Found strain"), last ? 1 : 0) << r.out;
        EXPECT_EQ(testfs::Count(r.out, "Error opening C\\DISK.Z01\n"), last ? 0 : 1) << r.out;
        EXPECT_EQ(testfs::Count(r.out, "Error"), last ? 0 : 1) << r.out;
        EXPECT_EQ(r.status, last ? 1 : 2) << r.out;
    }
}

// Volumes are numbered from 1: a file numbered 0 beside a set is no volume
// of it but a container of its own (here a ZIP), and the set still opens
// from its .001.
TEST(Passes, AFileNumberedZeroIsNoVolumeOfTheSetBesideIt) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("7z");
    REQUIRE_TOOL("zip");
    testfs::TempDir dir;
    std::string m = dir.path + "/m", z = dir.path + "/z", c = dir.path + "/C";
    for (const std::string& d : {m, z, c}) testfs::MakeDirs(d);
    std::vector<uint8_t> pad(150 << 10);
    uint32_t x = 54321;
    for (uint8_t& b : pad) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);  // does not compress
    testfs::WriteFile(m + "/PAD.BIN", pad);
    testfs::WriteFile(m + "/SETUP.EXE", testinfect::FlavouredInfected(1, Strain::Cih1));
    ASSERT_EQ(testfs::Run({"7z", "a", "-bd", "-y", "-v100k", c + "/GAME.7z", "PAD.BIN", "SETUP.EXE"}, m).status, 0);
    ASSERT_TRUE(testfs::Exists(c + "/GAME.7z.002"));
    testfs::WriteFile(z + "/OTHER.EXE", testinfect::FlavouredInfected(2, Strain::Remix));
    testbox::Build(Kind::Zip, c + "/GAME.7z.000", z);
    testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(r.out, "\\SETUP.EXE\nFound strain of W95.CIH1.x"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "\\OTHER.EXE\nFound strain of W95.CIHRemix"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error"), 0) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
}

// ---- a helper's message past 64 KiB ---------------------------------------------------------

// A ZIP member's name may take 65,535 bytes: its report record, handed
// back by the helper, is a message longer than 64 KiB, and arrives whole.
TEST(Helpers, ARecordLongerThan64KiBArrivesWhole) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("python3");
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/C");
    testfs::WriteFile(dir.path + "/SETUP.EXE", testinfect::FlavouredInfected(4, Strain::Cih1));
    for (size_t length : {size_t(60000), size_t(65535)}) {
        std::string name = std::string(length - 4, 'n') + ".EXE";
        testfs::RunResult z = testfs::Run(
            {VIRAZAP_PYTHON, "-c",
             "import sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.write(sys.argv[2], sys.argv[3])\n",
             dir.path + "/C/LONG.ZIP", dir.path + "/SETUP.EXE", name});
        ASSERT_EQ(z.status, 0);
        testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES", "--report=r.jsonl"});
        EXPECT_EQ(testfs::Count(r.out, "Found strain of W95.CIH1.x"), 1) << length << "\n" << r.out.substr(0, 2000);
        EXPECT_EQ(testfs::Count(r.out, "Error"), 0) << length << "\n" << r.out.substr(0, 2000);
        EXPECT_EQ(r.status, 1) << length;
        std::vector<uint8_t> bytes = testfs::ReadFile(dir.path + "/r.jsonl");
        std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(testfs::Count(text, "{\"event\":\"found\""), 1) << length;
        EXPECT_EQ(testfs::Count(text, name), 1) << length;
        unlink((dir.path + "/r.jsonl").c_str());
    }
}

}  // namespace
