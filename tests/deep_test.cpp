// Directories deeper than a search mask can name: walked through drives
// substituted for them, as SUBST did on DOS, until no letter is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/posix/host.h"
#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"
#include "support/program.h"

namespace {

std::vector<uint8_t> Clean() { return testpe::Build(testpe::SmallProgram()); }

std::vector<uint8_t> Infected(uint32_t entry_size) {
    testpe::Layout l = testpe::SmallProgram();
    l.sections[0].SizeOfRawData = 0x1000;
    l.sections[1].PointerToRawData = 0x1400;
    std::vector<uint8_t> image = testpe::Build(l);
    testinfect::InfectOptions o;
    o.fragments = {{100}};
    if (entry_size) o.entrySize = entry_size;
    std::string why;
    EXPECT_TRUE(testinfect::Infect(image, o, &why)) << why;
    return image;
}

// The files put at the bottom of each tree: one repaired, one quarantined,
// one clean.
const char* const kFiles[] = {"CURED.EXE", "STUB.EXE", "CLEAN.EXE"};

void PutFiles(const std::string& dir) {
    testfs::MakeDirs(dir);
    testfs::WriteFile(dir + "/CURED.EXE", Infected(0));
    testfs::WriteFile(dir + "/STUB.EXE", Infected(60));
    testfs::WriteFile(dir + "/CLEAN.EXE", Clean());
}

// "/NAME0001/NAME0002..." for levels from..to, 8 characters each.
std::string Levels(int from, int to) {
    std::string path;
    char name[16];
    for (int i = from; i <= to; i++) {
        snprintf(name, sizeof name, "/NAME%04d", i);
        path += name;
    }
    return path;
}

// The rows of a transcript that are about a file, without the file's
// directory: what the scan and the repair said of each name.
std::vector<std::string> FileRows(const std::string& out) {
    std::vector<std::string> rows;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string row = out.substr(at, end - at);
        at = end + 1;
        // The rows of the substituted drives, and the empty progress row above them.
        if (row.find(" => ") != std::string::npos || row == "Scanning :") continue;
        size_t slash = row.rfind('\\');
        if (row.rfind("Scanning : ", 0) == 0 && slash != std::string::npos)
            row = "Scanning : " + row.substr(slash + 1);
        rows.push_back(row);
    }
    return rows;
}

TEST(Deep, TwentyLevelsDownScanAndRepairAsAShallowTree) {
    testfs::TempDir tmp;
    PutFiles(tmp.path + "/SHALLOW/ONE");
    PutFiles(tmp.path + "/DEEP" + Levels(1, 20));
    testfs::RunResult shallow = testprog::Virazap({"SHALLOW", "/REPAIR"}, tmp.path);
    testfs::RunResult deep = testprog::Virazap({"DEEP", "/REPAIR"}, tmp.path);
    EXPECT_EQ(deep.status, shallow.status);
    EXPECT_EQ(deep.status, 1);
    EXPECT_EQ(FileRows(deep.out), FileRows(shallow.out)) << deep.out;
    EXPECT_EQ(testfs::Count(deep.out, "Path too long"), 0);
    // Two letters, the second substituted for a directory of the first.
    EXPECT_EQ(testfs::Count(deep.out, " => "), 2) << deep.out;
    size_t second = deep.out.rfind(" => ");
    ASSERT_NE(second, std::string::npos);
    char first_letter = deep.out[deep.out.find(" => ") - 2];
    EXPECT_EQ(deep.out.substr(second + 4, 3), std::string(1, first_letter) + ":\\") << deep.out;
    std::string bottom = tmp.path + "/DEEP" + Levels(1, 20);
    for (const char* name : {"CURED.EXE", "STUB.VXE", "CLEAN.EXE"})
        EXPECT_EQ(testfs::ReadFile(bottom + "/" + name), testfs::ReadFile(tmp.path + "/SHALLOW/ONE/" + name))
            << name;
    EXPECT_FALSE(testfs::Exists(bottom + "/STUB.EXE"));
}

