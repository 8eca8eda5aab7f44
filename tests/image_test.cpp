// Disk images as drives: images built here with mkfs.fat and mtools, mkntfs
// and ntfscp, and qemu-img, scanned and repaired by the built program, and
// compared with runs over the same files on a host tree.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "platform/dos.h"
#include "platform/posix/host.h"
#include "support/containers.h"
#include "support/diskimage.h"
#include "support/fsutil.h"
#include "support/infect.h"
#include "support/mingw.h"
#include "support/peimage.h"

namespace {

using testinfect::Strain;

std::vector<uint8_t> Program(uint8_t flavour) {
    std::vector<uint8_t> image = testpe::Build(testpe::SmallProgram());
    const uint8_t code[] = {0x55, 0x89, 0xE5, 0xB8, flavour, 0, 0, 0, 0x5D, 0xC3};
    std::copy(code, code + sizeof code, image.begin() + 0x400);
    for (int i = 0; i < 16; i++) image[0x600 + i] = uint8_t('A' + (flavour + i) % 26);
    return image;
}

// An infected program: its code and fragments span all four 512-byte
// clusters of the file.
std::vector<uint8_t> Infected(uint8_t flavour, Strain strain, uint32_t entrySize = 160) {
    std::vector<uint8_t> image = Program(flavour);
    testinfect::InfectOptions o;
    o.strain = strain;
    o.entrySize = entrySize;
    o.fragments = {{200}, {48}};
    std::string why;
    EXPECT_TRUE(testinfect::Infect(image, o, &why)) << why;
    return image;
}

constexpr int DEEP_LEVELS = 8;  // "T:\DEEPDIR1\...\DEEPDIR7\*.*" is past the 67-character mask limit: walked from Z:

// The files of every image test. FILL2.TXT keeps the place a fragmented
// file skips over; the images' copy of ZFRAG is made by MakeFragment.
void WriteTree(const std::string& root, bool fragment) {
    testfs::MakeDirs(root + "/TOOLS");
    testfs::WriteText(root + "/README.TXT", "Clean and infected programs.\n");
    testfs::WriteFile(root + "/Paint Shop.exe", Infected(1, Strain::Cih1));
    testfs::WriteFile(root + "/SETUP.EXE", Infected(2, Strain::Cih1, 60));
    testfs::WriteFile(root + "/HIDDEN.EXE", Infected(3, Strain::Remix));
    testfs::WriteFile(root + "/SYSTEM.EXE", Infected(4, Strain::Cih1));
    testfs::WriteFile(root + "/LOCKED.EXE", Infected(5, Strain::Remix));
    testfs::WriteFile(root + "/TOOLS/CALC.EXE", Infected(6, Strain::Remix));
    testfs::WriteFile(root + "/TOOLS/EDIT.EXE", Program(7));
    testfs::WriteFile(root + "/TOOLS/Long Stub Name.exe", Infected(8, Strain::Remix, 40));
    std::string deep = root;
    for (int i = 1; i <= DEEP_LEVELS; i++) {
        deep += "/DEEPDIR" + std::to_string(i);
        testfs::MakeDirs(deep);
        testfs::WriteFile(deep + "/DEEP.EXE", Infected(uint8_t(10 + i), Strain::Cih1));
    }
    if (fragment) {
        testfs::MakeDirs(root + "/ZFRAG");
        testfs::WriteText(root + "/ZFRAG/FILL2.TXT", std::string(512, 'f'));
        testfs::WriteFile(root + "/ZFRAG/FRAG.EXE", Infected(30, Strain::Cih1));
    }
}

// ZFRAG/FRAG.EXE in the image, its chain broken by a cluster freed before it
// was written: FILL1 is written, then FILL2, then FILL1 is deleted.
void MakeFragment(const std::string& volume, const std::string& tree, int bits) {
    testimg::Tool({"mmd", "-i", volume, "::ZFRAG"});
    testfs::TempDir tmp;
    testfs::WriteText(tmp.path + "/FILL1.TXT", std::string(512, 'e'));
    testimg::Tool({"mcopy", "-i", volume, tmp.path + "/FILL1.TXT", "::ZFRAG/FILL1.TXT"});
    testimg::Tool({"mcopy", "-i", volume, tree + "/ZFRAG/FILL2.TXT", "::ZFRAG/FILL2.TXT"});
    testimg::Tool({"mdel", "-i", volume, "::ZFRAG/FILL1.TXT"});
    if (bits == 32) {
        // FAT32 keeps a next-free hint that would skip the hole: mark it unknown.
        std::vector<uint8_t> image = testfs::ReadFile(volume);
        std::fill(image.begin() + 512 + 492, image.begin() + 512 + 496, 0xFF);
        testfs::WriteFile(volume, image);
    }
    testimg::Tool({"mcopy", "-i", volume, tree + "/ZFRAG/FRAG.EXE", "::ZFRAG/FRAG.EXE"});
}

void MarkAttributes(const std::string& volume) {
    testimg::Tool({"mattrib", "-i", volume, "+h", "::HIDDEN.EXE"});
    testimg::Tool({"mattrib", "-i", volume, "+s", "::SYSTEM.EXE"});
    testimg::Tool({"mattrib", "-i", volume, "+r", "::LOCKED.EXE"});
    // A hidden system directory, as RECYCLED is: walked like any other.
    testimg::Tool({"mattrib", "-i", volume, "+h", "+s", "::TOOLS"});
}

// A FAT image holding the tree, and the host tree it was made from.
struct FatFixture {
    testfs::TempDir dir;
    std::string tree, image;
    int bits;
    explicit FatFixture(int fat_bits) : bits(fat_bits) {
        tree = dir.path + "/tree";
        image = dir.path + "/fat.img";
        std::string staging = dir.path + "/staging";
        WriteTree(tree, true);
        WriteTree(staging, false);
        chmod((tree + "/LOCKED.EXE").c_str(), 0444);
        testimg::MakeFat(image, bits, bits == 12 ? 1440 : bits == 16 ? 16384 : 40000);
        testimg::CopyTree(image, staging);
        MakeFragment(image, tree, bits);
        MarkAttributes(image);
    }
};

testfs::RunResult Virazap(const std::string& drive_t, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {VIRAZAP_BIN, "T:\\"});
    return testfs::Run(args, "", {"VIRAZAP_DRIVE_T=" + drive_t});
}

