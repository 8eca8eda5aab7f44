// The rows of substituted drives: a typed path past the DOS limit is walked
// from a drive substituted for it, and a drive's row "X: => DIR" is in the
// transcript right before the first row that names something on it, shown
// safely, and nowhere when nothing on it is said.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/containers.h"
#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"
#include "support/program.h"

namespace {

const char kHeader[] =
    "\nVIRAZAP - Kill W95.CIH1.x and W95.CIHRemix virus\n"
    "Copyright (C) 2026 The VIRAZAP Project, Example City\n\n";
const char kClosing[] =
    "\n\nFor more information about our products visit our web site :\n"
    "https://virazap.example/\nEmail: support@virazap.example\n";

std::vector<uint8_t> Clean() { return testpe::Build(testpe::SmallProgram()); }

std::vector<uint8_t> Cih() {
    testpe::Layout l = testpe::SmallProgram();
    l.sections[0].SizeOfRawData = 0x1000;
    l.sections[1].PointerToRawData = 0x1400;
    std::vector<uint8_t> image = testpe::Build(l);
    testinfect::InfectOptions o;
    o.fragments = {{100}};
    std::string why;
    EXPECT_TRUE(testinfect::Infect(image, o, &why)) << why;
    return image;
}

std::string Found(const std::string& name) {
    return "Scanning : " + name + "\nFound strain of W95.CIH1.x !\n";
}

std::string Ending(int scanned, int found) {
    return "Scanning : End of Scan\n" + std::to_string(scanned) + " files scanned.\n" + std::to_string(found) +
           " files were found infected." + kClosing;
}

// Levels from..to, 8 characters each, joined by Sep and each led by it.
std::string Levels(int from, int to, const char* Sep = "/") {
    std::string path;
    char name[16];
    for (int i = from; i <= to; i++) {
        snprintf(name, sizeof name, "%sNAME%04d", Sep, i);
        path += name;
    }
    return path;
}

void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
    testfs::MakeDirs(path.substr(0, path.rfind('/')));
    testfs::WriteFile(path, bytes);
}

// A typed directory of 90 characters, a file in it, and a mask in it: each
// walked from Z:, said on the row before the find and not at all when the
// walk is clean. Every letter taken leaves only "Path too long".
TEST(SubstRow, ATypedPathPastTheLimitIsWalkedFromASubstitutedDrive) {
    LINUX_BUILD_ONLY("Wine's drives take letters of their own");
    testfs::TempDir tmp;
    const std::string dir = "TYPE" + Levels(1, 9) + "/ABCD";
    ASSERT_EQ(dir.size(), 90u);
    Put(tmp.path + "/" + dir + "/CLEAN.EXE", Clean());
    testfs::RunResult r = testprog::Linux({dir}, tmp.path);
    EXPECT_EQ(r.out, kHeader + Ending(1, 0));
    EXPECT_EQ(r.status, 0);
    Put(tmp.path + "/" + dir + "/SUB/BAD.EXE", Cih());
    struct Case {
        std::string typed;
        std::string rows;
        int scanned;
    } cases[] = {
        {dir, "Z: => " + dir + "\n" + Found("Z:\\SUB\\BAD.EXE"), 2},
        {dir + "/", "Z: => " + dir + "\n" + Found("Z:\\SUB\\BAD.EXE"), 2},
        {dir + "/SUB/BAD.EXE", "Z: => " + dir + "/SUB\n" + Found("Z:\\BAD.EXE"), 1},
        {dir + "/*.EXE", "Z: => " + dir + "\n" + Found("Z:\\SUB\\BAD.EXE"), 2},
    };
    for (const Case& c : cases) {
        r = testprog::Linux({c.typed}, tmp.path);
        EXPECT_EQ(r.out, kHeader + c.rows + Ending(c.scanned, 1)) << c.typed;
        EXPECT_EQ(r.status, 1) << c.typed;
    }
    std::vector<std::string> every_drive;
    for (char d = 'A'; d <= 'Z'; d++) every_drive.push_back(std::string("VIRAZAP_DRIVE_") + d + "=" + tmp.path);
    r = testprog::Linux({dir}, tmp.path, every_drive);
    EXPECT_EQ(testfs::Count(r.out, "\nError : Path too long TYPE/NAME0001"), 1) << r.out;
    EXPECT_EQ(r.status, 2);
}

