// CD dumps and emulator disks looked into with /ARCHIVES, as collections
// of 1990s software keep them: BIN/CUE, CloneCD's .img, Alcohol's .mdf,
// Nero's .nrg and cdrdao's .toc written from genisoimage's disc by the
// tests' own sector writer (support/cddump.h); qcow2, VDI and VHDX
// converted by qemu-img from a FAT disk. Each is walked as its members on
// a host tree are, never written, and said when broken.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/cddump.h"
#include "support/containers.h"
#include "support/diskimage.h"
#include "support/fsutil.h"
#include "support/infect.h"

namespace {

using testbox::Kind;
using testinfect::Strain;

// The members every dump holds: each strain, one too short to repair, a
// clean program, a text, and a subdirectory.
void WriteMembers(const std::string& root, uint8_t flavour) {
    testfs::MakeDirs(root + "/SUB");
    testfs::WriteFile(root + "/CLEAN.EXE", testinfect::FlavouredProgram(flavour));
    testfs::WriteText(root + "/README.TXT", "Members of a dump.\n");
    testfs::WriteFile(root + "/REMIX.EXE", testinfect::FlavouredInfected(uint8_t(flavour + 1), Strain::Remix, 160));
    testfs::WriteFile(root + "/SETUP.EXE", testinfect::FlavouredInfected(uint8_t(flavour + 2), Strain::Cih1, 160));
    testfs::WriteFile(root + "/SHORT.EXE", testinfect::FlavouredInfected(uint8_t(flavour + 3), Strain::Cih1, 60));
    testfs::WriteFile(root + "/SUB/CALC.EXE", testinfect::FlavouredInfected(uint8_t(flavour + 4), Strain::Remix, 160));
}

struct Made {
    Kind kind;
    const char* name;
};
const Made DUMPS[] = {
    {Kind::CloneCd, "CLONE.IMG"}, {Kind::Alcohol, "ALCOHOL.MDF"}, {Kind::BinCue, "GAME.CUE"},
    {Kind::CdrdaoToc, "DISC.TOC"}, {Kind::Nero, "NERO.NRG"},      {Kind::Qcow2, "WIN98.QCO"},
    {Kind::Qcow2v2, "OLD.QCO"},    {Kind::Vdi, "VBOX.VDI"},       {Kind::VdiFixed, "FIXED.VDI"},
    {Kind::Vhdx, "HYPERV.VHX"},    {Kind::BinCueMode2, "XA.CUE"},
};
bool HasSheet(Kind k) { return k == Kind::BinCue || k == Kind::BinCueMode2 || k == Kind::CdrdaoToc; }

#define REQUIRE_DUMPS()                                                                \
    do {                                                                               \
        if (!VIRAZAP_HAVE_IMAGES) {                                                    \
            if (testfs::InCI()) FAIL() << "built without The Sleuth Kit (libtsk-dev)"; \
            GTEST_SKIP() << "built without disk images; .ci/install installs libtsk-dev"; \
        }                                                                              \
        for (const Made& m : DUMPS)                                                    \
            for (const std::string& t : testbox::ToolsFor(m.kind)) REQUIRE_TOOL(t);    \
    } while (0)

testfs::RunResult Virazap(const std::string& cwd, std::vector<std::string> args,
                          const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), VIRAZAP_BIN);
    return testfs::Run(args, cwd, env);
}

// Every dump under dir/C; dir/E holds the same members, each under a
// directory named as its dump. The track file a sheet names is read
// through the sheet only: its disc is not listed twice.
struct Dumps {
    testfs::TempDir dir;
    std::string c, e;
    Dumps() {
        c = dir.path + "/C";
        e = dir.path + "/E";
        testfs::MakeDirs(c);
        uint8_t flavour = 1;
        for (const Made& m : DUMPS) {
            std::string members = e + "/" + m.name;
            WriteMembers(members, flavour);
            flavour = uint8_t(flavour + 8);
            testbox::Build(m.kind, c + "/" + m.name, members);
        }
    }
};

std::string AsC(std::string out) {
    for (size_t at; (at = out.find("Scanning : E\\")) != std::string::npos;) out.replace(at, 13, "Scanning : C\\");
    return out;
}

TEST(Dumps, WalkAsTheSameMembersOnTheHostTree) {
    REQUIRE_DUMPS();
    Dumps d;
    testfs::RunResult inside = Virazap(d.dir.path, {"C", "/ARCHIVES"});
    testfs::RunResult host = Virazap(d.dir.path, {"E"});
    EXPECT_EQ(inside.out, AsC(host.out));
    EXPECT_EQ(inside.status, host.status);
    EXPECT_EQ(testfs::Count(inside.out, "Found strain"), 11 * 4);
    EXPECT_EQ(testfs::Count(inside.out, "C\\ALCOHOL.MDF\\SUB\\CALC.EXE\nFound strain of W95.CIHRemix"), 1);
    // Without /ARCHIVES each disc counts once, its sheet's track files none.
    testfs::RunResult unopened = testfs::RunWithInput({VIRAZAP_BIN, "C"}, "", d.dir.path);
    EXPECT_EQ(testfs::Count(unopened.err, "11 archives or disk images were not looked into"), 1) << unopened.err;
}

