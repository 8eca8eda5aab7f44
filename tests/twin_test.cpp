// The Windows build against the Linux build: each runs on its own fresh copy
// of the same tree, at the same place, with the same arguments; transcripts
// (the Windows one with CR LF line ends), exit statuses and every resulting
// file must agree. Run with VIRAZAP_EXE naming a virazap.exe
// (tests/stages/50-windows.sh does).
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"
#include "support/program.h"

namespace {

using testinfect::InfectOptions;

std::vector<uint8_t> Program(const InfectOptions* o, uint32_t second_at = 0) {
    testpe::Layout l = testpe::SmallProgram();
    l.sections[0].SizeOfRawData = 0x1000;  // room for a long entry fragment
    l.sections[1].PointerToRawData = 0x1400;
    std::vector<uint8_t> image = testpe::Build(l);
    if (!o) return image;
    InfectOptions with = *o;
    if (second_at) {
        with.secondSignatureAt = second_at;
        with.entrySize = second_at + 60;
        with.entryPlace = testinfect::Place::SectionSlack;
    }
    std::string why;
    EXPECT_TRUE(testinfect::Infect(image, with, &why)) << why;
    return image;
}

// Every kind of file the scan and the repair meet: clean, each strain, both
// in one file, too short to repair (quarantined, also under a name already
// taken and without an extension), read-only, a DOS program, a text; names
// in both letter cases and named like devices, an empty directory, and one
// so deep that its mask is left out.
void MakeTree(const std::string& root) {
    InfectOptions cih;
    cih.fragments = {{200}, {48}};
    InfectOptions remix;
    remix.strain = testinfect::Strain::Remix;
    remix.entryPlace = testinfect::Place::SectionSlack;
    remix.fragments = {{64}};
    InfectOptions stub;
    stub.entrySize = 60;
    std::vector<uint8_t> dos = {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0};
    dos.resize(128, 0);
    const std::string deep = "/TREE/T/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/";
    for (const char* dir : {"/TREE/sub/deeper", "/TREE/EMPTY", "/TREE/T"})
        testfs::MakeDirs(root + dir);
    testfs::MakeDirs(root + deep + "GGGGGGG");
    testfs::MakeDirs(root + deep + "HHHHHHHH");
    struct File {
        std::string name;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"/TREE/CLEAN.EXE", Program(nullptr)},
        {"/TREE/CIH.EXE", Program(&cih)},
        {"/TREE/REMIX.EXE", Program(&remix)},
        {"/TREE/BOTH.EXE", Program(&cih, 640)},
        {"/TREE/SHORT.EXE", Program(&stub)},
        {"/TREE/TAKEN.EXE", Program(&stub)},
        {"/TREE/TAKEN.VXE", {'k', 'e', 'p', 't'}},
        {"/TREE/NOEXT", Program(&stub)},
        {"/TREE/LOCKED.EXE", Program(&cih)},
        {"/TREE/DOS.EXE", dos},
        {"/TREE/notes.txt", {'t', 'e', 'x', 't', '\n'}},
        {"/TREE/sub/lower.exe", Program(&remix)},
        {"/TREE/sub/CON", Program(&cih)},  // device names on Windows, unless \\?\ paths are used
        {"/TREE/sub/NUL.EXE", Program(&remix)},
        {"/TREE/sub/deeper/X.EXE", Program(&cih)},
        {deep + "GGGGGGG/X.EXE", Program(&cih)},
        {deep + "HHHHHHHH/X.EXE", Program(&cih)},
    };
    for (const File& f : files) testfs::WriteFile(root + f.name, f.bytes);
    // A long name typed on the command line, beyond ASCII (UTF-8 on both).
    testfs::MakeDirs(root + "/\xc3\x84pfel");
    testfs::WriteFile(root + "/\xc3\x84pfel/CIH.EXE", Program(&cih));
    chmod((root + "/TREE/LOCKED.EXE").c_str(), 0444);
}