#define REQUIRE_IMAGES()                                                                   \
    do {                                                                                   \
        if (!VIRAZAP_HAVE_IMAGES) {                                                        \
            if (testfs::InCI()) FAIL() << "built without The Sleuth Kit (libtsk-dev)";     \
            GTEST_SKIP() << "built without The Sleuth Kit; .ci/install installs libtsk-dev"; \
        }                                                                                  \
        for (const char* tool : {"mkfs.fat", "mcopy", "mdir", "fls", "fsck.fat"}) REQUIRE_TOOL(tool); \
    } while (0)

#define REQUIRE_ARCHIVES()                                                                 \
    do {                                                                                   \
        if (!VIRAZAP_HAVE_ARCHIVES) {                                                      \
            if (testfs::InCI()) FAIL() << "built without libarchive (libarchive-dev)";     \
            GTEST_SKIP() << "built without libarchive; .ci/install installs libarchive-dev"; \
        }                                                                                  \
        REQUIRE_TOOL("zip");                                                               \
    } while (0)

class FatImage : public testing::TestWithParam<int> {};

TEST_P(FatImage, ScansAsTheHostTreeDoes) {
    REQUIRE_IMAGES();
    FatFixture f(GetParam());
    std::vector<uint64_t> sectors = testimg::FileSectors(f.image, "ZFRAG/FRAG.EXE");
    ASSERT_EQ(sectors.size(), 4u);
    EXPECT_FALSE(std::adjacent_find(sectors.begin(), sectors.end(),
                                    [](uint64_t a, uint64_t b) { return b != a + 1; }) == sectors.end())
        << "FRAG.EXE is fragmented";
    std::vector<uint8_t> before = testfs::ReadFile(f.image);
    testfs::RunResult host = Virazap(f.tree), image = Virazap(f.image);
    EXPECT_EQ(image.out, host.out);
    EXPECT_EQ(image.status, host.status);
    EXPECT_EQ(testfs::Count(image.out, "Found strain"), 16);
    EXPECT_EQ(testfs::Count(image.out, "DEEPDIR7\\DEEP.EXE"), 0) << "past the mask limit";
    EXPECT_EQ(testfs::Count(image.out, "\nZ: => T:\\DEEPDIR1\\DEEPDIR2\\DEEPDIR3\\DEEPDIR4\\DEEPDIR5\\DEEPDIR6\\DEEPDIR7\n"), 1);
    EXPECT_EQ(testfs::Count(image.out, "Z:\\DEEP.EXE"), 1);
    EXPECT_EQ(testfs::ReadFile(f.image), before) << "a scan writes nothing";
}

// Names, attributes and order through the DOS services, against mdir and mattrib.
TEST_P(FatImage, FindsGiveTheVolumesOwnNamesAttributesAndOrder) {
    REQUIRE_IMAGES();
    REQUIRE_TOOL("mattrib");
    FatFixture f(GetParam());
    setenv("VIRAZAP_DRIVE_T", f.image.c_str(), 1);
    host::reset_for_test();
    for (const std::string dir : {"", "/TOOLS", "/ZFRAG", "/DEEPDIR1"}) {
        std::vector<std::string> found, shown;
        dos::ffblk blk;
        std::string mask = "T:" + dir + "\\*.*";
        for (int r = dos::findfirst(mask.c_str(), &blk, 0x37); r == 0; r = dos::findnext(&blk)) {
            std::string name = blk.ff_name;
            if (name == "." || name == "..") continue;
            found.push_back(name);
            if (blk.ff_attrib & dos::FA_DIREC) continue;
            std::string letters;
            if (blk.ff_attrib & dos::FA_ARCH) letters += "A";
            if (blk.ff_attrib & dos::FA_SYSTEM) letters += "S";
            if (blk.ff_attrib & dos::FA_HIDDEN) letters += "H";
            if (blk.ff_attrib & dos::FA_RDONLY) letters += "R";
            std::string theirs = testimg::Mattrib(f.image, dir + "/" + name);
            std::sort(theirs.begin(), theirs.end());
            std::sort(letters.begin(), letters.end());
            EXPECT_EQ(letters, theirs) << name;
        }
        for (const testimg::MdirEntry& e : testimg::Mdir(f.image, dir.empty() ? "/" : dir)) shown.push_back(e.dos);
        EXPECT_EQ(found, shown) << "directory " << dir;
    }
    dos::ffblk blk;
    ASSERT_EQ(dos::findfirst("T:\\TOOLS\\LONGST~1.EXE", &blk, 0x27), 0);
    EXPECT_EQ(dos::findfirst("T:\\HIDDEN.EXE", &blk, 0x01), 0) << "one name is found as it is";
    ASSERT_EQ(dos::findfirst("T:\\*.EXE", &blk, 0x01), 0);
    EXPECT_STREQ(blk.ff_name, "LOCKED.EXE") << "hidden and system files need their bits in the mask";
    EXPECT_EQ(blk.ff_fsize, 2048);
    EXPECT_EQ(dos::open("T:\\LOCKED.EXE", 0x8004), -1) << "read-only";
    int16_t h = dos::open("T:\\ZFRAG\\FRAG.EXE", 0x8021);
    ASSERT_GE(h, 0);
    std::vector<uint8_t> bytes(3000);
    EXPECT_EQ(dos::read(h, bytes.data(), 3000), 2048);
    bytes.resize(2048);
    EXPECT_EQ(bytes, testfs::ReadFile(f.tree + "/ZFRAG/FRAG.EXE")) << "read through the broken chain";
    EXPECT_EQ(dos::read(h, bytes.data(), 10), 0);
    dos::close(h);
    host::reset_for_test();
    unsetenv("VIRAZAP_DRIVE_T");
}

// The bytes a repair may change: the data of the files it changed and their
// directory entries (the short entry and the long-name slots before it).
std::vector<bool> MayChange(const std::string& image, const std::vector<uint8_t>& original,
                            const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<bool> allowed(original.size(), false);
    for (const auto& [path, dos] : files) {
        for (uint64_t s : testimg::FileSectors(image, path))
            std::fill(allowed.begin() + long(s * 512), allowed.begin() + long(s * 512 + 512), true);
        char name[11];
        memset(name, ' ', 11);
        size_t dot = dos.find('.');
        memcpy(name, dos.data(), std::min<size_t>(dot, 8));
        if (dot != std::string::npos) memcpy(name + 8, dos.data() + dot + 1, dos.size() - dot - 1);
        for (size_t at = 0; at + 32 <= original.size(); at += 32) {
            if (memcmp(&original[at], name, 11) != 0 || original[at + 11] == 0x0F) continue;
            size_t first = at;
            while (first >= 32 && original[first - 32 + 11] == 0x0F) first -= 32;
            std::fill(allowed.begin() + long(first), allowed.begin() + long(at + 32), true);
        }
    }
    return allowed;
}

