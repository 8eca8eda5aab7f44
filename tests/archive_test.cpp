// Containers looked into with /ARCHIVES: archives and disk images built here
// with Debian's tools (tests/support/containers.*), walked as directories
// of their members and compared with runs over the same members on a host
// tree; repairs refused on read-only containers and made in place in a raw
// FAT image; bombs and broken containers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "support/containers.h"
#include "support/diskimage.h"
#include "support/fsutil.h"
#include "support/infect.h"
#include "support/mingw.h"
#include "support/peimage.h"

namespace {

using testbox::Kind;
using testinfect::Strain;

std::vector<uint8_t> Program(uint8_t flavour) {
    std::vector<uint8_t> image = testpe::Build(testpe::SmallProgram());
    const uint8_t code[] = {0x55, 0x89, 0xE5, 0xB8, flavour, 0, 0, 0, 0x5D, 0xC3};
    std::copy(code, code + sizeof code, image.begin() + 0x400);
    for (int i = 0; i < 16; i++) image[0x600 + i] = uint8_t('A' + (flavour + i) % 26);
    return image;
}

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

// The members every container holds: each strain, one too short to
// repair, a clean program, a text, and a subdirectory.
void WriteMembers(const std::string& root, uint8_t flavour) {
    testfs::MakeDirs(root + "/SUB");
    testfs::WriteFile(root + "/CLEAN.EXE", Program(flavour));
    testfs::WriteText(root + "/README.TXT", "Members of a container.\n");
    testfs::WriteFile(root + "/REMIX.EXE", Infected(uint8_t(flavour + 1), Strain::Remix));
    testfs::WriteFile(root + "/SETUP.EXE", Infected(uint8_t(flavour + 2), Strain::Cih1));
    testfs::WriteFile(root + "/SHORT.EXE", Infected(uint8_t(flavour + 3), Strain::Cih1, 60));
    testfs::WriteFile(root + "/SUB/CALC.EXE", Infected(uint8_t(flavour + 4), Strain::Remix));
}

struct Made {
    Kind kind;
    const char* name;
};
// Every container of the comparison, each under a name that is also a
// valid directory name, so the host tree of its members can carry it.
const Made EVERY_KIND[] = {
    {Kind::Zip, "GAME.ZIP"},     {Kind::SevenZip, "GAME.7Z"}, {Kind::Cab, "GAME.CAB"},
    {Kind::Lzh, "GAME.LZH"},     {Kind::TarGz, "GAME.TGZ"},   {Kind::TarXz, "GAME.TXZ"},
    {Kind::Iso, "CD.ISO"},       {Kind::Fat12, "DISK1.IMG"},  {Kind::Fat32, "HARD.IMG"},
    {Kind::Vmdk, "DISK.VMD"},
};

bool HaveTools(Kind kind, std::string* missing) {
    for (const std::string& t : testbox::ToolsFor(kind))
        if (!testfs::HaveTool(t)) {
            *missing = t;
            return false;
        }
    return true;
}

#define REQUIRE_KIND(kind)                                                             \
    do {                                                                               \
        std::string missing;                                                           \
        if (!HaveTools(kind, &missing)) REQUIRE_TOOL(missing);                          \
    } while (0)

#define REQUIRE_CONTAINERS()                                                           \
    do {                                                                               \
        if (!VIRAZAP_HAVE_IMAGES) {                                                    \
            if (testfs::InCI()) FAIL() << "built without The Sleuth Kit (libtsk-dev)"; \
            GTEST_SKIP() << "built without The Sleuth Kit; .ci/install installs libtsk-dev"; \
        }                                                                              \
        for (const Made& m : EVERY_KIND) REQUIRE_KIND(m.kind);                          \
    } while (0)

testfs::RunResult Virazap(const std::string& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), VIRAZAP_BIN);
    return testfs::Run(args, cwd);
}

// The containers of EVERY_KIND under dir/C, one nest (an ISO holding a ZIP
// holding a floppy), and dir/E: the same members on the host tree, each
// under a directory named as its container.
struct Collection {
    testfs::TempDir dir;
    std::string c, e;
    Collection() {
        c = dir.path + "/C";
        e = dir.path + "/E";
        testfs::MakeDirs(c);
        uint8_t flavour = 1;
        for (const Made& m : EVERY_KIND) {
            std::string members = e + "/" + m.name;
            WriteMembers(members, flavour);
            flavour = uint8_t(flavour + 8);
            testbox::Build(m.kind, c + "/" + m.name, members);
        }
        // NEST.ISO\INNER.ZIP\FLOPPY.IMG\...
        std::string nest = e + "/NEST.ISO/INNER.ZIP/FLOPPY.IMG";
        WriteMembers(nest, flavour);
        std::string staging = dir.path + "/staging";
        testfs::MakeDirs(staging + "/zip");
        testfs::MakeDirs(staging + "/iso");
        testbox::Build(Kind::Fat12, staging + "/zip/FLOPPY.IMG", nest);
        testbox::Build(Kind::Zip, staging + "/iso/INNER.ZIP", staging + "/zip");
        testbox::Build(Kind::Iso, c + "/NEST.ISO", staging + "/iso");
    }
};