// 30 levels down: four drives, none said while the walk is clean; a find at
// the bottom is preceded by the rows of all four, outermost first, and by
// nothing else.
TEST(SubstRow, ACleanDeepTreeHasNoDriveRowsAndAFindHasExactlyItsOwn) {
    LINUX_BUILD_ONLY("Wine's drives take letters of their own");
    testfs::TempDir tmp;
    std::vector<uint8_t> clean = Clean();
    for (int i = 1; i <= 30; i++) Put(tmp.path + "/DEEP" + Levels(1, i) + "/CLEAN.EXE", clean);
    testfs::RunResult r = testprog::Linux({"DEEP"}, tmp.path);
    EXPECT_EQ(r.out, kHeader + Ending(30, 0));
    EXPECT_EQ(testfs::Count(r.out, "=>"), 0);
    EXPECT_EQ(r.status, 0);
    Put(tmp.path + "/DEEP" + Levels(1, 30) + "/BAD.EXE", Cih());
    r = testprog::Linux({"DEEP"}, tmp.path);
    EXPECT_EQ(r.out, kHeader + ("Z: => DEEP" + Levels(1, 7, "\\") + "\nY: => Z:" + Levels(8, 14, "\\") +
                                "\nX: => Y:" + Levels(15, 21, "\\") + "\nW: => X:" + Levels(22, 28, "\\") +
                                "\n" + Found("W:" + Levels(29, 30, "\\") + "\\BAD.EXE") + Ending(31, 1)));
    EXPECT_EQ(r.status, 1);
    // A row left out names its drive too; the drives above it are said once.
    chmod((tmp.path + "/DEEP" + Levels(1, 30)).c_str(), 0);
    r = testprog::Linux({"DEEP"}, tmp.path);
    if (geteuid() != 0) {
        EXPECT_EQ(testfs::Count(r.out, "\nW: => X:"), 1) << r.out;
        EXPECT_EQ(testfs::Count(r.out, "=>"), 4) << r.out;
    }
    chmod((tmp.path + "/DEEP" + Levels(1, 30)).c_str(), 0755);
}

// A typed path deep enough for a drive, whose directory holds a line feed
// and a forged row: the drive's row shows "?" for it, and the only find row
// is the real one.
TEST(SubstRow, ADriveRowShowsATypedLineFeedSafely) {
    LINUX_BUILD_ONLY("a line feed in a name is a Linux host's");
    testfs::TempDir tmp;
    const std::string forged = "A\nFound strain of W95.CIH1.x ! ";
    const std::string dir = forged + Levels(1, 8);
    Put(tmp.path + "/" + dir + "/BAD.EXE", Cih());
    for (const std::string& typed : {dir, dir + "/BAD.EXE"}) {
        testfs::RunResult r = testprog::Linux({typed}, tmp.path);
        // Typed paths are taken in capitals, as DOS took them.
        std::string shown = "A?FOUND STRAIN OF W95.CIH1.X ! " + Levels(1, 8);
        EXPECT_EQ(testfs::Count(r.out, "\nZ: => " + shown + "\n"), 1) << r.out;
        EXPECT_EQ(testfs::Count(r.out, "\nFound strain"), 1) << r.out;
        EXPECT_EQ(testfs::Count(r.out, "\nZ: => A\n"), 0) << r.out;
        EXPECT_EQ(r.status, 1);
    }
}

// With /ARCHIVES a container is read by a helper process: a drive the run
// substituted before the helper began gets its row from the helper, at the
// find inside, and not again from the run; a drive the helper substitutes
// within the container gets its row from the helper too.
TEST(SubstRow, HelpersSayADrivesRowOnceRightBeforeTheirFind) {
    LINUX_BUILD_ONLY("Wine's drives take letters of their own");
    REQUIRE_TOOL("zip");
    testfs::TempDir tmp;
    testfs::TempDir staging;
    Put(staging.path + "/box/BAD.EXE", Cih());
    Put(staging.path + "/deepbox/IN" + Levels(1, 8) + "/BAD.EXE", Cih());
    const std::string deep = tmp.path + "/DEEP" + Levels(1, 8);
    testfs::MakeDirs(deep);
    testbox::Build(testbox::Kind::Zip, deep + "/BOX.ZIP", staging.path + "/box");
    Put(deep + "/ZZ/BAD.EXE", Cih());
    Put(tmp.path + "/TOP/ZZ/BAD.EXE", Cih());
    testbox::Build(testbox::Kind::Zip, tmp.path + "/TOP/DEEPBOX.ZIP", staging.path + "/deepbox");
    testfs::RunResult r = testprog::Linux({"DEEP", "/ARCHIVES"}, tmp.path);
    EXPECT_EQ(r.out, kHeader + ("Z: => DEEP" + Levels(1, 7, "\\") + "\n" + Found("Z:\\NAME0008\\BOX.ZIP\\BAD.EXE") +
                                Found("Z:\\NAME0008\\ZZ\\BAD.EXE") + Ending(2, 2)));
    EXPECT_EQ(r.status, 1);
    r = testprog::Linux({"TOP", "/ARCHIVES"}, tmp.path);
    EXPECT_EQ(r.out, kHeader + ("Z: => TOP\\DEEPBOX.ZIP\\IN" + Levels(1, 6, "\\") + "\n" +
                                Found("Z:\\NAME0007\\NAME0008\\BAD.EXE") + Found("TOP\\ZZ\\BAD.EXE") + Ending(2, 2)));
    EXPECT_EQ(r.status, 1);
}

}  // namespace
