// Quarantine names, and that a name already taken is never deleted nor
// replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "driver/display.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "repair/repair.h"
#include "support/fsutil.h"

namespace {

const std::vector<uint8_t> kInfected = {'M', 'Z', 0x55, 0x8D, 1, 2, 3};
const std::vector<uint8_t> kOther = {'u', 's', 'e', 'r'};

mode_t ModeOf(const std::string& path) {
    struct stat st = {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Host names on both sides: the file as it lies, the name it is given. A
// separator in either is "/" on the host; the name passed may use "\".
TEST(QuarantineTest, NewNames) {
    struct Case {
        const char* host;    // the infected file
        const char* passed;  // the name handed over, below the directory
        const char* after;   // the host name afterwards
    } cases[] = {
        {"SETUP.EXE", "SETUP.EXE", "SETUP.VXE"},
        {"SETUP.X", "SETUP.X", "SETUP.V"},
        {"SETUP", "SETUP", "SETUP.vir"},
        {"MY.DIR/SETUP", "MY.DIR/SETUP", "MY.DIR/SETUP.vir"},
        {"MY.DIR/SETUP", "MY.DIR\\SETUP", "MY.DIR/SETUP.vir"},
        {"setup.exe", "setup.exe", "SETUP.VXE"},  // the new name is upper case
        {"SETUP.", "SETUP.", "SETUP.vir"},        // made with a host name ending in a dot
        {"SETUP.VXE", "SETUP.VXE", "SETUP.VXE"},  // already quarantined: left alone
        {"SETUP.VIR", "SETUP.VIR", "SETUP.VIR"},
        {"SETUP.VBX", "SETUP.VBX", "SETUP.VBX"},
        {"setup.vxe", "setup.vxe", "setup.vxe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passed);
        testfs::TempDir dir;
        host::reset_for_test();
        testfs::MakeDirs(dir.path + "/MY.DIR");
        std::string host = dir.path + "/" + c.host;
        testfs::WriteFile(host, kInfected);
        RepairFailed = 0;

        ChangeFileName((dir.path + "/" + c.passed).c_str());
        EXPECT_EQ(RepairFailed, 0);
        if (std::string(c.host) != c.after) {
            EXPECT_FALSE(testfs::Exists(host));
        }
        EXPECT_EQ(testfs::ReadFile(dir.path + "/" + c.after), kInfected);
        EXPECT_EQ(dos::setcbrk(1), 1);  // signals held only during the rename
    }
}

// A user's own file of the quarantine name stays as it was; the infected
// file keeps its name.
TEST(QuarantineTest, TakenNameIsNeverDeletedNorReplaced) {
    struct Case {
        const char* infected;
        const char* taken;
        mode_t takenMode;
    } cases[] = {
        {"SETUP.EXE", "SETUP.VXE", 0644},
        {"SETUP.EXE", "SETUP.VXE", 0444},
        {"SETUP", "SETUP.VIR", 0644},
        {"SETUP", "setup.vir", 0644},  // the same name to DOS
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.infected) + " beside " + c.taken);
        testfs::TempDir dir;
        host::reset_for_test();
        std::string infected = dir.path + "/" + c.infected, taken = dir.path + "/" + c.taken;
        testfs::WriteFile(infected, kInfected);
        testfs::WriteFile(taken, kOther);
        chmod(taken.c_str(), c.takenMode);
        RepairFailed = 0;

        ChangeFileName(infected.c_str());
        EXPECT_EQ(RepairFailed, 1);  // the exit status says the file is still there
        EXPECT_EQ(testfs::ReadFile(infected), kInfected);
        EXPECT_EQ(testfs::ReadFile(taken), kOther);
        EXPECT_EQ(ModeOf(taken), c.takenMode);
        std::vector<std::string> names;
        for (const char* n : {"SETUP.VIR", "SETUP.vir", "setup.vir", "SETUP.VXE"})
            if (testfs::Exists(dir.path + "/" + n)) names.push_back(n);
        EXPECT_EQ(names.size(), 1u);  // no second file of the quarantine name
    }
}

// The longest name the walk forms, 79 characters without an extension,
// still takes ".vir"; a file that is gone leaves nothing behind.
TEST(QuarantineTest, LongestNameAndVanishedFile) {
    testfs::TempDir dir;
    host::reset_for_test();
    std::string name = dir.path + "/";
    ASSERT_LT(name.size(), 70u);
    name.append(79 - name.size(), 'N');
    testfs::WriteFile(name, kInfected);
    RepairFailed = 0;
    ChangeFileName(name.c_str());
    EXPECT_EQ(testfs::ReadFile(name + ".vir"), kInfected);
    EXPECT_EQ(RepairFailed, 0);

    ChangeFileName((dir.path + "/GONE.EXE").c_str());
    EXPECT_FALSE(testfs::Exists(dir.path + "/GONE.VXE"));
    EXPECT_EQ(RepairFailed, 1);
}

}  // namespace
