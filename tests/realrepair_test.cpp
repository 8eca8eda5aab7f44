// The built program repairing real PE32 programs, compiled with mingw-w64 at
// test time and infected by our own infector: every repaired file equals the
// original but for the entry section's characteristics, and runs under Wine
// as the original does; a scan alone changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/fsutil.h"
#include "support/infect.h"
#include "support/mingw.h"
#include "support/peimage.h"
#include "support/program.h"

namespace {

using testinfect::InfectOptions;
using testinfect::Place;
using testinfect::Strain;

// The original as a repair leaves it: the section holding the entry point
// (the first whose [VirtualAddress, VirtualAddress + SizeOfRawData] holds
// it) gets the characteristics 0x60000020.
std::vector<uint8_t> AsRepaired(std::vector<uint8_t> b) {
    uint32_t pe = testpe::Get32(b, 60);
    uint32_t entry = testpe::Get32(b, pe + 40);
    uint32_t n = b[pe + 6] | b[pe + 7] << 8;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t h = pe + 248 + 40 * i;
        uint32_t va = testpe::Get32(b, h + 12), raw = testpe::Get32(b, h + 16);
        if (entry >= va && entry <= va + raw) {
            testpe::Put32(b, h + 36, 0x60000020);
            break;
        }
    }
    return b;
}

TEST(RealRepair, RepairedProgramsRunAsBefore) {
    REQUIRE_TOOL(testmingw::CompilerFor(testmingw::Kind::Exe32));
    REQUIRE_TOOL("wine");
    std::string built = testmingw::Build("hello", testmingw::Kind::Exe32);
    ASSERT_FALSE(built.empty());
    const std::vector<uint8_t> clean = testfs::ReadFile(built);

    // Each strain, entry code in the header's and in a section's slack, with
    // tables of 0, 1 and 2 fragments.
    testfs::TempDir dir;
    std::string tree = dir.path + "/TREE";
    testfs::MakeDirs(tree + "/SUB");
    std::vector<std::string> repaired;
    for (Strain strain : {Strain::Cih1, Strain::Remix}) {
        for (Place place : {Place::HeaderSlack, Place::SectionSlack}) {
            for (size_t n = 0; n <= 2; n++) {
                InfectOptions o;
                o.strain = strain;
                o.entryPlace = place;
                const uint32_t sizes[] = {120, 64};
                for (size_t k = 0; k < n; k++) o.fragments.push_back({sizes[k]});
                std::string name = std::string("/SUB/") + (strain == Strain::Cih1 ? "C" : "R") +
                                   (place == Place::HeaderSlack ? "H" : "S") +
                                   std::to_string(n) + ".EXE";
                std::vector<uint8_t> image = clean;
                std::string why;
                ASSERT_TRUE(testinfect::Infect(image, o, &why)) << name << ": " << why;
                testfs::WriteFile(tree + name, image);
                repaired.push_back(name);
            }
        }
    }
    // Beside them: a clean copy, a text, an entry fragment too short to
    // repair (renamed), a read-only infected file (left alone, also as root).
    testfs::WriteFile(tree + "/CLEAN.EXE", clean);
    testfs::WriteText(tree + "/NOTES.TXT", "not a program\n");
    std::vector<uint8_t> image = clean;
    InfectOptions shortOne;
    shortOne.entrySize = 60;
    ASSERT_TRUE(testinfect::Infect(image, shortOne, nullptr));
    testfs::WriteFile(tree + "/SHORT.EXE", image);
    image = clean;
    ASSERT_TRUE(testinfect::Infect(image, InfectOptions(), nullptr));
    testfs::WriteFile(tree + "/LOCKED.EXE", image);
    chmod((tree + "/LOCKED.EXE").c_str(), 0444);

    // A scan alone leaves every byte, name and attribute as it was.
    const testfs::Tree before = testfs::Snapshot(tree);
    testfs::RunResult scan = testprog::Virazap({tree});
    EXPECT_EQ(scan.status, 1);
    EXPECT_EQ(testfs::Count(scan.out, "\nFound strain of "), 14) << scan.out;
    EXPECT_EQ(testfs::Snapshot(tree), before);

    // With /REPAIR only the infected files change.
    testfs::RunResult run = testprog::Virazap({tree, "/REPAIR"});
    EXPECT_EQ(run.status, 2) << "the read-only file could not be repaired";
    EXPECT_EQ(testfs::Count(run.out, " !   Removed\n"), 12) << run.out;
    EXPECT_EQ(testfs::Count(run.out, "\nFound strain of W95.CIH1.x !  Cannot open skipped\n"), 1);
    EXPECT_NE(run.out.find("\n14 files were found infected.\n12 files were cleaned.\n"),
              std::string::npos)
        << run.out;
    testfs::Tree want = before;
    for (const std::string& name : repaired) want[name].bytes = AsRepaired(clean);
    want["/SHORT.VXE"] = want.at("/SHORT.EXE");
    want.erase("/SHORT.EXE");
    testfs::Tree after = testfs::Snapshot(tree);
    for (const auto& e : want) {
        SCOPED_TRACE(e.first);
        ASSERT_EQ(after.count(e.first), 1u);
        EXPECT_TRUE(after.at(e.first) == e.second);
    }
    EXPECT_EQ(after.size(), want.size());

    // And each repaired program does what the original does.
    testfs::RunResult original = testprog::RunUnderWine({built});
    ASSERT_EQ(original.status, 0);
    ASSERT_FALSE(original.out.empty());
    for (const std::string& name : repaired) {
        SCOPED_TRACE(name);
        testfs::RunResult r = testprog::RunUnderWine({tree + name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, original.out);
    }
}

}  // namespace
