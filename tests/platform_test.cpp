// The DOS services over a real host tree.
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/plaintext.h"
#include "platform/posix/host.h"
#include "support/fsutil.h"

namespace {

struct Platform : ::testing::Test {
    testfs::TempDir tmp;
    std::string root;  // the tree, as a DOS path
    void SetUp() override {
        host::reset_for_test();
        host::sys = host::real;
        root = tmp.path;
    }
    void TearDown() override {
        host::sys = host::real;
        host::reset_for_test();
    }
    std::string At(const std::string& rel) const { return tmp.path + "/" + rel; }
    void File(const std::string& rel, const std::string& text) { testfs::WriteText(At(rel), text); }
    void Dir(const std::string& rel) { testfs::MakeDirs(At(rel)); }
    // Names a search returns, in order.
    std::vector<std::string> Find(const std::string& mask, int16_t attrib) {
        std::vector<std::string> names;
        dos::ffblk f;
        for (int16_t r = dos::findfirst(mask.c_str(), &f, attrib); r == 0; r = dos::findnext(&f))
            names.push_back(f.ff_name);
        return names;
    }
    std::string ReadAll(const std::string& name) {
        int16_t h = dos::open(name.c_str(), 0x8021);
        if (h < 0) return "<cannot open>";
        char buf[256];
        int16_t n = dos::read(h, buf, sizeof buf);
        dos::close(h);
        return n < 0 ? "<read error>" : std::string(buf, size_t(n));
    }
};

TEST_F(Platform, WildcardsMatchNameAndExtensionApart) {
    for (const char* n : {"FOO", "FOO.EXE", "FOOD.EXE", "FO.EXE", "FOO.E", "A.B", "README.TXT"})
        File(n, n);
    struct Case {
        const char* mask;
        std::set<std::string> names;
    } cases[] = {
        {"*.*", {"FOO", "FOO.EXE", "FOOD.EXE", "FO.EXE", "FOO.E", "A.B", "README.TXT"}},
        {"*", {"FOO"}},
        {"*.EXE", {"FOO.EXE", "FOOD.EXE", "FO.EXE"}},
        {"FOO?.EXE", {"FOO.EXE", "FOOD.EXE"}},  // "?" matches one character or none at the end
        {"F?O.*", {"FOO", "FOO.EXE", "FOO.E"}},
        {"*.E??", {"FOO.EXE", "FOOD.EXE", "FO.EXE", "FOO.E"}},
        {"*.??E", {"FOO.EXE", "FOOD.EXE", "FO.EXE"}},  // all "?" but the last character
        {"F*XYZ.*", {"FOO", "FOO.EXE", "FOOD.EXE", "FO.EXE", "FOO.E"}},  // "*" ends its part
        {"foo.exe", {"FOO.EXE"}},
        {"?.?", {"A.B"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got = Find(root + "/" + c.mask, 0x27);
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.names) << c.mask;
    }
    EXPECT_TRUE(Find(root + "/*/FOO", 0x27).empty()) << "wildcards before the last component";
}

TEST_F(Platform, EveryHostNameGetsADistinctShortNameThatOpensIt) {
    // host name -> DOS name it must get (aliases are given in host-name order)
    std::map<std::string, std::string> want = {
        {"README.TXT", "README.TXT"},        {"readme.txt", "README~1.TXT"},
        {"Program Files", "PROGRA~2"},       {"PROGRA~1", "PROGRA~1"},
        {"archive.tar.gz", "ARCHIV~1.GZ"},   {".profile", "PROFIL~1"},
        {"a b", "AB~1"},                     {"\xc3\x84pfel.txt", "__PFEL~1.TXT"},
        {"Mixed.Exe", "MIXED.EXE"},          {"toolongname.exe", "TOOLON~1.EXE"},
        {"toolongname2.exe", "TOOLON~2.EXE"}, {"x+y.c", "X_Y~1.C"},
        {"TOOLON~1.EXE.bak", "TOOLON~1.BAK"}, {"ninechars.exe", "NINECH~1.EXE"},
        {"page.html", "PAGE~1.HTM"},          {" .txt", "_~1.TXT"},
        {"abc.", "ABC~1"},                    {"a.b.c", "AB~1.C"},
    };
    for (auto& w : want) File(w.first, w.first);
    std::vector<std::string> got = Find(root + "/*.*", 0x27);
    std::set<std::string> expected;
    for (auto& w : want) expected.insert(w.second);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
    EXPECT_EQ(got.size(), want.size()) << "no name twice";
    for (auto& w : want) EXPECT_EQ(ReadAll(root + "/" + w.second), w.first) << w.second;
    // Long names are taken too, in any letter case.
    EXPECT_EQ(ReadAll(root + "/program files"), "Program Files");
    EXPECT_EQ(ReadAll(root + "/ARCHIVE.TAR.GZ"), "archive.tar.gz");
}

// Only ".." goes up: a two-character name that begins with a dot, or is any
// other pair, is an entry like any other, in the middle of a path and at its end.
TEST_F(Platform, OnlyTwoDotsNameTheParent) {
    File("F.TXT", "top");
    for (const char* d : {".d", "..x", "DD"}) {
        Dir(d);
        File(std::string(d) + "/F.TXT", std::string("in ") + d);
        EXPECT_EQ(ReadAll(root + "/" + d + "/F.TXT"), std::string("in ") + d);
    }
    File(".e", "dot e");
    EXPECT_EQ(ReadAll(root + "/.e"), "dot e");
    EXPECT_EQ(ReadAll(root + "/DD/../F.TXT"), "top");
}

// A search of another directory between opens of names in one directory:
// each open still reaches the file in the directory its name says, the same
// name again or another beside it.
TEST_F(Platform, OpensAfterASearchElsewhereStayInTheirDirectory) {
    for (const char* d : {"ONE", "TWO"}) {
        Dir(d);
        for (const char* f : {"F.TXT", "G.TXT"}) File(std::string(d) + "/" + f, std::string(d) + "/" + f);
    }
    const std::vector<std::string> two = {"F.TXT", "G.TXT"};
    EXPECT_EQ(ReadAll(root + "/ONE/F.TXT"), "ONE/F.TXT");
    EXPECT_EQ(ReadAll(root + "/ONE/G.TXT"), "ONE/G.TXT");
    EXPECT_EQ(Find(root + "/TWO/*.*", 0x27), two);
    EXPECT_EQ(ReadAll(root + "/ONE/G.TXT"), "ONE/G.TXT");
    EXPECT_EQ(ReadAll(root + "/ONE/G.TXT"), "ONE/G.TXT");
    EXPECT_EQ(Find(root + "/TWO/*.*", 0x27), two);
    EXPECT_EQ(ReadAll(root + "/ONE/F.TXT"), "ONE/F.TXT");
    EXPECT_EQ(Find(root + "/TWO/*.*", 0x27), two);
    EXPECT_EQ(ReadAll(root + "/ONE/G.TXT"), "ONE/G.TXT");
    EXPECT_EQ(ReadAll(root + "/TWO/G.TXT"), "TWO/G.TXT");
}

// A found name ends in the record whatever the record held before, also a
// name of twelve characters, the most ff_name holds.
TEST_F(Platform, AFoundNameEndsWithinTheRecord) {
    File("ABCDEFGH.EXE", "full");
    File("A.B", "short");
    dos::ffblk f;
    memset(&f, 'X', sizeof f);
    ASSERT_EQ(dos::findfirst((root + "/*.*").c_str(), &f, 0x27), 0);
    EXPECT_STREQ(f.ff_name, "A.B");
    memset(f.ff_name, 'X', sizeof f.ff_name);
    ASSERT_EQ(dos::findnext(&f), 0);
    EXPECT_STREQ(f.ff_name, "ABCDEFGH.EXE");
}

// Entries come in the byte order of their host names, bytes above 127 after
// every ASCII one.
TEST_F(Platform, HostNamesAreListedInByteOrder) {
    for (const char* n : {"\xc3\xa9t\xc3\xa9.exe", "a.exe", "Z.EXE", "A.EXE"}) File(n, n);
    const std::vector<std::string> want = {"A.EXE", "Z.EXE", "A~1.EXE", "__T__~1.EXE"};
    EXPECT_EQ(Find(root + "/*.*", 0x27), want);
}

// Names alike in their first eight bytes, and a name that begins another,
// are listed in byte order too: their aliases are numbered in that order.
TEST_F(Platform, NamesAlikeInTheirFirstEightBytesAreListedInByteOrder) {
    for (const char* n : {"Longfile2", "Longfile10", "Longfile", "Longfile1"}) File(n, n);
    const std::vector<std::string> want = {"LONGFILE", "LONGFI~1", "LONGFI~2", "LONGFI~3"};
    EXPECT_EQ(Find(root + "/*.*", 0x27), want);
    EXPECT_EQ(ReadAll(root + "/LONGFI~1"), "Longfile1");
    EXPECT_EQ(ReadAll(root + "/LONGFI~2"), "Longfile10");
    EXPECT_EQ(ReadAll(root + "/LONGFI~3"), "Longfile2");
}

// A name that begins another past its eighth byte is listed before it,
// whatever name the listing holds after it. Three such pairs, so that at
// least two shorter names have others after them however the host lists.
TEST_F(Platform, ANameThatBeginsAnotherPastItsEighthByteIsListedFirst) {
    const char* pairs[][2] = {{"ABCDEFGHIJ", "ABCDEFGHIJ!"},
                              {"KLMNOPQRSTU", "KLMNOPQRSTU!"},
                              {"VWXYZABCDEFGH", "VWXYZABCDEFGH!"}};
    for (const auto& pair : pairs)
        for (const char* n : pair) File(n, n);
    for (const auto& pair : pairs) {
        std::string stem = std::string(pair[0], 6);
        EXPECT_EQ(ReadAll(root + "/" + stem + "~1"), pair[0]);
        EXPECT_EQ(ReadAll(root + "/" + stem + "~2"), pair[1]);
    }
}

// The numbers of one alias stem go on from where that stem left off, not
// from where another stem of the same listing did.
TEST_F(Platform, EachAliasStemIsNumberedOnItsOwn) {
    for (const char* n : {"Beta Long 2.txt", "Alpha Long 3.txt", "Alpha Long.dat", "Beta Long 1.txt",
                          "Alpha Long 1.txt", "Alpha Long 2.txt"})
        File(n, n);
    const std::vector<std::string> want = {"ALPHAL~1.TXT", "ALPHAL~2.TXT", "ALPHAL~3.TXT",
                                           "ALPHAL~1.DAT", "BETALO~1.TXT", "BETALO~2.TXT"};
    EXPECT_EQ(Find(root + "/*.*", 0x27), want);
    EXPECT_EQ(ReadAll(root + "/BETALO~2.TXT"), "Beta Long 2.txt");
}

// A file the run deleted that is then made again under its old name is
// found again, by every name.
TEST_F(Platform, AFileDeletedByTheRunAndMadeAgainIsFoundAgain) {
    File("A.EXE", "first");
    File("B.EXE", "b");
    File("Long Name.txt", "long");
    const std::vector<std::string> all = {"A.EXE", "B.EXE", "LONGNA~1.TXT"};
    EXPECT_EQ(Find(root + "/*.*", 0x27), all);
    ASSERT_EQ(dos::unlink((root + "/A.EXE").c_str()), 0);
    ASSERT_EQ(dos::unlink((root + "/LONGNA~1.TXT").c_str()), 0);
    File("A.EXE", "second");
    File("Long Name.txt", "long again");
    const std::vector<std::string> again = {"B.EXE", "A.EXE", "LONGNA~1.TXT"};  // newcomers after
    EXPECT_EQ(Find(root + "/*.*", 0x27), again);
    EXPECT_EQ(ReadAll(root + "/A.EXE"), "second");
    EXPECT_EQ(ReadAll(root + "/LONGNA~1.TXT"), "long again");
    EXPECT_EQ(ReadAll(root + "/long name.TXT"), "long again");
}

// While host names come first, a name a search returns that is also
// another entry's host name opens that other entry, as any lookup would.
TEST_F(Platform, UnderHostNamesFirstAFoundNameOpensTheHostFileOfThatName) {
    File("readme.txt", "lower");
    EXPECT_EQ(Find(root + "/*.*", 0x27), std::vector<std::string>{"README.TXT"});
    File("README.TXT", "upper");  // a newcomer: its own name is taken
    dos::hostnamesfirst(1);
    std::map<std::string, std::string> opened;
    dos::ffblk f;
    for (int16_t r = dos::findfirst((root + "/*.*").c_str(), &f, 0x27); r == 0; r = dos::findnext(&f))
        opened[f.ff_name] = ReadAll(root + "/" + f.ff_name);
    dos::hostnamesfirst(0);
    const std::map<std::string, std::string> want = {{"README.TXT", "upper"}, {"README~1.TXT", "upper"}};
    EXPECT_EQ(opened, want);
}

// The name a search returned means the entry the directory's listing gives
// it now: read again since (here, for a name not listed), it may be another.
TEST_F(Platform, AFoundNameMeansTheEntryTheListingGivesItNow) {
    File("Long Name.txt", "first");
    dos::ffblk f;
    ASSERT_EQ(dos::findfirst((root + "/*.*").c_str(), &f, 0x27), 0);
    EXPECT_STREQ(f.ff_name, "LONGNA~1.TXT");
    ASSERT_EQ(unlink(At("Long Name.txt").c_str()), 0);
    File("Long Names.txt", "other");
    EXPECT_EQ(ReadAll(root + "/NOPE.TXT"), "<cannot open>");  // reads the directory again
    EXPECT_EQ(ReadAll(root + "/LONGNA~1.TXT"), "other") << "the alias freed and given again";
}

// Just after a search returned a name, a name that begins as it does, or
// that it begins with, still means an entry of its own, or none.
TEST_F(Platform, ANameJustFoundOpensOnlyByAllOfIt) {
    File("AB.EXE", "ab");
    File("A", "a");
    File("AB.EXEC", "long");
    const std::pair<const char*, const char*> opens[] = {
        {"A", "a"}, {"AB.EX", "<cannot open>"}, {"AB.EXEC", "long"}, {"AB.EXE", "ab"}};
    dos::ffblk f;
    for (const auto& o : opens) {
        ASSERT_EQ(dos::findfirst((root + "/AB.E?E").c_str(), &f, 0x27), 0);
        ASSERT_STREQ(f.ff_name, "AB.EXE");
        EXPECT_EQ(ReadAll(root + "/" + o.first), o.second) << o.first;
    }
}

TEST_F(Platform, ManySimilarLongNamesTakeNumbersInOrderAndReuseAFreedOne) {
    // 120 names with one stem run through ~1..~9, ~10..~99 and ~100.
    char name[64];
    for (int i = 1; i <= 120; i++) {
        snprintf(name, sizeof name, "long file name number %05d.txt", i);
        File(name, name);
    }
    std::vector<std::string> got = Find(root + "/*.*", 0x27);
    ASSERT_EQ(got.size(), 120u);
    EXPECT_EQ(got[0], "LONGFI~1.TXT");
    EXPECT_EQ(got[8], "LONGFI~9.TXT");
    EXPECT_EQ(got[9], "LONGF~10.TXT");
    EXPECT_EQ(got[99], "LONG~100.TXT");
    EXPECT_EQ(ReadAll(root + "/LONG~120.TXT"), "long file name number 00120.txt");
    // A name that goes away frees its alias for the next new name.
    ASSERT_EQ(unlink(At("long file name number 00003.txt").c_str()), 0);
    File("long file name number 99999.txt", "new");
    got = Find(root + "/*.*", 0x27);
    ASSERT_EQ(got.size(), 120u);
    EXPECT_EQ(got.back(), "LONGFI~3.TXT");
    EXPECT_EQ(ReadAll(root + "/LONGFI~3.TXT"), "new");
}

TEST_F(Platform, FindsFollowDosAttributeRules) {
    File("A.EXE", "a");
    Dir("SUB");
    Dir("SUB/DEEP");
    File("SUB/B.EXE", "b");
    mkfifo(At("PIPE").c_str(), 0644);
    ASSERT_EQ(symlink("/etc/passwd", At("LINK.EXE").c_str()), 0);
    ASSERT_EQ(symlink("/etc", At("LINKDIR").c_str()), 0);
    dos::ffblk f;
    EXPECT_EQ(dos::findfirst(root.c_str(), &f, 0x27), -1) << "a directory is no file";
    EXPECT_EQ(Find(root + "/*.*", 0x27), (std::vector<std::string>{"A.EXE"}));
    EXPECT_EQ(Find(root + "/*.*", 0x12), (std::vector<std::string>{".", "..", "A.EXE", "SUB"}));
    EXPECT_EQ(Find(root + "/SUB/*.*", 0x12), (std::vector<std::string>{".", "..", "B.EXE", "DEEP"}));
    ASSERT_EQ(dos::findfirst((root + "/*.*").c_str(), &f, 0x12), 0);
    EXPECT_EQ(f.ff_attrib, dos::FA_DIREC);
    ASSERT_EQ(dos::findfirst((root + "/A.EXE").c_str(), &f, 0x27), 0);
    EXPECT_EQ(f.ff_attrib, dos::FA_ARCH);
    EXPECT_EQ(f.ff_fsize, 1);
    chmod(At("A.EXE").c_str(), 0444);
    ASSERT_EQ(dos::findfirst((root + "/A.EXE").c_str(), &f, 0x27), 0);
    EXPECT_EQ(f.ff_attrib, dos::FA_ARCH | dos::FA_RDONLY);
}

TEST_F(Platform, DriveRootsHaveNoDotEntriesAndUnmappedDrivesNothing) {
    File("A.TXT", "drive q");
    Dir("SUB");
    setenv("VIRAZAP_DRIVE_Q", tmp.path.c_str(), 1);
    unsetenv("VIRAZAP_DRIVE_R");
    EXPECT_EQ(Find("Q:\\*.*", 0x12), (std::vector<std::string>{"A.TXT", "SUB"}));
    // ".." at the root is the root: nothing above the mapped directory is reached.
    for (const char* mask : {"Q:\\..\\*.*", "Q:..\\..\\*.*", "Q:\\SUB\\..\\..\\*.*", "Q:/../*.*"})
        EXPECT_EQ(Find(mask, 0x12), (std::vector<std::string>{"A.TXT", "SUB"})) << mask;
    EXPECT_EQ(ReadAll("Q:\\..\\A.TXT"), "drive q");
    EXPECT_EQ(Find("Q:\\SUB\\..\\SUB\\*.*", 0x12), (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(Find("Q:*.*", 0x12), (std::vector<std::string>{"A.TXT", "SUB"}));
    EXPECT_EQ(Find("q:\\sub\\*.*", 0x12), (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(ReadAll("Q:\\A.TXT"), "drive q");
    EXPECT_EQ(ReadAll("Q:A.TXT"), "drive q");
    EXPECT_TRUE(Find("R:\\*.*", 0x12).empty());
    EXPECT_EQ(dos::open("R:\\A.TXT", 0x8021), -1);
    unsetenv("VIRAZAP_DRIVE_Q");
}

TEST_F(Platform, AFailedFindSaysWhy) {
    Dir("DIR");
    File("DIR/FILE.EXE", "x");
    struct Case {
        std::string mask;
        int16_t why;
    } cases[] = {
        {root + "/DIR/NOSUCH.EXE", dos::DOSERR_NOFILE},
        {root + "/DIR/*.COM", dos::DOSERR_NOMORE},
        {root + "/DIR/", dos::DOSERR_NOFILE},
        {root + "/NOSUCH/*.*", dos::DOSERR_NOPATH},
        {root + "/NOSUCH/", dos::DOSERR_NOPATH},
        {root + "/DIR/FILE.EXE/", dos::DOSERR_NOPATH},  // a file is no directory
        {root + "/DIR/FILE.EXE\\*.*", dos::DOSERR_NOPATH},
        {root + "/D*/FILE.EXE", dos::DOSERR_NOPATH},
        {"Q:\\*.*", dos::DOSERR_NOPATH},  // no drive Q:
    };
    for (const Case& c : cases) {
        dos::ffblk f;
        dos::_doserrno = 0;
        EXPECT_EQ(dos::findfirst(c.mask.c_str(), &f, 0x27), -1) << c.mask;
        EXPECT_EQ(dos::_doserrno, c.why) << c.mask;
    }
}

// Where the kernel's own file systems are mounted, finds leave the
// directory out, unless the search is already inside one.
TEST_F(Platform, KernelViewsAreLeftOutFromOutside) {
    struct statfs fs;
    if (statfs("/proc", &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC || statfs("/", &fs) != 0 ||
        fs.f_type == PROC_SUPER_MAGIC)
        GTEST_SKIP() << "no proc file system on /proc";
    std::vector<std::string> top = Find("\\*.*", 0x12);
    EXPECT_EQ(std::count(top.begin(), top.end(), "PROC"), 0);
    if (system("grep -q ' /dev [^ ]* .* - devtmpfs ' /proc/self/mountinfo") == 0) {
        EXPECT_EQ(std::count(top.begin(), top.end(), "DEV"), 0);
    }
    EXPECT_EQ(std::count(top.begin(), top.end(), "USR"), 1);
    std::vector<std::string> inside = Find("\\PROC\\*.*", 0x12);
    EXPECT_EQ(std::count(inside.begin(), inside.end(), "SYS"), 1) << "inside, walked as given";
}

// The same on a tree of our own: VIEW, DEVS, SHM and DISK are made to look
// like mount points (a device each), VIEW of sysfs, DEVS of devtmpfs and SHM
// of tmpfs (the two give the same f_type; the mount table tells them apart).
std::map<std::string, std::pair<dev_t, long>> fakeMounts;  // inode as text -> device, type
std::string fakeMountinfo;
int FakeMountStat(int dirfd, const char* name, struct stat* st, int flags) {
    int r = host::real.fstatat(dirfd, name, st, flags);
    if (r == 0 && fakeMounts.count(std::to_string(st->st_ino))) st->st_dev = fakeMounts[std::to_string(st->st_ino)].first;
    return r;
}
int FakeMountStatfs(int fd, struct statfs* fs) {
    struct stat st;
    int r = host::real.fstatfs(fd, fs);
    if (r == 0 && fstat(fd, &st) == 0 && fakeMounts.count(std::to_string(st.st_ino)))
        fs->f_type = fakeMounts[std::to_string(st.st_ino)].second;
    return r;
}
int FakeMountOpen(int dirfd, const char* name, int flags, mode_t mode) {
    if (strcmp(name, "/proc/self/mountinfo") == 0) name = fakeMountinfo.c_str();
    return host::real.openat(dirfd, name, flags, mode);
}

TEST_F(Platform, OnlyMountsWithNoStorageBehindThemAreLeftOut) {
    Dir("TOP/VIEW/SUB");
    Dir("TOP/DEVS");
    Dir("TOP/SHM");
    Dir("TOP/DISK");
    Dir("TOP/PLAIN");
    struct stat st;
    ASSERT_EQ(stat(At("TOP").c_str(), &st), 0);
    const struct {
        const char* dir;
        long type;
    } mounts[] = {{"VIEW", SYSFS_MAGIC}, {"DEVS", TMPFS_MAGIC}, {"SHM", TMPFS_MAGIC}, {"DISK", EXT4_SUPER_MAGIC}};
    dev_t dev = st.st_dev;
    fakeMounts.clear();
    for (const auto& m : mounts) {
        struct stat at;
        ASSERT_EQ(stat(At(std::string("TOP/") + m.dir).c_str(), &at), 0);
        fakeMounts[std::to_string(at.st_ino)] = {++dev, m.type};
    }
    auto majmin = [](dev_t d) { return std::to_string(major(d)) + ":" + std::to_string(minor(d)); };
    fakeMountinfo = At("mountinfo");
    File("mountinfo", "20 1 " + majmin(st.st_dev + 2) + " / /x/DEVS rw shared:2 - devtmpfs udev rw\n" +
                          "21 1 " + majmin(st.st_dev + 3) + " / /x/SHM rw - tmpfs tmpfs rw\n");
    host::sys.fstatat = FakeMountStat;
    host::sys.fstatfs = FakeMountStatfs;
    host::sys.openat = FakeMountOpen;
    EXPECT_EQ(Find(root + "/TOP/*.*", 0x12), (std::vector<std::string>{".", "..", "DISK", "PLAIN", "SHM"}));
    EXPECT_EQ(Find(root + "/TOP/VIEW/*.*", 0x12), (std::vector<std::string>{".", "..", "SUB"}));
}

// Whether the directory searched is itself on such a file system is asked
// anew for each directory: VIEW (sysfs) shows the sysfs mount INNER below
// it, DISK (a disk) leaves its sysfs mount out, in whichever order.
TEST_F(Platform, EachDirectoryIsAskedWhereItStands) {
    Dir("TOP/VIEW/INNER");
    Dir("TOP/DISK/VIEW2");
    struct stat st;
    ASSERT_EQ(stat(At("TOP").c_str(), &st), 0);
    dev_t dev = st.st_dev;
    fakeMounts.clear();
    const struct {
        const char* dir;
        long type;
    } mounts[] = {{"TOP/VIEW", SYSFS_MAGIC}, {"TOP/VIEW/INNER", SYSFS_MAGIC},
                  {"TOP/DISK", EXT4_SUPER_MAGIC}, {"TOP/DISK/VIEW2", SYSFS_MAGIC}};
    for (const auto& m : mounts) {
        struct stat at;
        ASSERT_EQ(stat(At(m.dir).c_str(), &at), 0);
        fakeMounts[std::to_string(at.st_ino)] = {++dev, m.type};
    }
    fakeMountinfo = At("mountinfo");
    File("mountinfo", "");
    host::sys.fstatat = FakeMountStat;
    host::sys.fstatfs = FakeMountStatfs;
    host::sys.openat = FakeMountOpen;
    const std::vector<std::string> inView = {".", "..", "INNER"}, inDisk = {".", ".."};
    EXPECT_EQ(Find(root + "/TOP/VIEW/*.*", 0x12), inView);
    EXPECT_EQ(Find(root + "/TOP/DISK/*.*", 0x12), inDisk);
    EXPECT_EQ(Find(root + "/TOP/VIEW/*.*", 0x12), inView);
}

TEST_F(Platform, NestedSearchesKeepTheirPlaceAndMissLaterNames) {
    for (const char* n : {"A.EXE", "B.EXE", "C.EXE"}) File(n, n);
    Dir("SUB");
    File("SUB/X.EXE", "x");
    dos::ffblk outer, inner;
    ASSERT_EQ(dos::findfirst((root + "/*.EXE").c_str(), &outer, 0x27), 0);
    EXPECT_STREQ(outer.ff_name, "A.EXE");
    // A rename during the search: the new name is not met again.
    ASSERT_EQ(dos::rename((root + "/B.EXE").c_str(), (root + "/B.VXE").c_str()), 0);
    ASSERT_EQ(dos::rename((root + "/A.EXE").c_str(), (root + "/Z.EXE").c_str()), 0);
    ASSERT_EQ(dos::findfirst((root + "/SUB/*.EXE").c_str(), &inner, 0x27), 0);
    EXPECT_STREQ(inner.ff_name, "X.EXE");
    EXPECT_EQ(dos::findnext(&inner), -1);
    ASSERT_EQ(dos::findnext(&outer), 0);
    EXPECT_STREQ(outer.ff_name, "C.EXE");
    EXPECT_EQ(dos::findnext(&outer), -1);
    EXPECT_EQ(ReadAll(root + "/Z.EXE"), "A.EXE");
}

// Listings of the directories counted: each one opens "." in the directory.
static int listings = 0;
static std::set<ino_t> counted;
static int CountedListingOpenat(int dirfd, const char* name, int flags, mode_t mode) {
    struct stat st;
    if (strcmp(name, ".") == 0 && fstat(dirfd, &st) == 0 && counted.count(st.st_ino)) listings++;
    return host::real.openat(dirfd, name, flags, mode);
}

// The walk searches each directory for files, then at once for its
// subdirectories: the second search takes the first one's listing. Once
// the run has written, or after any other search, a search reads the
// directory again and sees what was made there meanwhile (NEW, made after
// the first search).
TEST_F(Platform, ASearchForDirectoriesTakesTheListingOfTheSearchForFilesJustMade) {
    enum Step { FilesA, FilesB, DirsA, MakeNew, RunWrites };
    const struct {
        const char* what;
        std::vector<Step> steps;
        int listings;   // of A and B in all
        bool new_seen;  // by the last search
    } cases[] = {
        {"the walk's two passes", {FilesA, MakeNew, DirsA}, 1, false},
        {"the run wrote between them", {FilesA, MakeNew, RunWrites, DirsA}, 2, true},
        {"another directory listed between them", {FilesA, FilesB, MakeNew, DirsA}, 3, true},
        {"a search for directories again", {DirsA, MakeNew, DirsA}, 2, true},
        {"the listing taken once only", {FilesA, DirsA, MakeNew, DirsA}, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testfs::TempDir t;
        testfs::MakeDirs(t.path + "/A/OLD");
        testfs::MakeDirs(t.path + "/B");
        testfs::WriteText(t.path + "/A/F.EXE", "f");
        testfs::WriteText(t.path + "/B/G.EXE", "g");
        host::reset_for_test();
        host::sys.openat = CountedListingOpenat;
        listings = 0;
        counted.clear();
        for (const char* d : {"/A", "/B"}) {
            struct stat st;
            ASSERT_EQ(stat((t.path + d).c_str(), &st), 0);
            counted.insert(st.st_ino);
        }
        std::vector<std::string> last;
        for (Step step : c.steps) {
            if (step == FilesA) last = Find(t.path + "/A/*.*", 0x27);
            if (step == FilesB) last = Find(t.path + "/B/*.*", 0x27);
            if (step == DirsA) last = Find(t.path + "/A/*.*", 0x16);
            if (step == MakeNew) testfs::MakeDirs(t.path + "/A/NEW");
            if (step == RunWrites) {
                ASSERT_GE(dos::_chmod((t.path + "/A/F.EXE").c_str(), 1, 0), 0);
            }
        }
        host::sys = host::real;
        EXPECT_EQ(listings, c.listings);
        EXPECT_EQ(std::count(last.begin(), last.end(), "NEW") == 1, c.new_seen);
        EXPECT_EQ(std::count(last.begin(), last.end(), "OLD"), 1);
    }
}

// A host that hands out its listing a few entries at a time.
static ssize_t ShortGetdents(int fd, void* buf, size_t len) {
    return host::real.getdents(fd, buf, std::min(len, size_t(100)));
}

// A host that marks the entry GONE.EXE deleted (inode 0) in its listing,
// as some file systems leave a removed name behind.
static ssize_t DeletedEntryGetdents(int fd, void* buf, size_t len) {
    ssize_t got = host::real.getdents(fd, buf, len);
    for (ssize_t at = 0; at < got;) {
        struct dirent64* de = reinterpret_cast<struct dirent64*>(static_cast<char*>(buf) + at);
        if (strcmp(de->d_name, "GONE.EXE") == 0) de->d_ino = 0;
        at += de->d_reclen;
    }
    return got;
}

TEST_F(Platform, AnEntryTheListingMarksDeletedIsLeftOut) {
    for (const char* n : {"A.EXE", "GONE.EXE", "Z.EXE"}) File(n, n);
    host::sys.getdents = DeletedEntryGetdents;
    EXPECT_EQ(Find(root + "/*.*", 0x27), (std::vector<std::string>{"A.EXE", "Z.EXE"}));
}

// A host whose directory was removed after it was opened: its listing
// fails with ENOENT.
static ssize_t RemovedDirectoryGetdents(int, void*, size_t) {
    errno = ENOENT;
    return -1;
}

TEST_F(Platform, ADirectoryRemovedWhileOpenListsNothingWithoutAnError) {
    File("A.EXE", "a");
    EXPECT_EQ(Find(root + "/*.*", 0x27), std::vector<std::string>{"A.EXE"});
    host::sys.getdents = RemovedDirectoryGetdents;
    dos::ffblk f;
    EXPECT_EQ(dos::findfirst((root + "/*.*").c_str(), &f, 0x27), -1);
    EXPECT_EQ(dos::_doserrno, dos::DOSERR_NOMORE) << "an empty directory, not one that cannot be read";
}

TEST_F(Platform, AListingReadInManyPiecesIsWhole) {
    std::set<std::string> want;
    for (int i = 0; i < 200; i++) {
        std::string name = "F" + std::to_string(1000 + i) + ".EXE";
        File(name, name);
        want.insert(name);
    }
    host::sys.getdents = ShortGetdents;
    std::vector<std::string> got = Find(root + "/*.*", 0x27);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << "in the host names' byte order";
}

// Many entries of one directory go away: each one left is still found by
// its DOS name, its host name and its long name in another letter case,
// and a newcomer takes a freed alias.
TEST_F(Platform, EntriesLeftAfterManyVanishAreFoundByEveryName) {
    std::vector<std::string> hosts;
    for (int i = 0; i < 300; i++) {
        hosts.push_back(i % 2 ? "Long Name " + std::to_string(1000 + i) + ".txt" : "S" + std::to_string(1000 + i) + ".TXT");
        File(hosts.back(), hosts.back());
    }
    std::vector<std::string> dos_names = Find(root + "/*.*", 0x27);
    ASSERT_EQ(dos_names.size(), hosts.size());
    // Sorted by host name: "Long Name 1001.txt" ... before "S1000.TXT" ...
    std::vector<std::string> sorted = hosts;
    std::sort(sorted.begin(), sorted.end());
    std::map<std::string, std::string> dos_of;
    for (size_t i = 0; i < sorted.size(); i++) dos_of[sorted[i]] = dos_names[i];
    for (size_t i = 0; i < sorted.size(); i += 3) ASSERT_EQ(unlink(At(sorted[i]).c_str()), 0);
    std::vector<std::string> left = Find(root + "/*.*", 0x27);
    EXPECT_EQ(left.size(), sorted.size() - (sorted.size() + 2) / 3);
    for (size_t i = 0; i < sorted.size(); i++) {
        SCOPED_TRACE(sorted[i]);
        std::string want = i % 3 ? sorted[i] : "<cannot open>";
        EXPECT_EQ(ReadAll(root + "/" + dos_of[sorted[i]]), want);
        EXPECT_EQ(ReadAll(root + "/" + sorted[i]), want);
        std::string upper = sorted[i];
        for (char& ch : upper) ch = char(toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(ReadAll(root + "/" + upper), want);
    }
    File("Long Name 9999.txt", "new");
    std::vector<std::string> now = Find(root + "/*.*", 0x27);
    EXPECT_EQ(now.back(), dos_of[sorted[0]]) << "the first alias freed";
    EXPECT_EQ(ReadAll(root + "/" + now.back()), "new");
}

TEST_F(Platform, ReadOnlyFilesRefuseWritesAndDeletesEvenForRoot) {
    File("RO.EXE", "keep");
    chmod(At("RO.EXE").c_str(), 0444);
    EXPECT_EQ(dos::open((root + "/RO.EXE").c_str(), 0x8004), -1);
    EXPECT_EQ(dos::unlink((root + "/RO.EXE").c_str()), -1);
    EXPECT_TRUE(testfs::Exists(At("RO.EXE")));
    EXPECT_EQ(dos::_chmod((root + "/RO.EXE").c_str(), 0, 0), dos::FA_ARCH | dos::FA_RDONLY);
    // Archive only: the owner may write again; nothing else changes.
    EXPECT_EQ(dos::_chmod((root + "/RO.EXE").c_str(), 1, 0x20), dos::FA_ARCH);
    struct stat st;
    stat(At("RO.EXE").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    int16_t h = dos::open((root + "/RO.EXE").c_str(), 0x8004);
    EXPECT_GE(h, 0);
    dos::close(h);
    EXPECT_EQ(dos::unlink((root + "/RO.EXE").c_str()), 0);
    EXPECT_FALSE(testfs::Exists(At("RO.EXE")));
}

TEST_F(Platform, RenameNeverReplacesAndKeepsTheNameAsPassed) {
    File("SETUP.EXE", "infected");
    File("setup.vxe", "users own");
    EXPECT_NE(dos::rename((root + "/SETUP.EXE").c_str(), (root + "/SETUP.VXE").c_str()), 0)
        << "a name DOS sees as taken, in another letter case";
    File("OTHER", "other");
    EXPECT_NE(dos::rename((root + "/SETUP.EXE").c_str(), (root + "/other").c_str()), 0);
    EXPECT_EQ(testfs::ReadFile(At("setup.vxe")).size(), 9u);
    EXPECT_EQ(dos::rename((root + "/SETUP.EXE").c_str(), (root + "/SETUP.vir").c_str()), 0);
    EXPECT_TRUE(testfs::Exists(At("SETUP.vir")));
    EXPECT_FALSE(testfs::Exists(At("SETUP.EXE")));
    EXPECT_EQ(ReadAll(root + "/SETUP.VIR"), "infected");
}

static int RenameUnsupported(int, const char*, int, const char*, unsigned) {
    errno = EINVAL;
    return -1;
}

TEST_F(Platform, RenameFallsBackToLinkWhereNoReplaceIsMissing) {
    host::sys.renameat2 = RenameUnsupported;
    File("A.EXE", "a");
    File("B.EXE", "b");
    EXPECT_NE(dos::rename((root + "/A.EXE").c_str(), (root + "/B.EXE").c_str()), 0);
    EXPECT_EQ(ReadAll(root + "/B.EXE"), "b");
    EXPECT_EQ(dos::rename((root + "/A.EXE").c_str(), (root + "/A.VXE").c_str()), 0);
    EXPECT_FALSE(testfs::Exists(At("A.EXE")));
    EXPECT_EQ(ReadAll(root + "/A.VXE"), "a");
}

TEST_F(Platform, NoRoutineGoesThroughALinkBelowThePathGiven) {
    testfs::TempDir outside;
    testfs::WriteText(outside.path + "/T.EXE", "outside");
    Dir("SUB");
    File("SUB/T.EXE", "inside");
    ASSERT_EQ(symlink(outside.path.c_str(), At("LINKDIR").c_str()), 0);
    ASSERT_EQ(symlink((outside.path + "/T.EXE").c_str(), At("LINK.EXE").c_str()), 0);
    // The first search fixes the path given on the command line.
    EXPECT_EQ(Find(root + "/*.*", 0x12), (std::vector<std::string>{".", "..", "SUB"}));
    EXPECT_EQ(dos::open((root + "/LINK.EXE").c_str(), 0x8021), -1);
    EXPECT_EQ(dos::open((root + "/LINKDIR/T.EXE").c_str(), 0x8004), -1);
    EXPECT_EQ(dos::_chmod((root + "/LINK.EXE").c_str(), 1, 0x20), -1);
    // A directory swapped for a link after it was listed is not followed.
    EXPECT_EQ(ReadAll(root + "/SUB/T.EXE"), "inside");
    host::reset_for_test();
    Find(root + "/*.*", 0x12);
    rename(At("SUB").c_str(), At("OLD").c_str());
    symlink(outside.path.c_str(), At("SUB").c_str());
    EXPECT_EQ(dos::open((root + "/SUB/T.EXE").c_str(), 0x8004), -1);
    EXPECT_EQ(testfs::ReadFile(outside.path + "/T.EXE").size(), 7u);
}

TEST_F(Platform, LinksInThePathGivenAreFollowed) {
    testfs::TempDir elsewhere;
    testfs::WriteText(elsewhere.path + "/T.EXE", "there");
    ASSERT_EQ(symlink(elsewhere.path.c_str(), At("CDROM").c_str()), 0);
    EXPECT_EQ(Find(root + "/CDROM/*.*", 0x27), (std::vector<std::string>{"T.EXE"}));
    EXPECT_EQ(ReadAll(root + "/CDROM/T.EXE"), "there");
}

TEST_F(Platform, FilesReadAndWriteAt32BitPositions) {
    File("F.BIN", "0123456789");
    int16_t h = dos::open((root + "/F.BIN").c_str(), 0x8004);
    ASSERT_GE(h, 0);
    char buf[16];
    EXPECT_EQ(dos::lseek(h, 6, 0), 6);
    EXPECT_EQ(dos::read(h, buf, 10), 4);
    EXPECT_EQ(dos::tell(h), 10);
    EXPECT_EQ(dos::read(h, buf, 10), 0);
    EXPECT_EQ(dos::lseek(h, int32_t(0x90000000u), 0), int32_t(0x90000000u)) << "unsigned offsets";
    EXPECT_EQ(dos::read(h, buf, 4), 0);
    EXPECT_EQ(dos::lseek(h, 0, 2), 10);
    EXPECT_EQ(dos::lseek(h, 2, 0), 2);
    EXPECT_EQ(dos::write(h, "", 0), 0);
    EXPECT_EQ(testfs::ReadFile(At("F.BIN")).size(), 10u) << "a write of 0 bytes keeps the length";
    // Reads through the handle see its own writes.
    EXPECT_EQ(dos::read(h, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_EQ(dos::lseek(h, 3, 0), 3);
    EXPECT_EQ(dos::write(h, "XY", 2), 2);
    EXPECT_EQ(dos::lseek(h, 0, 0), 0);
    EXPECT_EQ(dos::read(h, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), "012XY56789");
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(dos::close(h), -1);
    EXPECT_EQ(dos::read(h, buf, 1), -1);
    EXPECT_EQ(dos::open((root + "/NONE.BIN").c_str(), 0x8021), -1) << "open never creates";
    EXPECT_EQ(dos::open(root.c_str(), 0x8021), -1) << "a directory is no file";
}

// Seeks from the start, the current position and the end: a position that
// would fall before the start or past 32 bits is refused and leaves the
// position as it was, as is a way of seeking DOS does not know.
TEST_F(Platform, SeeksKeepThePositionWithin32Bits) {
    File("F.BIN", "0123456789");
    int16_t h = dos::open((root + "/F.BIN").c_str(), 0x8021);
    ASSERT_GE(h, 0);
    const int32_t LAST = int32_t(0xFFFFFFFFu);  // the last position, -1 as a long
    struct Case {
        int32_t from;  // the position before
        int32_t offset;
        int16_t whence;
        int32_t result;
        int32_t after;  // the position after
    } cases[] = {
        {0, 4, 0, 4, 4},
        {4, -1, 0, LAST, LAST},  // from the start an offset is unsigned
        {4, 3, 1, 7, 7},
        {7, -7, 1, 0, 0},
        {7, -8, 1, -1, 7},
        {int32_t(0xFFFFFFF0u), 15, 1, LAST, LAST},
        {int32_t(0xFFFFFFF0u), 16, 1, -1, int32_t(0xFFFFFFF0u)},
        {5, 0, 2, 10, 10},
        {5, -3, 2, 7, 7},
        {5, -11, 2, -1, 5},
        {5, 5, 2, 15, 15},
        {3, 0, 3, -1, 3},
        {3, 0, -1, -1, 3},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(dos::lseek(h, c.from, 0), c.from);
        EXPECT_EQ(dos::lseek(h, c.offset, c.whence), c.result) << c.from << " " << c.offset << " " << c.whence;
        EXPECT_EQ(dos::tell(h), c.after) << c.from << " " << c.offset << " " << c.whence;
    }
    dos::close(h);
}

static int fail_after = 0;
static ssize_t FailingPread(int fd, void* buf, size_t count, off_t offset) {
    if (fail_after-- <= 0) {
        errno = EIO;
        return -1;
    }
    return pread(fd, buf, count, offset);
}
static ssize_t FullDiskPwrite(int, const void*, size_t, off_t) {
    errno = ENOSPC;
    return -1;
}

TEST_F(Platform, HandlesOutsideTheTableAreRefused) {
    File("F.BIN", "0123456789");
    int16_t open = dos::open((root + "/F.BIN").c_str(), 0x8021);
    ASSERT_GE(open, 0);
    char buf[4];
    // The standard devices, the first number past the last handle, and beyond.
    for (int16_t h : {int16_t(-1), int16_t(0), int16_t(4), int16_t(5 + 32), int16_t(5 + 33), int16_t(1000),
                      int16_t(32767), int16_t(-32768)}) {
        EXPECT_EQ(dos::read(h, buf, sizeof buf), -1) << h;
        EXPECT_EQ(dos::write(h, "x", 1), -1) << h;
        EXPECT_EQ(dos::lseek(h, 0, 0), -1) << h;
        EXPECT_EQ(dos::tell(h), -1) << h;
        EXPECT_EQ(dos::close(h), -1) << h;
    }
    EXPECT_EQ(dos::read(open, buf, sizeof buf), 4) << "the open handle is untouched";
    EXPECT_EQ(dos::close(open), 0);
}

TEST_F(Platform, HostFailuresComeBackAsDosFailures) {
    File("F.BIN", std::string(5000, 'x'));
    int16_t h = dos::open((root + "/F.BIN").c_str(), 0x8004);
    ASSERT_GE(h, 0);
    char buf[2500];
    host::sys.pread = FailingPread;
    fail_after = 0;
    EXPECT_EQ(dos::read(h, buf, 64), -1);
    EXPECT_EQ(dos::read(h, buf, 2500), -1);
    host::sys.pread = host::real.pread;
    host::sys.pwrite = FullDiskPwrite;
    EXPECT_EQ(dos::write(h, "abc", 3), -1);
    host::sys.pwrite = host::real.pwrite;
    EXPECT_EQ(dos::read(h, buf, 64), 64) << "the handle works again";
    dos::close(h);
}

static ssize_t ScribblingFailingPread(int, void* buf, size_t count, off_t) {
    memset(buf, 'X', count);
    errno = EIO;
    return -1;
}

// A read that failed leaves nothing half-read for a later open to be given.
TEST_F(Platform, AFailedReadOfTheFirstBlockIsNotRemembered) {
    std::string bytes(5000, 'a');
    File("F.BIN", bytes);
    const std::string name = root + "/F.BIN";
    char buf[3000];
    int16_t h = dos::open(name.c_str(), 0x8021);
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos::read(h, buf, sizeof buf), int16_t(sizeof buf));  // straight from the host, and remembered
    host::sys.pread = ScribblingFailingPread;
    dos::lseek(h, 0, 0);
    EXPECT_EQ(dos::read(h, buf, 64), -1);  // the whole block is asked for, and fails
    host::sys.pread = host::real.pread;
    dos::close(h);
    h = dos::open(name.c_str(), 0x8021);
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos::read(h, buf, sizeof buf), int16_t(sizeof buf));
    EXPECT_EQ(std::string(buf, sizeof buf), bytes.substr(0, sizeof buf));
    dos::close(h);
}

TEST_F(Platform, PathsSplitIntoComponentsAsDosReadsThem) {
    using plat::Base;
    struct Case {
        const char* path;
        Base base;
        char drive;
        std::vector<std::string> parts;
        bool trailing;
    } cases[] = {
        {"", Base::Cwd, 0, {}, false},
        {"A", Base::Cwd, 0, {"A"}, false},
        {"A\\B/C.EXE", Base::Cwd, 0, {"A", "B", "C.EXE"}, false},
        {"A\\\\B\\.\\C\\", Base::Cwd, 0, {"A", "B", "C"}, true},  // empty and "." parts dropped
        {".\\..\\X", Base::Cwd, 0, {"..", "X"}, false},
        {"\\", Base::HostRoot, 0, {}, true},
        {"/long name with spaces/", Base::HostRoot, 0, {"long name with spaces"}, true},
        {"c:", Base::Drive, 'C', {}, false},
        {"c:NAME", Base::Drive, 'C', {"NAME"}, false},
        {"D:\\", Base::Drive, 'D', {}, true},
        {"D:\\X\\.", Base::Drive, 'D', {"X"}, false},
        {"D:\\X\\./", Base::Drive, 'D', {"X"}, true},
    };
    for (const Case& c : cases) {
        for (int again = 0; again < 2; again++) {  // a fresh parse, then one into kept room
            const plat::DosPath p = again ? plat::ParseOpenedName(c.path) : plat::ParsePath(c.path);
            EXPECT_EQ(int(p.base), int(c.base)) << c.path;
            EXPECT_EQ(p.drive, c.drive) << c.path;
            EXPECT_EQ(p.parts, c.parts) << c.path;
            EXPECT_EQ(p.trailing, c.trailing) << c.path;
        }
    }
    // Names opened one after another, most in the directory of the one
    // before: each parses as on its own.
    const std::string longer = "C\\D\\" + std::string(120, 'L');  // too long to be kept
    const std::string opened[] = {
        "D\\F.EXE", "D\\G.EXE", "D\\A long name of a host file.txt", "D\\H", "D\\", "D\\.", "D\\..",
        "D\\E\\F", "D\\E\\", "D\\G", "C:\\X\\.\\Y", "C:\\X\\.\\Z", "C:\\X\\Z\\W", "C:Z", "C:W", "\\F",
        "\\:", "/T/U", "/T/V/", "/T/V", "/T/W/X", "A.B", "A\\\\B", "A\\\\C", "A\\\\",
        "Q\\", "Q\\R", "P\\.", "P\\S",  // the directory named alone, then a name in it
        "A\\B\\F", longer, "A\\B\\G", "C\\D\\E", longer, longer + "\\X", "C\\D\\F",
    };
    for (int round = 0; round < 2; round++) {
        for (const std::string& opened_name : opened) {
            const char* name = opened_name.c_str();
            const plat::DosPath want = plat::ParsePath(name);
            const plat::DosPath& got = plat::ParseOpenedName(name);
            EXPECT_EQ(int(got.base), int(want.base)) << name;
            EXPECT_EQ(got.drive, want.drive) << name;
            EXPECT_EQ(got.parts, want.parts) << name;
            EXPECT_EQ(got.trailing, want.trailing) << name;
        }
    }
}

TEST_F(Platform, UpperCasingChangesOnlyTheLettersAToZ) {
    std::string all;
    for (int c = 1; c < 256; c++) all += char(c);
    std::string want = all;
    for (char& c : want)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    EXPECT_EQ(dos::strupr(&all[0]), &all[0]);
    EXPECT_EQ(all, want) << "bytes of other code pages stay as they are";
}

// Names are upper-cased a word at a time: every byte at every place in a
// word, and the bytes after the last whole word.
TEST_F(Platform, UpperCasingTreatsEveryPlaceInAWordAlike) {
    for (size_t len = 1; len <= 17; len++)
        for (size_t at = 0; at < len; at++)
            for (int c = 1; c < 256; c++) {
                std::string name(len, 'm');
                name[at] = char(c);
                std::string want(len, 'M');
                want[at] = c >= 'a' && c <= 'z' ? char(c - 32) : char(c);
                dos::strupr(&name[0]);
                ASSERT_EQ(name, want) << "byte " << c << " at " << at << " of " << len;
            }
}

TEST_F(Platform, ADriveSubstitutedAnewOpensWhatItStandsForNow) {
    Dir("A");
    Dir("B");
    File("A/F.TXT", "first");
    File("B/F.TXT", "second");
    char first = dos::subst((root + "/A").c_str());
    ASSERT_NE(first, 0);
    const std::string name = std::string(1, first) + ":\\F.TXT";
    EXPECT_EQ(ReadAll(name), "first");
    dos::unsubst(first);
    EXPECT_EQ(ReadAll(name), "<cannot open>") << "a drive given back names nothing";
    char second = dos::subst((root + "/B").c_str());
    ASSERT_EQ(second, first) << "the letter is free again";
    EXPECT_EQ(ReadAll(name), "second");
    dos::unsubst(second);
}

static int fstats = 0;
static int CountedFstat(int fd, struct stat* st) {
    fstats++;
    return host::real.fstat(fd, st);
}

static int FailingFstat(int, struct stat*) {
    errno = EIO;
    return -1;
}

// A seek from the end of a file whose length the host cannot give fails,
// and the position stays; the next seek asks again.
TEST_F(Platform, ASeekFromTheEndFailsWithTheHostsLength) {
    File("F.BIN", std::string(5000, 'x'));
    int16_t h = dos::open((root + "/F.BIN").c_str(), 0x8021);
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos::lseek(h, 7, 0), 7);
    host::sys.fstat = FailingFstat;
    for (int32_t offset : {0, 5, -5}) {
        EXPECT_EQ(dos::lseek(h, offset, 2), -1) << offset;
        EXPECT_EQ(dos::tell(h), 7) << offset;
    }
    host::sys.fstat = host::real.fstat;
    EXPECT_EQ(dos::lseek(h, -1, 2), 4999);
    dos::close(h);
}

// The walk opens a file twice (classifying, then scanning) and each open
// asks its length: the host is asked once, and again once the run wrote.
TEST_F(Platform, AFilesLengthIsAskedOnceUntilTheRunWrites) {
    File("F.BIN", std::string(5000, 'x'));
    const std::string name = root + "/F.BIN";
    host::sys.fstat = CountedFstat;
    fstats = 0;
    for (int open = 0; open < 3; open++) {
        int16_t h = dos::open(name.c_str(), 0x8021);
        ASSERT_GE(h, 0);
        EXPECT_EQ(dos::lseek(h, 0, 2), 5000);
        dos::close(h);
    }
    EXPECT_EQ(fstats, 1);
    int16_t w = dos::open(name.c_str(), 0x8002);
    ASSERT_GE(w, 0);
    EXPECT_EQ(dos::lseek(w, 0, 2), 5000);
    EXPECT_EQ(dos::write(w, "tail", 4), 4);
    dos::close(w);
    int16_t h = dos::open(name.c_str(), 0x8021);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos::lseek(h, 0, 2), 5004) << "the length after the run's own write";
    dos::close(h);
}

static int hostOpens = 0, hostCloses = 0;
static int CountedOpenat(int dirfd, const char* name, int flags, mode_t mode) {
    hostOpens++;
    return host::real.openat(dirfd, name, flags, mode);
}
static int CountedClose(int fd) {
    hostCloses++;
    return host::real.close(fd);
}

// A file closed is held open for its next open, but only the last one
// closed: two files open at once and closed in turn leave one descriptor,
// and the first is opened anew.
TEST_F(Platform, OnlyTheFileClosedLastIsHeldOpen) {
    File("A.EXE", "a");
    File("B.EXE", "b");
    const std::string a = root + "/A.EXE", b = root + "/B.EXE";
    ASSERT_EQ(ReadAll(a), "a");  // the listing is made before counting
    host::sys.openat = CountedOpenat;
    host::sys.close = CountedClose;
    hostOpens = hostCloses = 0;
    int16_t ha = dos::open(a.c_str(), 0x8021), hb = dos::open(b.c_str(), 0x8021);
    ASSERT_GE(ha, 0);
    ASSERT_GE(hb, 0);
    dos::close(ha);
    dos::close(hb);
    EXPECT_EQ(hostOpens, 1) << "A.EXE was held from its read above";
    EXPECT_EQ(hostCloses, 1) << "A.EXE is let go once B.EXE is held";
    EXPECT_EQ(ReadAll(b), "b");
    EXPECT_EQ(hostOpens, 1) << "B.EXE is held";
    EXPECT_EQ(ReadAll(a), "a");
    EXPECT_EQ(hostOpens, 2);
    EXPECT_EQ(hostCloses, 2);
}

// Reads of every kind, through a file's first open and through the opens
// after it, which start from what the first one read.
TEST_F(Platform, ReadsGiveTheFilesBytesOnEveryOpen) {
    struct Case {
        uint16_t at;
        uint16_t count;
    } cases[] = {
        {0, 3000},     // a large one, straight from the host: memory holds less than a block
        {0, 64},       // a header, within the first block
        {4090, 10},    // across the end of the first block
        {4096, 8},     // the second block
        {2000, 2048},  // the largest read the block serves
        {0, 4096},     // the whole block
        {1, 4096},     // one past it
        {4990, 20},    // past the end of the file
        {5000, 4},     // at its end
        {60000, 4},    // far beyond it
        {0, 0},
    };
    for (size_t length : {size_t(5000), size_t(4096), size_t(100), size_t(0)}) {
        std::string bytes;
        for (size_t i = 0; i < length; i++) bytes += char('A' + i * 7 % 53);
        const std::string name = "F" + std::to_string(length) + ".BIN";
        File(name, bytes);
        auto read = [&](int16_t h, const Case& c, int open) {
            std::string want = c.at < length ? bytes.substr(c.at, c.count) : "";
            std::string got(c.count, '\0');
            ASSERT_EQ(dos::lseek(h, c.at, 0), c.at);
            ASSERT_EQ(dos::read(h, &got[0], c.count), int16_t(want.size()))
                << name << " open " << open << " at " << c.at << " count " << c.count;
            got.resize(want.size());
            EXPECT_EQ(got, want) << name << " open " << open << " at " << c.at;
            EXPECT_EQ(dos::tell(h), int32_t(c.at + want.size()));
        };
        // Each read on an open of its own, then all on one, in the order
        // given and backwards: what the handle and memory hold differs.
        for (const Case& c : cases) {
            int16_t h = dos::open((root + "/" + name).c_str(), 0x8021);
            ASSERT_GE(h, 0);
            read(h, c, -1);
            EXPECT_EQ(dos::close(h), 0);
        }
        for (int open = 0; open < 3; open++) {
            int16_t h = dos::open((root + "/" + name).c_str(), 0x8021);
            ASSERT_GE(h, 0);
            for (int pass = 0; pass < 2; pass++)
                for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
                    read(h, cases[pass ? sizeof cases / sizeof cases[0] - 1 - i : i], open);
            EXPECT_EQ(dos::close(h), 0);
        }
    }
}

// A write by the run lets go of what was read before it, with what the
// first block said as a container: the next open reads the file as it is
// now, even when a handle that read the old bytes was open throughout.
TEST_F(Platform, AFileWrittenByTheRunIsReadAnewNextTime) {
    for (size_t length : {size_t(5000), size_t(100)}) {
        const std::string name = root + "/F" + std::to_string(length) + ".BIN";
        File("F" + std::to_string(length) + ".BIN", std::string(length, 'a'));
        char buf[64];
        int16_t h = dos::open(name.c_str(), 0x8021);
        ASSERT_GE(h, 0);
        ASSERT_EQ(dos::read(h, buf, sizeof buf), 64);
        dos::close(h);
        EXPECT_EQ(dos::_dos_container(name.c_str()), 0) << length;
        int16_t held = dos::open(name.c_str(), 0x8021);
        ASSERT_GE(held, 0);
        ASSERT_EQ(dos::read(held, buf, sizeof buf), 64);
        int16_t w = dos::open(name.c_str(), 0x8002);
        ASSERT_GE(w, 0);
        ASSERT_EQ(dos::write(w, "PK\3\4", 4), 4);
        dos::close(w);
        // The held handle reads its first block again, now the new bytes;
        // what it told of the old ones is no verdict on these.
        dos::lseek(held, 4096, 0);
        dos::read(held, buf, sizeof buf);
        dos::lseek(held, 0, 0);
        dos::read(held, buf, sizeof buf);
        for (int open = 0; open < 2; open++) {
            h = dos::open(name.c_str(), 0x8021);
            ASSERT_GE(h, 0);
            ASSERT_EQ(dos::read(h, buf, sizeof buf), 64);
            EXPECT_EQ(std::string(buf, 5), std::string("PK\3\4a")) << length << " open " << open;
            dos::close(h);
            // A build without archives (arm64) knows no ZIP.
            EXPECT_EQ(dos::_dos_container(name.c_str()), VIRAZAP_HAVE_ARCHIVES ? 1 : 0) << length << " open " << open;
            if (open == 0) dos::close(held);  // its descriptor is the one the next open takes
        }
    }
}

// What the file closed last said as a container is its verdict alone: a
// file whose name it begins, closed before it, is told by its own bytes.
TEST_F(Platform, TheLastClosedFileTellsNoVerdictOnANameItBegins) {
    const int16_t zip = VIRAZAP_HAVE_ARCHIVES ? 1 : 0;  // a build without archives knows no ZIP
    const std::string zip_bytes = std::string("PK\3\4") + std::string(100, 'a'), plain(104, 'a');
    struct Case {
        const char *longer, *shorter;
        bool longer_is_zip;
    } cases[] = {{"A.BCD", "A.B", true}, {"B.CDE", "B.C", false}};
    for (const Case& c : cases) {
        File(c.longer, c.longer_is_zip ? zip_bytes : plain);
        File(c.shorter, c.longer_is_zip ? plain : zip_bytes);
        for (const char* n : {c.longer, c.shorter}) EXPECT_NE(ReadAll(root + "/" + n), "<cannot open>");
        EXPECT_EQ(dos::_dos_container((root + "/" + c.longer).c_str()), c.longer_is_zip ? zip : 0) << c.longer;
        EXPECT_EQ(dos::_dos_container((root + "/" + c.shorter).c_str()), c.longer_is_zip ? 0 : zip) << c.shorter;
    }
}

// ---- the screen --------------------------------------------------------------

struct Screen : ::testing::Test {
    testfs::TempDir tmp;
    int fd = -1;
    void SetUp() override {
        fd = ::open((tmp.path + "/screen").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        host::reset_screen_for_test(fd);
    }
    void TearDown() override {
        host::reset_screen_for_test(1);
        ::close(fd);
    }
    std::string Transcript() {
        host::flush_screen_for_test();
        auto bytes = testfs::ReadFile(tmp.path + "/screen");
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(Screen, TranscriptWritesEachRowOnceAsItWasLeft) {
    dos::printf("\nScanning : ");
    int16_t row = dos::wherey();
    EXPECT_EQ(row, 2);
    EXPECT_EQ(dos::wherex(), 12);
    for (const char* name : {"C:\\A\\VERYLONGNAME.EXE", "C:\\B.EXE"}) {
        dos::gotoxy(12, row);
        dos::printf("%67s", "");
        dos::gotoxy(12, row);
        dos::printf("%s", name);
    }
    dos::printf("\nFound strain of %s ! ", "W95.CIH1.x");
    dos::printf("  Removed");
    dos::printf("\n\tTab\tkept %ld %d", int32_t(-40), 7);
    dos::printf("\n%s", std::string(100, 'w').c_str());
    dos::gotoxy(81, 1);  // off the screen: ignored
    dos::gotoxy(3, 0);
    dos::printf("!");
    EXPECT_EQ(Transcript(), "\nScanning : C:\\B.EXE\nFound strain of W95.CIH1.x !   Removed\n\tTab\tkept -40 7\n" +
                                std::string(100, 'w') + "!\n");
}

// Blanks over a row leave what they do not cover: fifteen in its middle
// (a block's length less one), seven stopping one short of its end, and
// blanks past its end after blanks to its end and a move, before a letter.
// A zero fill of fifteen keeps what comes before it.
TEST_F(Screen, BlanksLeaveWhatTheyDoNotCover) {
    dos::printf("\nABCDEFGHIJKLMNOPQRST");
    dos::gotoxy(3, dos::wherey());
    dos::printf("%15s", "");
    dos::printf("\nABCDEFGHIJ");
    dos::gotoxy(3, dos::wherey());
    dos::printf("%7s", "");
    dos::printf("\nABCDEFGHIJ");
    dos::gotoxy(3, dos::wherey());
    dos::printf("%8s", "");
    dos::gotoxy(6, dos::wherey());
    dos::printf("%2s", "");
    dos::printf("Z");
    dos::printf("\n>%016d", 1);
    EXPECT_EQ(Transcript(), "\nAB               RST\nAB       J\nAB     Z\n>0000000000000001\n");
}

// A signal caught while the screen is a transcript ends the run at the
// next DOS routine, as on a terminal.
TEST_F(Screen, ASignalEndsTheRunAtTheNextRoutine) {
    EXPECT_EXIT(
        {
            dos::printf("x");  // the first output puts the signal handlers in place
            raise(SIGTERM);
            dos::gotoxy(1, 1);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(Screen, LineFeedsOnTheLastRowScrollTheScreen) {
    for (int i = 0; i < 30; i++) dos::printf("\nrow %d", i);
    EXPECT_EQ(dos::wherey(), 25);
    dos::gotoxy(1, 25);
    dos::printf("last");
    std::string t = Transcript();
    EXPECT_NE(t.find("\nrow 28\nlast29\n"), std::string::npos) << t;
}

// Each conversion the program uses, and the edges of the DOS printf: a
// zero fill goes before the sign, an unknown conversion is shown as it is
// and takes no argument, a "%" that ends the format shows nothing, and the
// count returned stops at what an int16_t holds.
TEST_F(Screen, PrintfFormatsAndCountsAsOnDos) {
    struct Case {
        int16_t returned, expected;
    } counts[] = {
        {dos::printf("\n%5d|%-5d|%05d|%d|%05d|%-05d|", 42, 42, 42, -7, -42, 42), 34},
        {dos::printf("\n%x %X %u %lx %ld", 255u, 255u, 4294967295u, int32_t(0xABCDEF), INT32_MIN), 36},
        {dos::printf("\n%c%c%c", 'A', 0, 'B'), 4},
        {dos::printf("\n%s|%-8s|%8s|%3s|%s", static_cast<const char*>(nullptr), "ab", "cd", "abcdef", ""), 33},
        {dos::printf("\n100%% %q %5q %hd %", 3), 17},
        {dos::printf("\n%300s", "x"), 301},
        {dos::printf("\n%s%s", std::string(250, 'a').c_str(), std::string(400, 'b').c_str()), 651},
        {dos::printf("\n%s|", std::string(260, 'c').c_str()), 262},
        {dos::printf("\n%s%s%s", "\xc3", "\xa9", "t\xc3\xa9"), 6},
        {dos::printf("%40000s", ""), 32767},
        {dos::printf("\n%s", ""), 1},
        {dos::printf("%s", ""), 0},
        {dos::printf("%s", static_cast<const char*>(nullptr)), 6},
        {dos::printf("\n"), 1},
        {dos::printf("%3s", "abcdef"), 6},
        {dos::printf("%8s", "cd"), 8},
        {dos::printf("%3s", "kl"), 3},
        {dos::printf("%08s", "ef"), 8},
        {dos::printf("%0s", "gh"), 2},
        {dos::printf("%s%%", "ij"), 3},
    };
    for (size_t i = 0; i < sizeof counts / sizeof counts[0]; i++)
        EXPECT_EQ(counts[i].returned, counts[i].expected) << "call " << i;
    EXPECT_EQ(Transcript(), "\n   42|42   |00042|-7|00-42|42   |"
                            "\nff FF 4294967295 abcdef -2147483648"
                            "\nAB"
                            "\n(null)|ab      |      cd|abcdef|"
                            "\n100% %q    %q 3" +
                                ("\n" + std::string(299, ' ') + "x") + "\n" + std::string(250, 'a') +
                                std::string(400, 'b') + "\n" + std::string(260, 'c') + "|\n\xc3\xa9t\xc3\xa9\n(null)\nabcdef      cd kl000000efghij%\n");
}

TEST(Terminal, RedrawsAreRenderedFromTheModel) {
    // A terminal that is a file: its bytes are checked as VT100 sequences.
    testfs::TempDir tmp;
    int fd = ::open((tmp.path + "/tty").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    host::sys.isatty = [](int) { return 1; };
    setenv("TERM", "vt100", 1);  // one that takes cursor moves
    host::reset_screen_for_test(fd);
    dos::printf("\nScanning : ");
    dos::_setcursortype(0);
    for (const char* name : {"LONGER.EXE", "B.EXE"}) {
        dos::gotoxy(12, 2);
        dos::printf("%67s", "");
        dos::gotoxy(12, 2);
        dos::printf("%s", name);
    }
    host::flush_screen_for_test();
    host::sys.isatty = host::real.isatty;
    host::reset_screen_for_test(1);
    ::close(fd);
    auto bytes = testfs::ReadFile(tmp.path + "/tty");
    std::string out(bytes.begin(), bytes.end());
    // The first call shows at once; the redraws that follow within a tenth
    // of a second are coalesced into what the model holds at the end; the
    // cursor is shown again and the shell's prompt gets a row of its own.
    // Between draws the terminal's cursor waits at the start of its row (so
    // the blank after the colon, a blank there already, is not written).
    EXPECT_EQ(out, "\nScanning :\r\033[?25l\033[11CB.EXE\n\033[?25h");
}

TEST(Terminal, LongRowsWrapAtColumn80AsOnDos) {
    testfs::TempDir tmp;
    int fd = ::open((tmp.path + "/tty").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    host::sys.isatty = [](int) { return 1; };
    setenv("TERM", "vt100", 1);  // one that takes cursor moves
    host::reset_screen_for_test(fd);
    dos::printf("%s", std::string(85, 'x').c_str());
    EXPECT_EQ(dos::wherey(), 2);
    EXPECT_EQ(dos::wherex(), 6);
    host::flush_screen_for_test();
    host::sys.isatty = host::real.isatty;
    host::reset_screen_for_test(1);
    ::close(fd);
    auto bytes = testfs::ReadFile(tmp.path + "/tty");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(80, 'x') + "\n" + "xxxxx\r\n");
}

// What a fake terminal (a file that says it is one) is given while draw
// runs, through the screen's end, and where draw left the cursor.
struct Drawn {
    std::string bytes;
    int x, y;
};

template <typename Draw>
Drawn OnTerminal(Draw draw) {
    testfs::TempDir tmp;
    int fd = ::open((tmp.path + "/tty").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    host::sys.isatty = [](int) { return 1; };
    setenv("TERM", "vt100", 1);
    host::reset_screen_for_test(fd);
    draw();
    Drawn drawn = {"", dos::wherex(), dos::wherey()};
    host::flush_screen_for_test();
    host::sys.isatty = host::real.isatty;
    host::reset_screen_for_test(1);
    ::close(fd);
    auto bytes = testfs::ReadFile(tmp.path + "/tty");
    drawn.bytes.assign(bytes.begin(), bytes.end());
    return drawn;
}

// A character of several bytes takes one column, wherever it falls among
// the plain ones, and a field's padding wraps as its text does: rows wrap
// after 80 characters.
TEST(Terminal, RowsWrapAfter80Characters) {
    std::string row;
    for (int i = 0; i < 20; i++) row += i % 3 ? "abc" : "\xc3\xa9" "bc";
    row += "\xe2\x82\xac" + std::string(24, 'x');  // 85 characters
    Drawn drawn = OnTerminal([&] { dos::printf("%s", row.c_str()); });
    EXPECT_EQ(drawn.bytes, row.substr(0, row.size() - 5) + "\n" + "xxxxx\r\n");
    EXPECT_EQ(drawn.x, 6);
    EXPECT_EQ(drawn.y, 2);
    int16_t count = 0;
    drawn = OnTerminal([&] { count = dos::printf("ab%83s|%-80s|%078d", "x", "y", 5); });
    EXPECT_EQ(count, 2 + 83 + 1 + 80 + 1 + 78);
    EXPECT_EQ(drawn.bytes, "ab\n\033[4Cx|y\n\033[6C|" + std::string(73, '0') + "\n" + "00005\r\n");
    EXPECT_EQ(drawn.x, 6);
    EXPECT_EQ(drawn.y, 4);
}

// The fake monotonic clock of the terminal tests below.
uint64_t fake_ns = 0;

int FakeClock(clockid_t, struct timespec* now) {
    now->tv_sec = time_t(fake_ns / 1000000000u);
    now->tv_nsec = long(fake_ns % 1000000000u);
    return 0;
}

// The screen drawn as on a VT100 into the file at path, on the fake clock
// at 5 s: its descriptor, for the test to close.
int StartFakeTerminal(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    host::sys.isatty = [](int) { return 1; };
    host::sys.clock_gettime = FakeClock;
    setenv("TERM", "vt100", 1);
    fake_ns = 5000000000u;
    host::reset_screen_for_test(fd);
    return fd;
}

// A terminal is drawn at the first call after a change, then at most every
// tenth of a second: while calls come fast, a few calls after it is due;
// while they come slowly, at the first call that is due.
TEST(Terminal, RedrawsComeATenthOfASecondApart) {
    testfs::TempDir tmp;
    std::string path = tmp.path + "/tty";
    int fd = StartFakeTerminal(path);
    auto Shows = [&](const char* text) {
        auto bytes = testfs::ReadFile(path);
        return std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
    };
    dos::printf("first");
    dos::wherey();
    EXPECT_TRUE(Shows("first")) << "the first change is drawn at once";
    dos::printf(" second");
    for (int call = 0; call < 500; call++) {
        fake_ns += 100000;  // fast calls, 50 ms in all
        dos::wherey();
    }
    EXPECT_FALSE(Shows("second")) << "within a tenth of a second of the last draw";
    fake_ns += 50000000;
    int late = 0;
    while (!Shows("second") && late < 100) {
        dos::wherey();
        late++;
    }
    EXPECT_GE(late, 1);
    EXPECT_LE(late, 8) << "a redraw that is due waits for a few fast calls at most";
    uint64_t drawn = fake_ns;
    dos::printf(" third");
    int calls = 0;
    while (!Shows("third") && calls < 100) {
        fake_ns += 2000000;  // slow calls
        dos::wherey();
        calls++;
    }
    EXPECT_EQ(fake_ns - drawn, 100000000u) << "while calls are slow, a redraw comes when it is due";
    host::flush_screen_for_test();
    host::sys = host::real;
    host::reset_screen_for_test(1);
    ::close(fd);
}

// Each screen routine is a call at which a due redraw is drawn, the
// printf of one string as each name is shown among them.
TEST(Terminal, EveryScreenCallDrawsARedrawThatIsDue) {
    struct Case {
        const char* what;
        void (*call)();
    } cases[] = {
        {"printf of one string", [] { dos::printf("%s", "x"); }},
        {"printf of a blank field", [] { dos::printf("%67s", ""); }},
        {"printf of a number", [] { dos::printf("%d", 1); }},
        {"gotoxy", [] { dos::gotoxy(1, 2); }},
        {"wherey", [] { dos::wherey(); }},
        {"wherex", [] { dos::wherex(); }},
    };
    for (const Case& c : cases) {
        testfs::TempDir tmp;
        std::string path = tmp.path + "/tty";
        int fd = StartFakeTerminal(path);
        dos::printf("first");
        dos::wherey();
        dos::printf(" second");
        fake_ns += 200000000;
        c.call();
        auto bytes = testfs::ReadFile(path);
        EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("second"), std::string::npos) << c.what;
        host::flush_screen_for_test();
        host::sys = host::real;
        host::reset_screen_for_test(1);
        ::close(fd);
    }
}

// The width a fake terminal reports, for the test below.
int fake_columns = 80;

// A row is cut at a narrow terminal's width; a change of width clears the
// cursor's row and what is below, and draws it again at the new width.
TEST(Terminal, RowsAreCutAtTheTerminalsWidth) {
    testfs::TempDir tmp;
    int fd = ::open((tmp.path + "/tty").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    host::sys.isatty = [](int) { return 1; };
    host::sys.winsize = [](int, struct winsize* size) {
        *size = {};
        size->ws_col = uint16_t(fake_columns);
        return 0;
    };
    setenv("TERM", "vt100", 1);
    fake_columns = 30;
    host::reset_screen_for_test(fd);
    dos::printf("%s\n%s", std::string(40, 'a').c_str(), std::string(35, 'b').c_str());
    plat::ScreenFlush();
    fake_columns = 20;
    dos::printf("c");  // past the terminal's edge: nothing to show but the new width
    plat::ScreenFlush();
    host::flush_screen_for_test();
    host::sys = host::real;
    host::reset_screen_for_test(1);
    ::close(fd);
    auto bytes = testfs::ReadFile(tmp.path + "/tty");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              std::string(30, 'a') + "\n" + std::string(30, 'b') + "\r" + "\r\033[J" + std::string(20, 'b') +
                  "\r\n");
}

}  // namespace

// A run of printable ASCII ends at the first byte outside 0x20 to 0x7E,
// wherever it falls among the blocks the run is read in, and never past
// the length given.
TEST(PlainText, ARunEndsAtTheFirstByteThatIsNotPrintableAscii) {
    const unsigned char Edges[] = {0x00, 0x09, 0x1F, 0x7F, 0x80, 0x9F, 0xC3, 0xFF};
    const unsigned char Plains[] = {0x20, 0x7E, 'a', '\\', 0x21};
    unsigned char text[64];
    for (size_t i = 0; i < sizeof text; i++) text[i] = Plains[i % sizeof Plains];
    for (size_t len = 0; len <= 48; len++) {
        EXPECT_EQ(plat::PlainRun(text, len), len) << "all plain, len " << len;
        for (size_t at = 0; at < len; at++)
            for (unsigned char edge : Edges) {
                unsigned char kept = text[at];
                text[at] = edge;
                EXPECT_EQ(plat::PlainRun(text, len), at) << "len " << len << ", byte " << int(edge) << " at " << at;
                text[at] = kept;
            }
        unsigned char after = text[len];
        text[len] = 0x01;  // just past the length: not looked at
        EXPECT_EQ(plat::PlainRun(text, len), len) << "len " << len;
        text[len] = after;
    }
}