TEST_P(FatImage, RepairsInPlaceAsOnTheHostTree) {
    REQUIRE_IMAGES();
    for (const char* tool : {"istat", "mattrib"}) REQUIRE_TOOL(tool);
    FatFixture f(GetParam());
    std::vector<uint8_t> original = testfs::ReadFile(f.image);
    std::vector<std::pair<std::string, std::string>> changing = {
        {"Paint Shop.exe", "PAINTS~1.EXE"}, {"SETUP.EXE", "SETUP.EXE"}, {"HIDDEN.EXE", "HIDDEN.EXE"},
        {"SYSTEM.EXE", "SYSTEM.EXE"}, {"TOOLS/CALC.EXE", "CALC.EXE"},
        {"TOOLS/Long Stub Name.exe", "LONGST~1.EXE"}, {"ZFRAG/FRAG.EXE", "FRAG.EXE"}};
    std::string deep;
    for (int i = 1; i <= DEEP_LEVELS; i++) {
        deep += "DEEPDIR" + std::to_string(i) + "/";
        changing.push_back({deep + "DEEP.EXE", "DEEP.EXE"});
    }
    std::vector<bool> allowed = MayChange(f.image, original, changing);
    testfs::RunResult host = Virazap(f.tree, {"/REPAIR"}), image = Virazap(f.image, {"/REPAIR"});
    EXPECT_EQ(image.out, host.out);
    EXPECT_EQ(image.status, host.status);
    EXPECT_EQ(testfs::Count(image.out, "  Removed"), 13);
    EXPECT_EQ(testfs::Count(image.out, " Cannot open skipped"), 1) << "LOCKED.EXE is read-only";
    // Every file, taken out of the image again, equals its host-tree repair.
    testfs::TempDir out;
    testimg::Tool({"mcopy", "-s", "-n", "-i", f.image, "::*", out.path});
    for (const char* path : {"Paint Shop.exe", "HIDDEN.EXE", "SYSTEM.EXE", "LOCKED.EXE", "SETUP.VXE",
                             "TOOLS/CALC.EXE", "TOOLS/EDIT.EXE", "ZFRAG/FRAG.EXE", "DEEPDIR1/DEEP.EXE",
                             "DEEPDIR1/DEEPDIR2/DEEPDIR3/DEEPDIR4/DEEPDIR5/DEEPDIR6/DEEPDIR7/DEEP.EXE"})
        EXPECT_EQ(testfs::ReadFile(out.path + "/" + path), testfs::ReadFile(f.tree + "/" + path)) << path;
    // The host tree keeps the long name; the image's quarantine names the short entry.
    EXPECT_EQ(testfs::ReadFile(out.path + "/TOOLS/LONGST~1.VXE"),
              testfs::ReadFile(f.tree + "/TOOLS/Long Stub Name.vxe"));
    // Quarantined: the new 8.3 name, no long name left, attributes archive only.
    std::vector<testimg::MdirEntry> tools = testimg::Mdir(f.image, "/TOOLS");
    auto vxe = std::find_if(tools.begin(), tools.end(),
                            [](const testimg::MdirEntry& e) { return e.dos == "LONGST~1.VXE"; });
    ASSERT_NE(vxe, tools.end());
    EXPECT_EQ(vxe->longname, "");
    std::vector<uint8_t> after = testfs::ReadFile(f.image);
    const char* entry = "LONGST~1VXE";
    auto at = std::search(after.begin(), after.end(), entry, entry + 11);
    ASSERT_NE(at, after.end());
    size_t slot = size_t(at - after.begin());
    ASSERT_GE(slot, 64u);
    for (size_t before : {slot - 32, slot - 64})
        EXPECT_TRUE(after[before + 11] == 0x0F && after[before] == 0xE5) << "its long-name slots are deleted";
    EXPECT_EQ(testimg::Mattrib(f.image, "/SETUP.VXE"), "A");
    EXPECT_EQ(testimg::ToolStatus({"fsck.fat", "-n", f.image}), 0) << "fsck.fat finds nothing wrong";
    ASSERT_EQ(after.size(), original.size());
    size_t outside = 0, changed = 0;
    for (size_t i = 0; i < after.size(); i++) {
        if (after[i] == original[i]) continue;
        changed++;
        if (!allowed[i]) outside++;
    }
    EXPECT_GT(changed, 0u);
    EXPECT_EQ(outside, 0u) << "bytes changed outside the repaired files' clusters and entries";
}

INSTANTIATE_TEST_SUITE_P(Fat, FatImage, testing::Values(12, 16, 32),
                         [](const testing::TestParamInfo<int>& i) { return "Fat" + std::to_string(i.param); });