std::string WithCrLf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(Twin, TheWindowsBuildLeavesWhatTheLinuxBuildLeaves) {
    if (testprog::WindowsBuild().empty()) GTEST_SKIP() << "VIRAZAP_EXE names no Windows build";
    REQUIRE_TOOL("wine");
    testfs::TempDir tmp;
    const std::string root = tmp.path + "/run";
    // The host root as drive Z:, as Wine maps it.
    std::string z = "Z:" + root + "/TREE";
    for (char& c : z)
        if (c == '/') c = '\\';
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"TREE"},
        {"TREE", "/REPAIR"},
        {"tree/sub/*.EXE", "/repair"},
        {"TREE\\SHORT.EXE", "/REPAIR"},
        {"TREE\\*.EXE", "/REPAIR"},
        {z, "/REPAIR"},
        {"\xc3\x84pfel", "/REPAIR"},
        {"MISSING"},
    };
    for (const std::vector<std::string>& args : cases) {
        std::string shown;
        for (const std::string& a : args) shown += " " + a;
        SCOPED_TRACE("virazap" + shown);
        MakeTree(root);
        testfs::RunResult linux = testprog::Linux(args, root, {"VIRAZAP_DRIVE_Z=/"});
        testfs::Tree linux_tree = testfs::Snapshot(root);
        testfs::Run({"rm", "-rf", root});
        MakeTree(root);
        testfs::RunResult windows = testprog::Windows(args, root, true);
        testfs::Tree windows_tree = testfs::Snapshot(root);
        testfs::Run({"rm", "-rf", root});
        EXPECT_EQ(windows.status, linux.status);
        EXPECT_EQ(windows.out, WithCrLf(linux.out));
        EXPECT_EQ(windows_tree.size(), linux_tree.size());
        for (const auto& e : linux_tree) {
            SCOPED_TRACE(e.first);
            ASSERT_EQ(windows_tree.count(e.first), 1u);
            EXPECT_EQ(windows_tree.at(e.first).mode, e.second.mode);
            EXPECT_TRUE(windows_tree.at(e.first).bytes == e.second.bytes);
        }
    }
}

// Wine shows a host symbolic link as what it points to, not as a reparse
// point: the Windows build must still find that the place differs from the
// listing's, and neither enter nor open nor repair anything through one
// below the path given. Within the path given, links are followed.
TEST(Twin, NothingIsRepairedThroughALinkBelowThePath) {
    if (testprog::WindowsBuild().empty()) GTEST_SKIP() << "VIRAZAP_EXE names no Windows build";
    REQUIRE_TOOL("wine");
    testfs::TempDir tmp;
    InfectOptions cih;
    cih.fragments = {{200}};
    const std::vector<uint8_t> infected = Program(&cih);
    testfs::MakeDirs(tmp.path + "/OUT");
    testfs::MakeDirs(tmp.path + "/T");
    testfs::WriteFile(tmp.path + "/OUT/CALC.EXE", infected);
    ASSERT_EQ(symlink("../OUT", (tmp.path + "/T/LINKDIR").c_str()), 0);
    ASSERT_EQ(symlink("../OUT/CALC.EXE", (tmp.path + "/T/LINK.EXE").c_str()), 0);
    ASSERT_EQ(symlink("OUT", (tmp.path + "/GIVEN").c_str()), 0);
    testfs::RunResult r = testprog::Windows({"T", "/REPAIR"}, tmp.path);
    EXPECT_EQ(r.out.find("CALC.EXE"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Removed"), std::string::npos) << r.out;
    EXPECT_TRUE(testfs::ReadFile(tmp.path + "/OUT/CALC.EXE") == infected);
    r = testprog::Windows({"GIVEN", "/REPAIR"}, tmp.path);
    EXPECT_NE(r.out.find("Scanning : GIVEN\\CALC.EXE\nFound strain of W95.CIH1.x !   Removed\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