// A sheet's name is its stem and ".cue": one of a single letter is a sheet
// as a longer one is, and its track file is read through it only.
TEST(Dumps, TheTrackOfASheetOfAnyStemIsReadThroughItOnly) {
    REQUIRE_DUMPS();
    for (const char* sheet : {"A.CUE", "AB.CUE", "ABCDEFGH.CUE"}) {
        testfs::TempDir dir;
        WriteMembers(dir.path + "/m", 1);
        testfs::MakeDirs(dir.path + "/C");
        testbox::Build(Kind::BinCue, dir.path + "/C/" + sheet, dir.path + "/m");
        testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
        EXPECT_EQ(testfs::Count(r.out, "Found strain"), 4) << sheet << r.out;
        EXPECT_EQ(testfs::Count(r.out, ".BIN\\"), 0) << sheet << r.out;
    }
}

// Nothing in a dump or an emulator disk is ever written: every find's
// repair is refused, and the files stay as they were.
TEST(Dumps, AreNeverWritten) {
    REQUIRE_DUMPS();
    Dumps d;
    testfs::Tree before = testfs::Snapshot(d.c);
    testfs::RunResult r = Virazap(d.dir.path, {"C", "/ARCHIVES", "/REPAIR"});
    EXPECT_EQ(testfs::Count(r.out, " Cannot open skipped"), 11 * 4) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Removed"), 0);
    testfs::Tree after = testfs::Snapshot(d.c);
    for (const auto& [name, node] : before) EXPECT_EQ(after.at(name).bytes, node.bytes) << name << " was written";
}

// A drive mapped to an emulator disk or a dump is read as that disk.
TEST(Dumps, MappedDrivesReadTheDisk) {
    REQUIRE_DUMPS();
    Dumps d;
    for (const char* name : {"WIN98.QCO", "FIXED.VDI", "HYPERV.VHX", "GAME.CUE", "CLONE.IMG"}) {
        testfs::RunResult r = Virazap("", {"C:\\", "/REPAIR"}, {"VIRAZAP_DRIVE_C=" + d.c + "/" + name});
        EXPECT_EQ(testfs::Count(r.out, "Found strain"), 4) << name << r.out;
        EXPECT_EQ(testfs::Count(r.out, " Cannot open skipped"), 4) << name << r.out;
    }
}