// Real programs built with mingw-w64, infected, their chains broken by a
// freed cluster: repaired inside a FAT32 image as on the host tree.
TEST(ImageFormats, RealProgramsRepairAsOnTheHostTree) {
    REQUIRE_IMAGES();
    REQUIRE_TOOL(testmingw::CompilerFor(testmingw::Kind::Exe32));
    std::string built = testmingw::Build("hello", testmingw::Kind::Exe32);
    ASSERT_FALSE(built.empty());
    testfs::TempDir dir;
    std::string tree = dir.path + "/tree", image = dir.path + "/fat.img";
    testfs::MakeDirs(tree + "/BIN");
    const char* names[] = {"HELLO1.EXE", "HELLO2.EXE"};
    for (int i = 0; i < 2; i++) {
        std::vector<uint8_t> program = testfs::ReadFile(built);
        testinfect::InfectOptions o;
        o.strain = i ? Strain::Remix : Strain::Cih1;
        o.entryPlace = i ? testinfect::Place::HeaderSlack : testinfect::Place::SectionSlack;
        o.fragments = {{120}, {64}};
        std::string why;
        ASSERT_TRUE(testinfect::Infect(program, o, &why)) << why;
        testfs::WriteFile(tree + "/BIN/" + names[i], program);
    }
    testimg::MakeFat(image, 32, 40000);
    testimg::Tool({"mmd", "-i", image, "::BIN"});
    testfs::WriteText(dir.path + "/FILL.TXT", std::string(512, 'x'));
    for (const char* name : names) {
        // A cluster is written and freed before each program, so each chain has a hole.
        testimg::Tool({"mcopy", "-i", image, dir.path + "/FILL.TXT", "::BIN/FILL.TXT"});
        testimg::Tool({"mcopy", "-i", image, dir.path + "/FILL.TXT", "::BIN/KEEP" + std::string(name, 6) + ".TXT"});
        testimg::Tool({"mdel", "-i", image, "::BIN/FILL.TXT"});
        std::vector<uint8_t> bytes = testfs::ReadFile(image);
        std::fill(bytes.begin() + 512 + 492, bytes.begin() + 512 + 496, 0xFF);  // FAT32's next-free hint
        testfs::WriteFile(image, bytes);
        testimg::Tool({"mcopy", "-i", image, tree + "/BIN/" + name, std::string("::BIN/") + name});
        testfs::WriteText(tree + "/BIN/KEEP" + std::string(name, 6) + ".TXT", std::string(512, 'x'));
    }
    testfs::RunResult host = Virazap(tree, {"/REPAIR"}), inside = Virazap(image, {"/REPAIR"});
    EXPECT_EQ(inside.out, host.out);
    EXPECT_EQ(testfs::Count(inside.out, "  Removed"), 2);
    EXPECT_EQ(testimg::ToolStatus({"fsck.fat", "-n", image}), 0);
    for (const char* name : names) {
        std::vector<uint64_t> sectors = testimg::FileSectors(image, std::string("BIN/") + name);
        EXPECT_FALSE(std::adjacent_find(sectors.begin(), sectors.end(),
                                        [](uint64_t a, uint64_t b) { return b != a + 1; }) == sectors.end())
            << name << " is fragmented";
        std::string out = dir.path + "/" + name;
        testimg::Tool({"mcopy", "-n", "-i", image, std::string("::BIN/") + name, out});
        EXPECT_EQ(testfs::ReadFile(out), testfs::ReadFile(tree + "/BIN/" + name)) << name;
    }
}

// The same FAT image as VMDK and VHD: it scans the same, and is read-only media.
TEST(ImageFormats, VmdkAndVhdScanTheSameAndRefuseWrites) {
    REQUIRE_IMAGES();
    REQUIRE_TOOL("qemu-img");
    FatFixture f(16);
    testfs::RunResult raw = Virazap(f.image);
    for (const char* format : {"vmdk", "vpc"}) {
        std::string converted = f.dir.path + "/disk." + format;
        testimg::Tool({"qemu-img", "convert", "-O", format, f.image, converted});
        std::vector<uint8_t> before = testfs::ReadFile(converted);
        EXPECT_EQ(Virazap(converted).out, raw.out) << format;
        testfs::RunResult repair = Virazap(converted, {"/REPAIR"});
        EXPECT_EQ(testfs::Count(repair.out, " Cannot open skipped"), 16) << format;
        EXPECT_EQ(testfs::Count(repair.out, "Removed"), 0) << format;
        EXPECT_EQ(testfs::ReadFile(converted), before) << format;
    }
}

// A raw FAT image the user may not write is read-only media too, also for root.
TEST(ImageFormats, AReadOnlyImageFileIsNeverWritten) {
    REQUIRE_IMAGES();
    FatFixture f(12);
    chmod(f.image.c_str(), 0444);
    std::vector<uint8_t> before = testfs::ReadFile(f.image);
    testfs::RunResult r = Virazap(f.image, {"/REPAIR"});
    EXPECT_EQ(testfs::Count(r.out, " Cannot open skipped"), 16);
    EXPECT_EQ(testfs::Count(r.out, "Removed"), 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(testfs::ReadFile(f.image), before);
}

// Two FAT partitions of one raw disk as C: and D:.
TEST(ImageFormats, PartitionsOfAnMbrDiskAreDrives) {
    REQUIRE_IMAGES();
    testfs::TempDir dir;
    std::string disk = dir.path + "/disk.img", one = dir.path + "/one", two = dir.path + "/two";
    testfs::MakeDirs(one);
    testfs::MakeDirs(two + "/SUB");
    testfs::WriteFile(one + "/FIRST.EXE", Infected(1, Strain::Cih1));
    testfs::WriteFile(two + "/SUB/SECOND.EXE", Infected(2, Strain::Remix));
    const uint32_t first = 2048, second = 43008, count = 40960;
    testimg::MakeMbrDisk(disk, 64, {{first, count}, {second, count}});
    testimg::MakeFat(disk, 16, count / 2, first);
    testimg::MakeFat(disk, 16, count / 2, second);
    testimg::CopyTree(testimg::Mtools(disk, uint64_t(first) * 512), one);
    testimg::CopyTree(testimg::Mtools(disk, uint64_t(second) * 512), two);
    auto run = [&](const char* path, const std::vector<std::string>& env, bool repair = false) {
        std::vector<std::string> argv = {VIRAZAP_BIN, path};
        if (repair) argv.push_back("/REPAIR");
        return testfs::Run(argv, "", env);
    };
    std::vector<std::string> drives = {"VIRAZAP_DRIVE_C=" + disk, "VIRAZAP_DRIVE_D=" + disk + "@2"};
    testfs::RunResult c = run("C:\\", drives), d = run("D:\\", drives);
    EXPECT_EQ(c.out, run("C:\\", {"VIRAZAP_DRIVE_C=" + one}).out);
    EXPECT_EQ(d.out, run("D:\\", {"VIRAZAP_DRIVE_D=" + two}).out);
    EXPECT_EQ(testfs::Count(c.out, "C:\\FIRST.EXE"), 1);
    EXPECT_EQ(testfs::Count(d.out, "D:\\SUB\\SECOND.EXE"), 1);
    EXPECT_EQ(run("C:\\", {"VIRAZAP_DRIVE_C=" + disk + "@1"}).out, c.out) << "@1 is the first";
    EXPECT_EQ(testfs::Count(run("E:\\", {"VIRAZAP_DRIVE_E=" + disk + "@3"}).out, "Scanning : E:"), 0);
    std::vector<uint8_t> before = testfs::ReadFile(disk);
    testfs::RunResult repaired = run("D:\\", drives, true);
    EXPECT_EQ(testfs::Count(repaired.out, "  Removed"), 1);
    std::vector<uint8_t> after = testfs::ReadFile(disk);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + long(second) * 512, after.begin()))
        << "nothing outside D: changed";
}

