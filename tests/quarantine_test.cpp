// Quarantine names, and that a name already taken is never deleted nor
// replaced.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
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

std::vector<std::string> NamesIn(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (struct dirent* e = d ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    if (d) closedir(d);
    return names;
}

// The console's transcript of what f does, through a file in dir.
template <typename F>
std::string ScreenOf(const std::string& dir, F f) {
    int fd = open((dir + "/screen").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    host::reset_screen_for_test(fd);
    f();
    host::flush_screen_for_test();
    host::reset_screen_for_test(-1);
    close(fd);
    std::vector<uint8_t> b = testfs::ReadFile(dir + "/screen");
    unlink((dir + "/screen").c_str());
    return std::string(b.begin(), b.end());
}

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
        {"setup.exe", "setup.exe", "setup.vxe"},  // the host's own name is kept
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

// On a host tree the quarantine keeps the long name, changed by the same
// rule; the name handed over is the DOS name the walk shows.
TEST(QuarantineTest, LongNamesAreKept) {
    struct Case {
        std::string host;
        std::string after;  // empty: the long name cannot be kept, the alias rule holds
    } cases[] = {
        {"Long Name.exe", "Long Name.vxe"},
        {"README", "README.vir"},
        {"readme", "readme.vir"},
        {"Archive.Exe", "Archive.Vxe"},
        {"x.tar.gz", "x.tar.vz"},
        {"Name.", "Name.vir"},
        {".hidden", ".hidden.vir"},  // a leading dot starts no extension
        {"setup.1st", "setup.Vst"},
        {"\xc3\xa9t\xc3\xa9.exe", "\xc3\xa9t\xc3\xa9.vxe"},
        {"\xff\xfe.exe", "\xff\xfe.vxe"},                 // not UTF-8: the bytes as they are
        {std::string(251, 'a') + ".exe", std::string(251, 'a') + ".vxe"},  // 255 bytes
        {"a\\b.exe", ""},  // a backslash is a separator to DOS: the alias is given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        testfs::TempDir dir;
        host::reset_for_test();
        testfs::WriteFile(dir.path + "/" + c.host, kInfected);
        dos::ffblk found;
        ASSERT_EQ(dos::findfirst((dir.path + "/*.*").c_str(), &found, 0x27), 0);
        std::string shown = found.ff_name;
        RepairFailed = 0;

        ChangeFileName((dir.path + "/" + shown).c_str());
        EXPECT_EQ(RepairFailed, 0);
        EXPECT_FALSE(testfs::Exists(dir.path + "/" + c.host));
        std::vector<std::string> names = NamesIn(dir.path);
        ASSERT_EQ(names.size(), 1u);
        if (c.after.empty()) {
            EXPECT_EQ(names[0].substr(names[0].size() - 4), ".VXE") << names[0];
        } else {
            EXPECT_EQ(names[0], c.after);
        }
        EXPECT_EQ(testfs::ReadFile(dir.path + "/" + names[0]), kInfected);
        // The DOS view shows the new name's alias, with its V.
        host::reset_for_test();
        ASSERT_EQ(dos::findfirst((dir.path + "/*.*").c_str(), &found, 0x27), 0);
        const char* dot = strrchr(found.ff_name, '.');
        ASSERT_NE(dot, nullptr) << found.ff_name;
        EXPECT_EQ(dot[1], 'V') << found.ff_name;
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

        // A row names the file that is still there; the exit status says so.
        EXPECT_EQ(ScreenOf(dir.path, [&] { ChangeFileName(infected.c_str()); }),
                  "  Not renamed\nError writing " + infected + "\n");
        EXPECT_EQ(RepairFailed, 1);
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

    std::string gone = dir.path + "/GONE.EXE";
    EXPECT_EQ(ScreenOf(dir.path, [&] { ChangeFileName(gone.c_str()); }),
              "  Not renamed\nError writing " + gone + "\n");
    EXPECT_FALSE(testfs::Exists(dir.path + "/GONE.VXE"));
    EXPECT_EQ(RepairFailed, 1);
}

}  // namespace