// With every letter substituted the next directory down is left out, said
// on its row, and a run that found nothing exits with 2.
TEST(Deep, PastTheLastFreeLetterADirectoryIsLeftOut) {
    LINUX_BUILD_ONLY("Wine's drives take letters of their own");
    testfs::TempDir tmp;
    // "TOP\" and six levels fit a mask; each letter takes seven more.
    const int reachable = 6 + 26 * 7;
    std::vector<uint8_t> clean = Clean();
    testfs::MakeDirs(tmp.path + "/TOP" + Levels(1, reachable + 2));
    for (int i = 1; i <= reachable + 2; i++)
        testfs::WriteFile(tmp.path + "/TOP" + Levels(1, i) + "/X.EXE", clean);
    testfs::RunResult r = testprog::Virazap({"TOP", "--report=left.jsonl"}, tmp.path);
    EXPECT_EQ(r.status, 2) << "a directory was left out";
    // The report names it by its host path, with the row's reason.
    std::vector<uint8_t> report = testfs::ReadFile(tmp.path + "/left.jsonl");
    std::string text(report.begin(), report.end());
    EXPECT_EQ(testfs::Count(text, "\"event\":\"left-out\""), 1) << text;
    EXPECT_EQ(testfs::Count(text, "/TOP" + Levels(1, reachable + 1) + "\",\"reason\":\"Path too long\""), 1)
        << text;
    EXPECT_EQ(testfs::Count(r.out, "\n" + std::to_string(reachable) + " files scanned."), 1) << r.out;
    std::string letters;
    for (size_t at = r.out.find(": => "); at != std::string::npos; at = r.out.find(": => ", at + 1))
        letters += r.out[at - 1];
    EXPECT_EQ(letters, "ZYXWVUTSRQPONMLKJIHGFEDCBA");
    EXPECT_EQ(testfs::Count(r.out, "\nError : Path too long A:\\NAME"), 1) << r.out;
    size_t cut = r.out.find("\nError : Path too long ");
    ASSERT_NE(cut, std::string::npos);
    char name[16];
    snprintf(name, sizeof name, "\\NAME%04d\n", reachable + 1);
    EXPECT_EQ(r.out.substr(r.out.find('\n', cut + 1) - 9, 10), name);
}

// A letter the run maps to a drive of its own is never substituted.
TEST(Deep, LettersMappedToDrivesAreNotTaken) {
    LINUX_BUILD_ONLY("drives are mapped through the environment");
    testfs::TempDir tmp;
    PutFiles(tmp.path + "/DEEP" + Levels(1, 20));
    testfs::MakeDirs(tmp.path + "/OTHER");
    testfs::RunResult r = testprog::Linux({"DEEP"}, tmp.path,
                                          {"VIRAZAP_DRIVE_Z=" + tmp.path + "/OTHER",
                                           "VIRAZAP_DRIVE_X=" + tmp.path + "/OTHER"});
    EXPECT_EQ(testfs::Count(r.out, "\nY: => DEEP\\NAME0001"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "\nW: => Y:\\NAME0008"), 1) << r.out;
    EXPECT_EQ(r.status, 1);
}

// Through the DOS services: a substituted drive is the directory it stands
// for, ".." at its root is its root, and a freed letter means nothing again.
TEST(Deep, ASubstitutedDriveIsItsDirectory) {
    testfs::TempDir tmp;
    host::reset_for_test();
    testfs::MakeDirs(tmp.path + "/UP/DOWN/Long Name");
    testfs::WriteFile(tmp.path + "/UP/ABOVE.EXE", Clean());
    testfs::WriteFile(tmp.path + "/UP/DOWN/Long Name/IN.EXE", Clean());
    char z = dos::subst((tmp.path + "\\UP\\DOWN").c_str());
    ASSERT_EQ(z, 'Z');
    char y = dos::subst("Z:\\LONGNA~1");
    ASSERT_EQ(y, 'Y');
    struct Case {
        const char* mask;
        const char* first;  // nullptr: nothing found
    } cases[] = {
        {"Z:\\LONGNA~1\\*.*", "IN.EXE"},
        {"Z:\\Long Name\\IN.EXE", "IN.EXE"},
        {"Y:\\*.EXE", "IN.EXE"},
        {"Y:IN.EXE", "IN.EXE"},
        {"Z:\\..\\*.EXE", nullptr},           // the root's parent is the root: no ABOVE.EXE
        {"Z:\\..\\..\\ABOVE.EXE", nullptr},
        {"Y:\\..\\IN.EXE", "IN.EXE"},
        {"Z:\\LONGNA~1\\..\\..\\ABOVE.EXE", nullptr},
    };
    for (const Case& c : cases) {
        dos::ffblk found;
        int16_t got = dos::findfirst(c.mask, &found, 0x27);
        if (c.first) {
            EXPECT_EQ(got, 0) << c.mask;
            if (got == 0) {
                EXPECT_STREQ(found.ff_name, c.first) << c.mask;
            }
        } else {
            EXPECT_EQ(got, -1) << c.mask;
        }
    }
    dos::place where;
    ASSERT_EQ(dos::realplace("Y:\\IN.EXE", &where), 0);
    EXPECT_EQ(where.host, tmp.path + "/UP/DOWN/Long Name/IN.EXE");
    EXPECT_FALSE(where.contained);
    dos::unsubst(y);
    dos::unsubst(z);
    dos::ffblk found;
    EXPECT_EQ(dos::findfirst("Y:\\*.EXE", &found, 0x27), -1);
    EXPECT_EQ(dos::subst("C:\\"), 'Z') << "free again";
    dos::unsubst('Z');
    host::reset_for_test();
}

}  // namespace