// NTFS: names as fls lists them, aliases for long ones; never written.
TEST(ImageFormats, NtfsScansAndIsReadOnly) {
    REQUIRE_IMAGES();
    for (const char* tool : {"mkntfs", "ntfscp"}) REQUIRE_TOOL(tool);
    testfs::TempDir dir;
    std::string image = dir.path + "/ntfs.img", tree = dir.path + "/tree";
    testfs::MakeDirs(tree);
    testfs::WriteFile(tree + "/Paint Shop.exe", Infected(1, Strain::Cih1));
    testfs::WriteFile(tree + "/CHESS.EXE", Infected(2, Strain::Remix));
    testfs::WriteFile(image, std::vector<uint8_t>(16 << 20, 0));
    testimg::Tool({"mkntfs", "-F", "-Q", "-q", image});
    for (const char* name : {"CHESS.EXE", "Paint Shop.exe"})
        testimg::Tool({"ntfscp", "-q", image, tree + "/" + name, name});
    std::string fls = testimg::Tool({"fls", image});
    EXPECT_LT(fls.find("CHESS.EXE"), fls.find("Paint Shop.exe")) << "the order the volume lists";
    std::vector<uint8_t> before = testfs::ReadFile(image);
    testfs::RunResult scan = Virazap(image), host = Virazap(tree);
    EXPECT_EQ(scan.out, host.out);
    EXPECT_EQ(testfs::Count(scan.out, "T:\\PAINTS~1.EXE"), 1);
    testfs::RunResult repair = Virazap(image, {"/REPAIR"});
    EXPECT_EQ(testfs::Count(repair.out, " Cannot open skipped"), 2);
    EXPECT_EQ(testfs::ReadFile(image), before);
}

// NTFS DOS-namespace names: ntfscp writes none, so the image is mounted
// once with ntfs-3g (FUSE) to give two files one each. Where FUSE cannot be
// used (a container without /dev/fuse), the test says so and skips.
TEST(ImageFormats, NtfsShortNamesAreTheVolumes) {
    REQUIRE_IMAGES();
    for (const char* tool : {"mkntfs", "ntfscp", "ntfs-3g", "umount"}) REQUIRE_TOOL(tool);
    testfs::TempDir dir;
    std::string image = dir.path + "/ntfs.img", mnt = dir.path + "/mnt", tree = dir.path + "/tree";
    testfs::MakeDirs(mnt);
    testfs::MakeDirs(tree);
    testfs::WriteFile(tree + "/Paint Shop.exe", Infected(1, Strain::Cih1));
    testfs::WriteFile(tree + "/Other Program.exe", Infected(2, Strain::Remix));
    testfs::WriteFile(image, std::vector<uint8_t>(16 << 20, 0));
    testimg::Tool({"mkntfs", "-F", "-Q", "-q", image});
    for (const char* name : {"Paint Shop.exe", "Other Program.exe"})
        testimg::Tool({"ntfscp", "-q", image, tree + "/" + name, name});
    if (testimg::ToolStatus({"ntfs-3g", image, mnt}) != 0) GTEST_SKIP() << "ntfs-3g cannot mount here (no FUSE)";
    int named = testimg::ToolStatus({VIRAZAP_PYTHON, "-c",
                                     "import os, sys\n"
                                     "os.setxattr(sys.argv[1], 'system.ntfs_dos_name', b'PAINT~7.EXE')\n"
                                     "os.setxattr(sys.argv[2], 'system.ntfs_dos_name', b'OTHER.EXE')\n",
                                     mnt + "/Paint Shop.exe", mnt + "/Other Program.exe"});
    testimg::Tool({"umount", mnt});
    ASSERT_EQ(named, 0);
    testfs::RunResult scan = Virazap(image);
    EXPECT_EQ(testfs::Count(scan.out, "T:\\PAINT~7.EXE"), 1) << scan.out;
    EXPECT_EQ(testfs::Count(scan.out, "T:\\OTHER.EXE"), 1) << scan.out;
    EXPECT_EQ(testfs::Count(scan.out, "Found strain"), 2);
}

// ISO 9660: a level-1 disc shows its own names; on a Joliet disc The Sleuth
// Kit lists the Joliet names, which get aliases. Read-only media either way.
TEST(ImageFormats, IsoDiscsScanAndAreReadOnly) {
    REQUIRE_IMAGES();
    REQUIRE_TOOL("genisoimage");
    testfs::TempDir dir;
    std::string tree = dir.path + "/tree";
    testfs::MakeDirs(tree + "/SUB");
    testfs::WriteFile(tree + "/Paint Shop.exe", Infected(1, Strain::Cih1));
    testfs::WriteFile(tree + "/SUB/calc.exe", Infected(2, Strain::Remix));
    struct Disc {
        std::vector<std::string> options;
        const char* name;
    };
    for (const Disc& d : {Disc{{}, "T:\\PAINT_SH.EXE"}, Disc{{"-J", "-R"}, "T:\\PAINTS~1.EXE"}}) {
        std::string iso = dir.path + "/disc.iso";
        std::vector<std::string> argv = {"genisoimage", "-quiet", "-o", iso};
        argv.insert(argv.end(), d.options.begin(), d.options.end());
        argv.push_back(tree);
        testimg::Tool(argv);
        std::vector<uint8_t> before = testfs::ReadFile(iso);
        testfs::RunResult r = Virazap(iso, {"/REPAIR"});
        EXPECT_EQ(testfs::Count(r.out, d.name), 1) << r.out;
        EXPECT_EQ(testfs::Count(r.out, "T:\\SUB\\CALC.EXE"), 1) << r.out;
        EXPECT_EQ(testfs::Count(r.out, " Cannot open skipped"), 2);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(testfs::ReadFile(iso), before);
    }
}

// exFAT: the root's own metadata entries ($ALLOC_BITMAP, $UPCASE_TABLE) are
// no files DOS would show. (Nothing here writes files into exFAT.)
TEST(ImageFormats, ExfatShowsNoMetadataEntries) {
    REQUIRE_IMAGES();
    REQUIRE_TOOL("mkfs.exfat");
    testfs::TempDir dir;
    std::string image = dir.path + "/exfat.img";
    testfs::WriteFile(image, std::vector<uint8_t>(8 << 20, 0));
    testimg::Tool({"mkfs.exfat", image});
    ASSERT_NE(testimg::Tool({"fls", image}).find("$ALLOC_BITMAP"), std::string::npos);
    setenv("VIRAZAP_DRIVE_T", image.c_str(), 1);
    host::reset_for_test();
    dos::ffblk blk;
    EXPECT_EQ(dos::findfirst("T:\\*.*", &blk, 0x37), -1) << blk.ff_name;
    EXPECT_EQ(dos::_doserrno, dos::DOSERR_NOMORE) << "the volume is there, and empty";
    host::reset_for_test();
    unsetenv("VIRAZAP_DRIVE_T");
}