// Broken copies of each: cut short at several lengths, and with the bytes
// after the first sector's header overwritten. Every run ends; every copy
// gives a row of its own, an error or what it still holds, never silence.
TEST(Dumps, CutShortOrDamagedAreSaid) {
    REQUIRE_DUMPS();
    Dumps d;
    std::string bad = d.dir.path + "/BAD";
    testfs::MakeDirs(bad);
    std::vector<std::string> names;
    for (const Made& m : DUMPS) {
        if (HasSheet(m.kind)) continue;  // the sheets' BINs are CLONE.IMG's kind
        std::vector<uint8_t> bytes = testfs::ReadFile(d.c + "/" + m.name);
        std::string ext = std::string(m.name).substr(std::string(m.name).find('.'));
        for (size_t cut : {size_t(2352 + 100), bytes.size() / 8, bytes.size() / 2}) {
            std::string name = "C" + std::to_string(names.size()) + ext;
            testfs::WriteFile(bad + "/" + name, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
            names.push_back(name);
        }
        std::vector<uint8_t> damaged = bytes;
        for (size_t i = 0x200; i < 0x2000 && i < damaged.size(); i++) damaged[i] = 0xA5;
        std::string name = "D" + std::to_string(names.size()) + ext;
        testfs::WriteFile(bad + "/" + name, damaged);
        names.push_back(name);
    }
    testfs::RunResult r = Virazap(d.dir.path, {"BAD", "/ARCHIVES", "/REPAIR"});
    EXPECT_TRUE(r.status == 1 || r.status == 2) << r.status << r.out;
    for (const std::string& name : names) {
        std::string shown = "BAD\\" + name;
        int rows = testfs::Count(r.out, "Error opening " + shown + "\n") +
                   testfs::Count(r.out, "Error reading " + shown + "\\") + testfs::Count(r.out, shown + "\\");
        EXPECT_NE(rows, 0) << name << r.out;
    }
    EXPECT_EQ(testfs::Count(r.out, "Removed"), 0);
}

// A cue sheet whose BIN is not beside it cannot be opened; a qcow2 disk
// whose backing file is not beside it neither, and is read with it there.
TEST(Dumps, SheetsAndOverlaysWithoutTheirFiles) {
    REQUIRE_DUMPS();
    testfs::TempDir dir;
    std::string members = dir.path + "/members", c = dir.path + "/C";
    WriteMembers(members, 3);
    testfs::MakeDirs(c + "/OVER");
    testbox::Build(Kind::BinCue, c + "/LOST.CUE", members);
    unlink(testbox::BinBeside(c + "/LOST.CUE").c_str());
    testbox::Build(Kind::Qcow2, c + "/OVER/BASE.QCO", members);
    testimg::Tool({"qemu-img", "create", "-q", "-f", "qcow2", "-b", "BASE.QCO", "-F", "qcow2", c + "/OVER/TOP.QCO"});
    testfs::WriteFile(c + "/TOP.QCO", testfs::ReadFile(c + "/OVER/TOP.QCO"));
    testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(r.out, "Error opening C\\LOST.CUE\n"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error opening C\\TOP.QCO\n"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "C\\OVER\\TOP.QCO\\SUB\\CALC.EXE\nFound strain"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "C\\OVER\\BASE.QCO\\SUB\\CALC.EXE\nFound strain"), 1) << r.out;
    testfs::RunResult mapped =
        testfs::RunWithInput({VIRAZAP_BIN, "T:\\"}, "", "", {"VIRAZAP_DRIVE_T=" + c + "/TOP.QCO"});
    EXPECT_EQ(testfs::Count(mapped.err, "backing file is not beside it"), 1) << mapped.err;
}

// A cue sheet of two data tracks in one BIN, each a disc of its own, is
// two volumes.
TEST(Dumps, EveryDataTrackIsAVolume) {
    REQUIRE_DUMPS();
    testfs::TempDir dir;
    std::string c = dir.path + "/C", one = dir.path + "/one", two = dir.path + "/two";
    testfs::MakeDirs(c);
    WriteMembers(one, 1);
    WriteMembers(two, 20);
    testbox::Build(Kind::CloneCd, dir.path + "/1.bin", one);
    testbox::Build(Kind::CloneCd, dir.path + "/2.bin", two);
    std::vector<uint8_t> bin = testfs::ReadFile(dir.path + "/1.bin"), second = testfs::ReadFile(dir.path + "/2.bin");
    uint32_t first_sectors = uint32_t(bin.size() / 2352);
    bin.insert(bin.end(), second.begin(), second.end());
    testfs::MakeDirs(c + "/CD");
    testfs::WriteFile(c + "/CD/DISCS.DAT", bin);
    testfs::WriteText(c + "/TWO.CUE", testcd::CueSheetOfTracks("CD/DISCS.DAT", {0, first_sectors}, testcd::Mode::Mode1));
    testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(r.out, "C\\TWO.CUE\\VOL1\\SUB\\CALC.EXE\nFound strain"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "C\\TWO.CUE\\VOL2\\SUB\\CALC.EXE\nFound strain"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "C\\TWO.CUE\\VOL2\\REMIX.EXE\nFound strain"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "C\\CD\\DISCS.DAT\\SUB\\CALC.EXE\nFound strain"), 1) << "read raw, the first disc";
}

// An emulator's disk of two partitions opens as a disk: its volumes are
// VOL1 and VOL2, in any of the formats; a mapped drive reads the first
// volume, or the one its @N asks for.
TEST(Dumps, PartitionedEmulatorDisksAreTheirVolumes) {
    REQUIRE_DUMPS();
    testfs::TempDir dir;
    std::string raw = dir.path + "/disk.raw", c = dir.path + "/C";
    testfs::MakeDirs(c);
    testimg::MakeMbrDisk(raw, 16, {{2048, 8192}, {10240, 8192}});
    for (uint32_t start : {2048u, 10240u}) testimg::MakeFat(raw, 16, 4096, start);
    testfs::WriteFile(dir.path + "/ONE.EXE", testinfect::FlavouredInfected(5, Strain::Cih1, 160));
    testfs::WriteFile(dir.path + "/TWO.EXE", testinfect::FlavouredInfected(6, Strain::Remix, 160));
    testimg::Tool({"mcopy", "-i", testimg::Mtools(raw, 2048 * 512), dir.path + "/ONE.EXE", "::ONE.EXE"});
    testimg::Tool({"mcopy", "-i", testimg::Mtools(raw, 10240 * 512), dir.path + "/TWO.EXE", "::TWO.EXE"});
    const char* formats[][2] = {{"qcow2", "DISK.QCO"}, {"vdi", "DISK.VDI"}, {"vhdx", "DISK.VHX"}};
    for (const auto& f : formats)
        testimg::Tool({"qemu-img", "convert", "-q", "-f", "raw", "-O", f[0], raw, c + "/" + f[1]});
    testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
    for (const auto& f : formats) {
        std::string disk = std::string("C\\") + f[1];
        EXPECT_EQ(testfs::Count(r.out, disk + "\\VOL1\\ONE.EXE\nFound strain of W95.CIH1.x"), 1) << f[0] << r.out;
        EXPECT_EQ(testfs::Count(r.out, disk + "\\VOL2\\TWO.EXE\nFound strain of W95.CIHRemix"), 1) << f[0] << r.out;
        testfs::RunResult second = Virazap("", {"D:\\"}, {"VIRAZAP_DRIVE_D=" + c + "/" + f[1] + "@2"});
        EXPECT_EQ(testfs::Count(second.out, "D:\\TWO.EXE\nFound strain of W95.CIHRemix"), 1) << f[0] << second.out;
    }
}

}  // namespace
