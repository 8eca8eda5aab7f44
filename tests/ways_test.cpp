// The seam between the DOS services and the ways files are reached: what
// holds whichever way a path takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/posix/host.h"
#include "support/diskimage.h"
#include "support/fsutil.h"

namespace {

struct Drives {
    Drives() { host::reset_for_test(); }
    ~Drives() {
        for (const char* var : {"VIRAZAP_DRIVE_X", "VIRAZAP_DRIVE_Y", "VIRAZAP_DRIVE_T"}) unsetenv(var);
        host::reset_for_test();
    }
};

// A file is never renamed onto another drive, as on DOS, whichever ways
// the two drives are reached by; within one drive the rename is made.
TEST(Ways, NoRenameCrossesADrive) {
    Drives drives;
    testfs::TempDir dir;
    std::string x = dir.path + "/x", y = dir.path + "/y";
    testfs::MakeDirs(x);
    testfs::MakeDirs(y);
    setenv("VIRAZAP_DRIVE_X", x.c_str(), 1);
    setenv("VIRAZAP_DRIVE_Y", y.c_str(), 1);
    std::vector<std::string> to = {"Y:\\A.VXE", y + "/A.VXE", "\\A.VXE"};
    bool image = testfs::HaveTool("mkfs.fat");
    if (image) {
        testimg::MakeFat(dir.path + "/fat.img", 12, 1440);
        setenv("VIRAZAP_DRIVE_T", (dir.path + "/fat.img").c_str(), 1);
        to.push_back("T:\\A.VXE");
    }
    testfs::WriteText(x + "/A.EXE", "a");
    host::reset_for_test();
    for (const std::string& target : to) {
        EXPECT_EQ(dos::rename("X:\\A.EXE", target.c_str()), -1) << target;
        EXPECT_EQ(testfs::ReadFile(x + "/A.EXE").size(), 1u) << "still there after " << target;
    }
    EXPECT_EQ(testfs::ReadFile(y + "/A.VXE").size(), 0u);
    EXPECT_EQ(dos::rename("X:\\A.EXE", "X:\\A.VXE"), 0);
    EXPECT_EQ(testfs::ReadFile(x + "/A.VXE").size(), 1u);
    if (!image && testfs::InCI()) FAIL() << "mkfs.fat is missing (.ci/run installs it)";
}

// A name the run took away (by a rename or a deletion) and that the host
// then gives to a new file is listed again, and opens the new file.
TEST(Ways, ANameTakenAwayAndGivenAgainIsListedAgain) {
    Drives drives;
    testfs::TempDir dir;
    setenv("VIRAZAP_DRIVE_X", dir.path.c_str(), 1);
    testfs::WriteText(dir.path + "/A.EXE", "first");
    testfs::WriteText(dir.path + "/Long name.exe", "long");
    host::reset_for_test();
    auto listing = [] {
        std::vector<std::string> names;
        dos::ffblk blk;
        for (int r = dos::findfirst("X:\\*.*", &blk, 0x27); r == 0; r = dos::findnext(&blk)) names.push_back(blk.ff_name);
        return names;
    };
    ASSERT_EQ(listing(), (std::vector<std::string>{"A.EXE", "LONGNA~1.EXE"}));
    ASSERT_EQ(dos::rename("X:\\A.EXE", "X:\\A.VXE"), 0);
    ASSERT_EQ(dos::unlink("X:\\LONGNA~1.EXE"), 0);
    testfs::WriteText(dir.path + "/A.EXE", "second");
    testfs::WriteText(dir.path + "/Long name.exe", "again");
    EXPECT_EQ(listing(), (std::vector<std::string>{"A.VXE", "A.EXE", "LONGNA~1.EXE"}));
    for (const char* name : {"X:\\A.EXE", "X:\\Long name.exe"}) {
        int16_t h = dos::open(name, 0x8001);
        ASSERT_GE(h, 0) << name;
        char buf[16] = {};
        EXPECT_GT(dos::read(h, buf, sizeof buf), 0);
        dos::close(h);
        EXPECT_TRUE(std::string(buf) == "second" || std::string(buf) == "again") << name << ": " << buf;
    }
}

}  // namespace