// What a file opened through the DOS services holds ("" when it cannot be
// opened).
std::string DosRead(const std::string& path) {
    int16_t h = dos::open(path.c_str(), 0x8001);
    if (h < 0) return "";
    char buf[64];
    int16_t n = dos::read(h, buf, sizeof buf);
    dos::close(h);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

// Many long names with one start, each needing a numbered alias, on the host
// tree and on an ext2 image of it (mke2fs -d): every entry gets a DOS name of
// its own, the numbers run with no gap but the one an 8.3 name holds
// (LONGNA~3.EXE), past ~9 the stem is one letter shorter, and each name,
// DOS or long in any letter case, opens the entry it names. On the host
// tree, a number freed by a rename is given to the next new long name.
TEST(ImageFormats, LongNamesWithOneStartAreNumberedAsOnTheHostTree) {
    REQUIRE_IMAGES();
    REQUIRE_TOOL("mke2fs");
    testfs::TempDir dir;
    std::string tree = dir.path + "/tree", image = dir.path + "/ext2.img";
    testfs::MakeDirs(tree);
    const int LONG_NAMES = 40;
    std::vector<std::string> expected = {"LONGNA~3.EXE", "own"};
    for (int i = 1; i <= LONG_NAMES; i++)
        testfs::WriteText(tree + "/Long name " + std::to_string(i) + ".exe", "long " + std::to_string(i));
    testfs::WriteText(tree + "/LONGNA~3.EXE", "own");
    testimg::Tool({"mke2fs", "-q", "-t", "ext2", "-d", tree, image, "4M"});
    std::vector<std::string> numbered;
    for (int n = 1; n <= LONG_NAMES + 1; n++)
        if (n != 3) numbered.push_back((n < 10 ? "LONGNA~" : "LONGN~") + std::to_string(n) + ".EXE");
    for (const std::string& drive : {tree, image}) {
        setenv("VIRAZAP_DRIVE_T", drive.c_str(), 1);
        host::reset_for_test();
        std::map<std::string, std::string> held;  // DOS name -> what it opens
        dos::ffblk blk;
        for (int r = dos::findfirst("T:\\*.EXE", &blk, 0x27); r == 0; r = dos::findnext(&blk))
            held[blk.ff_name] = DosRead(std::string("T:\\") + blk.ff_name);
        EXPECT_EQ(held.size(), size_t(LONG_NAMES + 1)) << drive;
        EXPECT_EQ(held["LONGNA~3.EXE"], "own") << drive;
        std::set<std::string> opened;
        for (const std::string& alias : numbered) {
            ASSERT_TRUE(held.count(alias)) << alias << " on " << drive;
            opened.insert(held[alias]);
        }
        EXPECT_EQ(opened.size(), size_t(LONG_NAMES)) << "each long name has a number of its own, on " << drive;
        EXPECT_EQ(opened.count("own"), 0u) << drive;
        for (int i : {1, 9, 10, LONG_NAMES}) {
            std::string want = "long " + std::to_string(i);
            EXPECT_EQ(DosRead("T:\\LONG NAME " + std::to_string(i) + ".EXE"), want) << drive;
            EXPECT_EQ(DosRead("T:\\Long name " + std::to_string(i) + ".exe"), want) << drive;
        }
    }
    setenv("VIRAZAP_DRIVE_T", tree.c_str(), 1);
    host::reset_for_test();
    dos::ffblk blk;
    ASSERT_EQ(dos::findfirst("T:\\LONGNA~1.EXE", &blk, 0x27), 0);
    std::string first = DosRead("T:\\LONGNA~1.EXE");
    ASSERT_EQ(dos::rename("T:\\LONGNA~1.EXE", "T:\\LONGNA~1.VXE"), 0);
    testfs::WriteText(tree + "/Long name 99.exe", "long 99");
    std::vector<std::string> found;
    for (int r = dos::findfirst("T:\\LONG*.EXE", &blk, 0x27); r == 0; r = dos::findnext(&blk))
        found.push_back(blk.ff_name);
    EXPECT_EQ(DosRead("T:\\LONGNA~1.EXE"), "long 99") << "the freed number is taken again";
    EXPECT_EQ(DosRead("T:\\LONGNA~1.VXE"), first);
    EXPECT_EQ(found.size(), size_t(LONG_NAMES + 1));
    host::reset_for_test();
    unsetenv("VIRAZAP_DRIVE_T");
}

// A FAT directory's short entries are shown as the volume holds them, also
// two that hold the same name (made so by hand, as a damaged volume may
// be): DOS and mdir list both under it, and no alias is made up for either.
TEST(ImageFormats, FatShortNamesAreTheVolumesEvenWhenTwoAreAlike) {
    REQUIRE_IMAGES();
    testfs::TempDir dir;
    std::string image = dir.path + "/fat.img";
    testimg::MakeFat(image, 12, 1440);
    for (const char* name : {"A.EXE", "B.EXE"}) {
        testfs::WriteText(dir.path + "/" + name, name);
        testimg::Tool({"mcopy", "-i", image, dir.path + "/" + name, std::string("::") + name});
    }
    std::vector<uint8_t> bytes = testfs::ReadFile(image);
    const char b11[] = "B       EXE";
    auto at = std::search(bytes.begin(), bytes.end(), b11, b11 + 11);
    ASSERT_NE(at, bytes.end());
    *at = 'A';
    testfs::WriteFile(image, bytes);
    std::vector<std::string> theirs, ours;
    for (const testimg::MdirEntry& e : testimg::Mdir(image, "/")) theirs.push_back(e.dos);
    setenv("VIRAZAP_DRIVE_T", image.c_str(), 1);
    host::reset_for_test();
    dos::ffblk blk;
    for (int r = dos::findfirst("T:\\*.*", &blk, 0x27); r == 0; r = dos::findnext(&blk)) ours.push_back(blk.ff_name);
    host::reset_for_test();
    unsetenv("VIRAZAP_DRIVE_T");
    EXPECT_EQ(ours, (std::vector<std::string>{"A.EXE", "A.EXE"}));
    EXPECT_EQ(ours, theirs);
}

// Bad images: each a small FAT16 image with two infected files, bent one
// way. A run never hangs or crashes, and whatever it writes lies in those
// files' own clusters and entries as they were before the image was bent.
struct Bent {
    const char* what;
    void (*bend)(std::vector<uint8_t>& image);
};

uint32_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at] | (b[at + 1] << 8)); }
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
size_t EntryOf(const std::vector<uint8_t>& b, const char* name11) {
    auto at = std::search(b.begin(), b.end(), name11, name11 + 11);
    return at == b.end() ? 0 : size_t(at - b.begin());
}
size_t FatAt(const std::vector<uint8_t>& b, uint32_t cluster) { return Get16(b, 14) * 512u + 2 * cluster; }
size_t ClusterAt(const std::vector<uint8_t>& b, uint32_t cluster) {
    uint32_t first = Get16(b, 14) + b[16] * Get16(b, 22) + Get16(b, 17) * 32 / 512;
    return (first + cluster - 2) * 512u;
}
uint32_t FirstCluster(const std::vector<uint8_t>& b, const char* name11) { return Get16(b, EntryOf(b, name11) + 26); }