TEST(Containers, WalkAsTheSameMembersOnTheHostTree) {
    REQUIRE_CONTAINERS();
    Collection k;
    testfs::RunResult inside = Virazap(k.dir.path, {"C", "/ARCHIVES"});
    testfs::RunResult host = Virazap(k.dir.path, {"E"});
    std::string expected = host.out;
    for (size_t at; (at = expected.find("Scanning : E\\")) != std::string::npos;)
        expected.replace(at, 13, "Scanning : C\\");
    EXPECT_EQ(inside.out, expected);
    EXPECT_EQ(inside.status, host.status);
    EXPECT_EQ(testfs::Count(inside.out, "Found strain"), 11 * 4);
    EXPECT_EQ(testfs::Count(inside.out, "C\\NEST.ISO\\INNER.ZIP\\FLOPPY.IMG\\SUB\\CALC.EXE"), 1);
}

// The collection of the first report: six containers, one infected
// program in each. Without the option the run says what it left unopened.
TEST(Containers, SixContainersGiveSixFinds) {
    REQUIRE_CONTAINERS();
    testfs::TempDir dir;
    std::string members = dir.path + "/members", coll = dir.path + "/COLL";
    testfs::MakeDirs(members);
    testfs::MakeDirs(coll);
    testfs::WriteFile(members + "/SETUP.EXE", Infected(1, Strain::Cih1));
    const Made six[] = {{Kind::Zip, "GAME.ZIP"}, {Kind::SevenZip, "GAME.7Z"}, {Kind::Cab, "GAME.CAB"},
                        {Kind::Lzh, "GAME.LZH"}, {Kind::Fat12, "DISK1.IMG"}, {Kind::Iso, "CD.ISO"}};
    for (const Made& m : six) testbox::Build(m.kind, coll + "/" + m.name, members);
    testfs::RunResult plain = Virazap(dir.path, {"COLL"});
    EXPECT_EQ(testfs::Count(plain.out, "0 files were found infected."), 1);
    EXPECT_EQ(plain.status, 0);
    testfs::RunResult note = testfs::Run({"sh", "-c", std::string(VIRAZAP_BIN) + " COLL 2>&1 >/dev/null"}, dir.path);
    EXPECT_EQ(note.out, "virazap: 6 archives or disk images were not looked into; /ARCHIVES scans inside them\n");
    testfs::RunResult inside = Virazap(dir.path, {"coll", "/archives"});
    for (const Made& m : six)
        EXPECT_EQ(testfs::Count(inside.out, "COLL\\" + std::string(m.name) + "\\SETUP.EXE\nFound strain of W95.CIH1.x"), 1)
            << m.name << "\n" << inside.out;
    EXPECT_EQ(testfs::Count(inside.out, "6 files were found infected."), 1);
    EXPECT_EQ(inside.status, 1);
    testfs::RunResult silent = testfs::Run({"sh", "-c", std::string(VIRAZAP_BIN) + " COLL /ARCHIVES 2>&1 >/dev/null"}, dir.path);
    EXPECT_EQ(silent.out, "");
}

// A path typed through a container, with a mask inside it; a drive mapped
// to an archive.
TEST(Containers, TypedPathsGoThroughContainers) {
    REQUIRE_CONTAINERS();
    testfs::TempDir dir;
    std::string members = dir.path + "/members";
    WriteMembers(members, 1);
    testbox::Build(Kind::Zip, dir.path + "/GAME.ZIP", members);
    testfs::RunResult masked = Virazap(dir.path, {"GAME.ZIP\\SUB\\*.EXE", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(masked.out, "GAME.ZIP\\SUB\\CALC.EXE\nFound strain"), 1) << masked.out;
    EXPECT_EQ(testfs::Count(masked.out, "Found strain"), 1);
    testfs::RunResult without = Virazap(dir.path, {"GAME.ZIP\\SUB\\*.EXE"});
    EXPECT_EQ(testfs::Count(without.out, "Error : Path not found"), 1) << without.out;
    testfs::RunResult drive =
        testfs::Run({VIRAZAP_BIN, "Z:\\", "/ARCHIVES"}, dir.path, {"VIRAZAP_DRIVE_Z=" + dir.path + "/GAME.ZIP"});
    EXPECT_EQ(testfs::Count(drive.out, "Found strain"), 4) << drive.out;
}

}  // namespace