const Bent BENT[] = {
    {"cut after its FATs", [](std::vector<uint8_t>& b) { b.resize(ClusterAt(b, 2) - 4096); }},
    {"cut inside a file", [](std::vector<uint8_t>& b) { b.resize(ClusterAt(b, FirstCluster(b, "VICTIM  EXE")) + 700); }},
    {"a chain that loops", [](std::vector<uint8_t>& b) {
         uint32_t c = FirstCluster(b, "VICTIM  EXE");
         Put16(b, FatAt(b, c + 1), c);
     }},
    {"a chain that leaves the volume", [](std::vector<uint8_t>& b) {
         Put16(b, FatAt(b, FirstCluster(b, "VICTIM  EXE") + 1), 0xFFF0 - 1);
     }},
    {"a first cluster past the end", [](std::vector<uint8_t>& b) { Put16(b, EntryOf(b, "VICTIM  EXE") + 26, 0xFF00); }},
    {"a first cluster in the FAT area", [](std::vector<uint8_t>& b) { Put16(b, EntryOf(b, "VICTIM  EXE") + 26, 1); }},
    {"a size past its chain", [](std::vector<uint8_t>& b) { Put16(b, EntryOf(b, "VICTIM  EXE") + 29, 0x0100); }},
    {"a directory that contains itself", [](std::vector<uint8_t>& b) {
         size_t inner = EntryOf(b, "INNER   EXE");
         b[inner + 11] = 0x10;
         Put16(b, inner + 26, FirstCluster(b, "SUB        "));
     }},
    {"a boot sector that claims more sectors", [](std::vector<uint8_t>& b) {
         Put16(b, 19, 0);
         Put16(b, 32, 0xFFFF);
         Put16(b, 34, 0x7FFF);
     }},
    {"a boot sector that claims a huge FAT", [](std::vector<uint8_t>& b) { Put16(b, 22, 0xFFFF); }},
    {"a boot sector that claims a huge root", [](std::vector<uint8_t>& b) { Put16(b, 17, 0xFFF0); }},
    {"a boot sector with no sectors per cluster", [](std::vector<uint8_t>& b) { b[13] = 0; }},
    {"a directory whose cluster is past the end",  // The Sleuth Kit lists no such entry
     [](std::vector<uint8_t>& b) { Put16(b, EntryOf(b, "SUB        ") + 26, 0xFF00); }},
    {"a directory whose cluster is marked bad",
     [](std::vector<uint8_t>& b) { Put16(b, FatAt(b, FirstCluster(b, "SUB        ")), 0xFFF7); }},
};

TEST(BadImages, NeverHangCrashOrWriteOutsideTheFiles) {
    REQUIRE_IMAGES();
    REQUIRE_TOOL("istat");
    REQUIRE_TOOL("timeout");
    testfs::TempDir dir;
    std::string tree = dir.path + "/tree", clean = dir.path + "/clean.img";
    testfs::MakeDirs(tree + "/SUB");
    testfs::WriteFile(tree + "/VICTIM.EXE", Infected(1, Strain::Cih1));
    testfs::WriteFile(tree + "/SUB/INNER.EXE", Infected(2, Strain::Remix));
    testimg::MakeFat(clean, 16, 16384);
    testimg::CopyTree(clean, tree);
    std::vector<uint8_t> original = testfs::ReadFile(clean);
    std::vector<bool> allowed =
        MayChange(clean, original, {{"VICTIM.EXE", "VICTIM.EXE"}, {"SUB/INNER.EXE", "INNER.EXE"}});
    for (const Bent& b : BENT) {
        std::vector<uint8_t> image = original;
        b.bend(image);
        std::string path = dir.path + "/bent.img";
        testfs::WriteFile(path, image);
        testfs::RunResult r = testfs::Run({"timeout", "60", VIRAZAP_BIN, "T:\\", "/REPAIR"}, "",
                                          {"VIRAZAP_DRIVE_T=" + path});
        EXPECT_LE(r.status, 2) << b.what << ": no hang (124) and no signal";
        if (strstr(b.what, "marked bad")) {  // said as a directory that cannot be opened
            EXPECT_EQ(testfs::Count(r.out, "Error opening T:\\SUB"), 1) << r.out;
        }
        // The walk's totals, or the volume is not there to walk.
        EXPECT_EQ(testfs::Count(r.out, "files scanned.") + testfs::Count(r.out, "Error : Path not found"), 1)
            << b.what;
        std::vector<uint8_t> after = testfs::ReadFile(path);
        ASSERT_EQ(after.size(), image.size()) << b.what;
        size_t outside = 0;
        for (size_t i = 0; i < after.size(); i++)
            if (after[i] != image[i] && !allowed[i]) outside++;
        EXPECT_EQ(outside, 0u) << b.what;
    }
}

// The Sleuth Kit and libarchive are opened when the first image drive or
// container is reached: a run over the host tree alone loads neither (the
// dynamic loader's own account, LD_DEBUG), a run over an image drive loads
// The Sleuth Kit, one that looks into a ZIP file libarchive.
TEST(ImageLibrary, IsLoadedOnlyWhenADriveNeedsIt) {
    REQUIRE_IMAGES();
    REQUIRE_ARCHIVES();
    testfs::TempDir dir;
    std::string image = dir.path + "/fat.img", tree = dir.path + "/tree", zipped = dir.path + "/zipped";
    testfs::MakeDirs(tree);
    testfs::MakeDirs(zipped);
    testfs::WriteFile(tree + "/SETUP.EXE", Infected(1, Strain::Cih1));
    testimg::MakeFat(image, 12, 1440);
    testimg::Tool({"mcopy", "-i", image, tree + "/SETUP.EXE", "::SETUP.EXE"});
    testbox::Build(testbox::Kind::Zip, zipped + "/GAME.ZIP", tree);
    struct Case {
        std::string drive, option;
        bool tsk, libarchive;
    } cases[] = {
        {tree, "/ARCHIVES", false, false},
        {image, "", true, false},
        {zipped, "", false, false},
        {zipped, "/ARCHIVES", false, true},
    };
    for (const Case& c : cases) {
        testfs::RunResult r = testfs::Run(
            {"sh", "-c", "exec \"$0\" 'T:\\' $1 2>&1 >/dev/null", VIRAZAP_BIN, c.option}, "",
            {"VIRAZAP_DRIVE_T=" + c.drive, "LD_DEBUG=files"});
        std::string what = c.drive + " " + c.option;
        EXPECT_EQ(r.out.find("libtsk.so") != std::string::npos, c.tsk) << what;
        EXPECT_EQ(r.out.find("libarchive.so") != std::string::npos, c.libarchive) << what;
    }
}

// Standard error, and the screen, taken aside while a test calls the DOS
// services as a run would; what was said, once Said() ends it. The host's
// own calls are put back then.
struct StandardError {
    std::string file;
    int err, saved, nowhere;
    explicit StandardError(const std::string& dir) : file(dir + "/err") {
        err = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        saved = dup(2);
        dup2(err, 2);
        nowhere = open("/dev/null", O_WRONLY);
        host::reset_screen_for_test(nowhere);
    }
    std::string Said() {
        dup2(saved, 2);
        close(saved);
        close(err);
        host::sys = host::real;
        host::reset_for_test();
        host::reset_screen_for_test(-1);
        close(nowhere);
        std::vector<uint8_t> said = testfs::ReadFile(file);
        return std::string(said.begin(), said.end());
    }
};

// When the library cannot be opened, or lacks a function the way calls, the
// drive is not there and standard error says why in one line; after a reset
// with the host's own calls the same drive is read.
std::string asked_for;
char dlerror_text[256];
void* AbsentDlopen(const char* file, int) {
    asked_for = file;
    snprintf(dlerror_text, sizeof dlerror_text, "%s: cannot open shared object file: No such file or directory", file);
    return nullptr;
}
char* TheDlerror() { return dlerror_text; }
void* LackingDlsym(void* handle, const char* name) {
    return strcmp(name, "tsk_fs_open_img") == 0 ? nullptr : host::real.dlsym(handle, name);
}

TEST(ImageLibrary, OneThatCannotBeLoadedLeavesTheDriveOutAndSaysWhy) {
    REQUIRE_IMAGES();
    testfs::TempDir dir;
    std::string image = dir.path + "/fat.img";
    testimg::MakeFat(image, 12, 1440);
    setenv("VIRAZAP_DRIVE_T", image.c_str(), 1);
    struct Case {
        void (*bend)();
        std::string (*said)();
    } cases[] = {
        {[] { host::sys.dlopen = AbsentDlopen, host::sys.dlerror = TheDlerror; },
         [] { return asked_for + ": cannot open shared object file: No such file or directory"; }},
        {[] { host::sys.dlsym = LackingDlsym; }, [] { return asked_for + " has no tsk_fs_open_img"; }},
    };
    for (const Case& c : cases) {  // the second keeps the soname the first was asked for
        host::reset_for_test();
        c.bend();
        StandardError aside(dir.path);
        dos::ffblk blk;
        dos::_doserrno = 0;
        EXPECT_EQ(dos::findfirst("T:\\*.*", &blk, 0x27), -1);
        EXPECT_EQ(dos::_doserrno, dos::DOSERR_NOPATH);
        EXPECT_EQ(dos::findfirst("T:\\*.*", &blk, 0x27), -1) << "said once";
        EXPECT_EQ(dos::open("T:\\SETUP.EXE", 0x8001), -1);
        std::string said = aside.Said();
        EXPECT_EQ(asked_for.rfind("libtsk.so.", 0), 0u) << "the soname, not the development link: " << asked_for;
        EXPECT_EQ(said, "Drive T: " + image + ": The Sleuth Kit cannot be loaded (" + c.said() + ")\n");
    }
    dos::ffblk blk;
    EXPECT_EQ(dos::findfirst("T:\\*.*", &blk, 0x27), -1);
    EXPECT_EQ(dos::_doserrno, dos::DOSERR_NOMORE) << "loaded now: the volume is there, and empty";
    host::reset_for_test();
    unsetenv("VIRAZAP_DRIVE_T");
}

// libarchive likewise, when the first container is looked into: without it
// no archive is opened (each is a directory that cannot be opened, as a
// broken one is) and standard error says why once; after a reset with the
// host's own calls the same archive is read.
void* NoLibarchive(const char* file, int mode) {
    if (strncmp(file, "libarchive.so.", 14) == 0) return AbsentDlopen(file, mode);
    return host::real.dlopen(file, mode);
}

TEST(ArchiveLibrary, OneThatCannotBeLoadedOpensNoArchiveAndSaysWhyOnce) {
    REQUIRE_ARCHIVES();
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/members");
    testfs::WriteFile(dir.path + "/members/SETUP.EXE", Infected(1, Strain::Cih1));
    testbox::Build(testbox::Kind::Zip, dir.path + "/GAME.ZIP", dir.path + "/members");
    std::string mask = dir.path + "/GAME.ZIP/*.*";
    host::reset_for_test();
    dos::_dos_lookinside(1);
    host::sys.dlopen = NoLibarchive;
    host::sys.dlerror = TheDlerror;
    asked_for.clear();
    StandardError aside(dir.path);
    dos::ffblk blk;
    EXPECT_EQ(dos::findfirst(mask.c_str(), &blk, 0x27), -1);
    EXPECT_EQ(dos::findfirst(mask.c_str(), &blk, 0x27), -1);
    std::string said = aside.Said();
    EXPECT_EQ(asked_for.rfind("libarchive.so.", 0), 0u) << "the soname, not the development link: " << asked_for;
    EXPECT_EQ(said,
              "Containers: libarchive cannot be loaded (" + asked_for +
                  ": cannot open shared object file: No such file or directory), none is opened\n");
    dos::_dos_lookinside(1);
    ASSERT_EQ(dos::findfirst(mask.c_str(), &blk, 0x27), 0) << "loaded now";
    EXPECT_STREQ(blk.ff_name, "SETUP.EXE");
    dos::_dos_lookinside(0);
    host::reset_for_test();
}

}  // namespace
