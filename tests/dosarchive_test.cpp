// The archives of DOS-era downloads and setup disks with /ARCHIVES: ARJ
// (read through the arj program), COMPRESS files (SZDD by mscompress, KWAJ
// written here: no Debian tool writes one), an LZX cabinet (read through
// libmspack; written here), and self-extractors, written
// here as a DOS program's load image followed by an LHA, ZIP or ARJ
// archive (Debian's "arj a -je" makes a self-extractor for Linux, an ELF
// program, not a DOS one). Each is walked as its members on the host tree
// would be; broken copies are said, never passed as clean.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "support/containers.h"
#include "support/fsutil.h"
#include "support/infect.h"
#include "support/mingw.h"

namespace {

using testbox::Kind;
using testinfect::Strain;

std::vector<uint8_t> Program(uint8_t flavour) { return testinfect::FlavouredProgram(flavour); }

std::vector<uint8_t> Infected(uint8_t flavour, Strain strain, uint32_t entrySize = 160) {
    return testinfect::FlavouredInfected(flavour, strain, entrySize);
}

// An infected program of each strain, a clean one, a text, and one in a
// subdirectory.
void WriteMembers(const std::string& root, uint8_t flavour) {
    testfs::MakeDirs(root + "/SUB");
    testfs::WriteFile(root + "/CLEAN.EXE", Program(flavour));
    testfs::WriteText(root + "/README.TXT", "Members of a self-extractor.\n");
    testfs::WriteFile(root + "/REMIX.EXE", Infected(uint8_t(flavour + 1), Strain::Remix));
    testfs::WriteFile(root + "/SETUP.EXE", Infected(uint8_t(flavour + 2), Strain::Cih1));
    testfs::WriteFile(root + "/SUB/CALC.EXE", Infected(uint8_t(flavour + 3), Strain::Remix));
}

// A DOS program (no PE header) whose header says its load image is `image`
// bytes: whole pages, the last one cut to what it holds.
std::vector<uint8_t> DosStub(uint32_t image) {
    std::vector<uint8_t> b(image, 0x90);
    uint32_t pages = (image + 511) / 512, last = image % 512;
    b[0] = 'M';
    b[1] = 'Z';
    b[2] = uint8_t(last);
    b[3] = uint8_t(last >> 8);
    b[4] = uint8_t(pages);
    b[5] = uint8_t(pages >> 8);
    b[8] = 4;  // header paragraphs
    for (int i = 6; i < 8; i++) b[size_t(i)] = 0;
    for (size_t i = 9; i < 64; i++) b[i] = 0;
    return b;
}

// A KWAJ file storing data uncompressed, with the name NAME.EXT kept in its
// header, as Microsoft's COMPRESS -r writes, and its length unless not.
std::vector<uint8_t> Kwaj(const std::string& name, const std::string& ext, const std::vector<uint8_t>& data,
                          bool with_length = true) {
    std::vector<uint8_t> b = {'K', 'W', 'A', 'J', 0x88, 0xF0, 0x27, 0xD1};
    uint32_t offset = uint32_t(14 + (with_length ? 4 : 0) + name.size() + 1 + ext.size() + 1);
    auto put16 = [&b](uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    put16(0);  // stored
    put16(offset);
    put16((with_length ? 0x01 : 0) | 0x08 | 0x10);  // length, name and extension follow
    if (with_length) {
        put16(uint32_t(data.size()));
        put16(uint32_t(data.size() >> 16));
    }
    for (const std::string& s : {name, ext}) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void Put16(std::vector<uint8_t>* b, uint32_t v) {
    b->push_back(uint8_t(v));
    b->push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>* b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A cabinet of one LZX folder (window 2^16) holding the files below tree
// in one uncompressed LZX block: gcab writes MSZIP only, and no Debian tool
// writes LZX, so the folder is written here. The block's header is read
// as 16-bit words, high bit first: no E8 translation (1 bit), block type 3
// (3 bits), its length (24 bits); then, aligned, R0 R1 R2 and the bytes.
std::vector<uint8_t> LzxCabinet(const std::string& tree) {
    std::vector<std::string> files = testbox::FilesBelow(tree);
    std::vector<uint8_t> whole, entries;
    for (const std::string& f : files) {
        std::vector<uint8_t> data = testfs::ReadFile(tree + "/" + f);
        Put32(&entries, uint32_t(data.size()));
        Put32(&entries, uint32_t(whole.size()));
        Put16(&entries, 0);       // folder
        Put16(&entries, 0x5021);  // 1 January 2020
        Put16(&entries, 0);
        Put16(&entries, 0x20);
        for (char ch : f) entries.push_back(ch == '/' ? '\\' : uint8_t(ch));
        entries.push_back(0);
        whole.insert(whole.end(), data.begin(), data.end());
    }
    EXPECT_LE(whole.size(), 32768u) << "one LZX frame";
    uint32_t n = uint32_t(whole.size());
    uint32_t header = (3u << 24) | n;  // 28 bits: 0, 011, the length
    std::vector<uint8_t> lzx;
    Put16(&lzx, header >> 12);
    Put16(&lzx, (header & 0xFFF) << 4);
    for (int r = 0; r < 3; r++) Put32(&lzx, 1);
    lzx.insert(lzx.end(), whole.begin(), whole.end());
    if (n & 1) lzx.push_back(0);
    uint32_t files_at = 36 + 8, data_at = files_at + uint32_t(entries.size());
    uint32_t total = data_at + 8 + uint32_t(lzx.size());
    std::vector<uint8_t> cab = {'M', 'S', 'C', 'F', 0, 0, 0, 0};
    Put32(&cab, total);
    Put32(&cab, 0);
    Put32(&cab, files_at);
    Put32(&cab, 0);
    cab.push_back(3);  // version 1.3
    cab.push_back(1);
    Put16(&cab, 1);  // folders
    Put16(&cab, uint32_t(files.size()));
    Put16(&cab, 0);  // flags
    Put16(&cab, 0x1234);
    Put16(&cab, 0);
    Put32(&cab, data_at);  // the folder: its data, one block, LZX of 2^16
    Put16(&cab, 1);
    Put16(&cab, 0x1003);
    cab.insert(cab.end(), entries.begin(), entries.end());
    Put32(&cab, 0);  // no checksum
    Put16(&cab, uint32_t(lzx.size()));
    Put16(&cab, n);
    cab.insert(cab.end(), lzx.begin(), lzx.end());
    return cab;
}

std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

testfs::RunResult Virazap(const std::string& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), VIRAZAP_BIN);
    return testfs::Run(args, cwd);
}

#define REQUIRE_DOS_ARCHIVES()                                                         \
    do {                                                                               \
        if (!VIRAZAP_HAVE_ARCHIVES) {                                                  \
            if (testfs::InCI()) FAIL() << "built without libarchive (libarchive-dev)"; \
            GTEST_SKIP() << "built without libarchive; .ci/install installs libarchive-dev"; \
        }                                                                              \
        for (const char* t : {"arj", "mscompress", "lha", "zip"}) REQUIRE_TOOL(t);     \
    } while (0)

// dir/C holds the containers, dir/E the same members on the host tree,
// each under a directory named as its container.
struct DosCollection {
    testfs::TempDir dir;
    std::string c, e, staging;
    DosCollection() {
        c = dir.path + "/C";
        e = dir.path + "/E";
        staging = dir.path + "/staging";
        testfs::MakeDirs(c);
        testfs::MakeDirs(staging);
        WriteMembers(e + "/GAME.ARJ", 1);
        testbox::Build(Kind::Arj, c + "/GAME.ARJ", e + "/GAME.ARJ");
        // Self-extractors: a load image, then the archive; where it ends
        // leaves room in the first block (4096 bytes) for the 64 looked at
        // there, just not, or lies past the block.
        const struct {
            Kind kind;
            const char* name;
            const char* archive;
            uint32_t image;
        } sfx[] = {{Kind::Lzh, "LHASFX.EXE", "A.LZH", 3 * 512 + 100}, {Kind::Lzh, "EDGESFX.EXE", "B.LZH", 4096 - 64},
                   {Kind::Zip, "ZIPSFX.EXE", "A.ZIP", 4096 - 63}, {Kind::Arj, "ARJSFX.EXE", "A.ARJ", 9000}};
        uint8_t flavour = 10;
        for (const auto& s : sfx) {
            WriteMembers(e + "/" + s.name, flavour);
            flavour = uint8_t(flavour + 8);
            std::string archive = staging + "/" + s.archive;
            testbox::Build(s.kind, archive, e + "/" + s.name);
            testfs::WriteFile(c + "/" + s.name, Joined(DosStub(s.image), testfs::ReadFile(archive)));
        }
        // SETUP.EX_ keeps the letter "_" replaced (E) in its header, CALC.EX_ none.
        testfs::MakeDirs(staging + "/setup");
        testfs::MakeDirs(e + "/SETUP.EX_");
        testfs::WriteFile(staging + "/setup/SETUP.EXE", Infected(40, Strain::Cih1));
        testfs::WriteFile(e + "/SETUP.EX_/SETUP.EXE", Infected(40, Strain::Cih1));
        testbox::Build(Kind::Szdd, c + "/SETUP.EX_", staging + "/setup");
        std::vector<uint8_t> szdd = testfs::ReadFile(c + "/SETUP.EX_");
        EXPECT_GT(szdd.size(), 10u);
        if (szdd.size() <= 10) return;
        szdd[9] = 'E';
        testfs::WriteFile(c + "/SETUP.EX_", szdd);
        testfs::MakeDirs(staging + "/calc");
        testfs::MakeDirs(e + "/CALC.EX_");
        testfs::WriteFile(staging + "/calc/CALC.EXE", Infected(41, Strain::Remix));
        testfs::WriteFile(e + "/CALC.EX_/CALC.EX_", Infected(41, Strain::Remix));
        testbox::Build(Kind::Szdd, c + "/CALC.EX_", staging + "/calc");
        WriteMembers(e + "/LZX.CAB", 50);
        testfs::WriteFile(c + "/LZX.CAB", LzxCabinet(e + "/LZX.CAB"));
        testfs::MakeDirs(e + "/INSTALL.EX_");
        testfs::WriteFile(e + "/INSTALL.EX_/INSTALL.EXE", Infected(42, Strain::Cih1));
        testfs::WriteFile(c + "/INSTALL.EX_", Kwaj("INSTALL", "EXE", Infected(42, Strain::Cih1)));
        // A KWAJ file that does not say its length: decompressed to learn it.
        testfs::MakeDirs(e + "/PATCH.EX_");
        testfs::WriteFile(e + "/PATCH.EX_/PATCH.EXE", Infected(43, Strain::Remix));
        testfs::WriteFile(c + "/PATCH.EX_", Kwaj("PATCH", "EXE", Infected(43, Strain::Remix), false));
    }
};

std::string AsOnC(std::string host) {
    for (size_t at; (at = host.find("Scanning : E\\")) != std::string::npos;) host.replace(at, 13, "Scanning : C\\");
    return host;
}

TEST(DosArchives, WalkAsTheSameMembersOnTheHostTree) {
    REQUIRE_DOS_ARCHIVES();
    DosCollection k;
    testfs::RunResult inside = Virazap(k.dir.path, {"C", "/ARCHIVES"});
    testfs::RunResult host = Virazap(k.dir.path, {"E"});
    EXPECT_EQ(inside.out, AsOnC(host.out));
    EXPECT_EQ(inside.status, host.status);
    EXPECT_EQ(testfs::Count(inside.out, "Found strain"), 6 * 3 + 4);
    EXPECT_EQ(testfs::Count(inside.out, "C\\ARJSFX.EXE\\SUB\\CALC.EXE\nFound strain of W95.CIHRemix"), 1) << inside.out;
    EXPECT_EQ(testfs::Count(inside.out, "C\\SETUP.EX_\\SETUP.EXE\nFound strain of W95.CIH1.x"), 1) << inside.out;
    EXPECT_EQ(testfs::Count(inside.out, "C\\INSTALL.EX_\\INSTALL.EXE\nFound strain of W95.CIH1.x"), 1) << inside.out;
    // Without the option each is counted as a container left unopened.
    testfs::RunResult note = testfs::Run({"sh", "-c", std::string(VIRAZAP_BIN) + " C 2>&1 >/dev/null"}, k.dir.path);
    EXPECT_EQ(note.out, "virazap: 10 archives or disk images were not looked into; /ARCHIVES scans inside them\n");
}

// Without the arj program an ARJ archive, a self-extractor carrying one,
// or one inside a ZIP (met by a helper) is said once and counted as not
// looked into; the rest is read.
TEST(DosArchives, WithoutArjTheyAreSaidOnceAndCounted) {
    REQUIRE_DOS_ARCHIVES();
    DosCollection k;
    testfs::MakeDirs(k.staging + "/nest");
    testfs::WriteFile(k.staging + "/nest/INNER.ARJ", testfs::ReadFile(k.c + "/GAME.ARJ"));
    testbox::Build(Kind::Zip, k.c + "/NEST.ZIP", k.staging + "/nest");
    // A PATH of the tools the run itself needs, arj left out.
    std::string bin = k.dir.path + "/bin";
    testfs::MakeDirs(bin);
    testfs::RunResult r = testfs::Run({"/bin/sh", "-c", std::string(VIRAZAP_BIN) + " C /ARCHIVES 2>&1"}, k.dir.path,
                                      {"PATH=" + bin});
    EXPECT_EQ(testfs::Count(r.out, "ARJ archives not looked into: install arj\n"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "virazap: 3 archives or disk images were not looked into\n"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "C\\GAME.ARJ\\"), 0) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Found strain"), 4 * 3 + 4) << r.out;
}

// Cut short and with bytes flipped: every copy cut short gives a row, the
// run is never clean and never crashes.
TEST(DosArchives, CutShortOrFlippedAreSaid) {
    REQUIRE_DOS_ARCHIVES();
    DosCollection k;
    std::string bad = k.dir.path + "/BAD";
    testfs::MakeDirs(bad);
    // Each with where its archive begins: a quarter of the archive is cut.
    const struct {
        const char* name;
        size_t archive;
    } made[] = {{"GAME.ARJ", 0},          {"LHASFX.EXE", 3 * 512 + 100}, {"EDGESFX.EXE", 4096 - 64},
                {"ZIPSFX.EXE", 4096 - 63}, {"ARJSFX.EXE", 9000},          {"SETUP.EX_", 0},
                {"CALC.EX_", 0},           {"INSTALL.EX_", 0},            {"LZX.CAB", 0},
                {"PATCH.EX_", 0}};
    for (const auto& m : made) {
        const char* name = m.name;
        std::vector<uint8_t> bytes = testfs::ReadFile(k.c + "/" + name);
        std::vector<uint8_t> cut(bytes.begin(), bytes.end() - long((bytes.size() - m.archive) / 4));
        testfs::MakeDirs(bad + "/CUT");
        testfs::WriteFile(bad + "/CUT/" + name, cut);
        for (int at : {10, 50, 90}) {
            std::vector<uint8_t> flipped = bytes;
            for (size_t i = flipped.size() * size_t(at) / 100, n = 0; n < 16 && i < flipped.size(); i++, n++)
                flipped[i] ^= 0xFF;
            std::string d = bad + "/F" + std::to_string(at);
            testfs::MakeDirs(d);
            testfs::WriteFile(d + "/" + name, flipped);
        }
    }
    testfs::RunResult r = Virazap(k.dir.path, {"BAD", "/ARCHIVES"});
    EXPECT_TRUE(r.status == 1 || r.status == 2) << r.status << r.out;
    for (const auto& m : made) {
        std::string cut = "BAD\\CUT\\" + std::string(m.name);
        // A row for the copy or one of its members (a transcript shows no
        // clean file): a KWAJ file that keeps no length has nothing a cut
        // could be known by, and gives its member's find.
        EXPECT_NE(testfs::Count(r.out, "Error opening " + cut + "\n") + testfs::Count(r.out, "Scanning : " + cut + "\\"), 0)
            << m.name << "\n" << r.out;
    }
    // A COMPRESS file keeps no checksum: one cut short is known by the
    // length its header says.
    EXPECT_EQ(testfs::Count(r.out, "Error reading BAD\\CUT\\SETUP.EX_\\SETUP.EXE\n"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error reading BAD\\CUT\\INSTALL.EX_\\INSTALL.EXE\n"), 1) << r.out;
    // What an ARJ archive held before its break is scanned, then the break said.
    EXPECT_EQ(testfs::Count(r.out, "BAD\\CUT\\GAME.ARJ\\REMIX.EXE\nFound strain of W95.CIHRemix"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error opening BAD\\CUT\\GAME.ARJ\n"), 1) << r.out;
}

// A Windows program with an archive after its sections: the program is
// scanned, then entered as the archive (the LHA, 7-Zip or cabinet begins
// where its last section's raw data ends).
TEST(DosArchives, AWindowsProgramWithAnArchiveAfterItsSectionsIsEntered) {
    REQUIRE_DOS_ARCHIVES();
    for (const char* t : {"7z", "gcab"}) REQUIRE_TOOL(t);
    REQUIRE_TOOL(testmingw::CompilerFor(testmingw::Kind::Exe32));
    std::string stub = testmingw::Build("hello", testmingw::Kind::Exe32);
    ASSERT_FALSE(stub.empty());
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/C");
    const struct {
        Kind kind;
        const char* name;
    } made[] = {{Kind::Lzh, "LHA.EXE"}, {Kind::SevenZip, "SEVEN.EXE"}, {Kind::Cab, "CAB.EXE"}};
    uint8_t flavour = 60;
    for (const auto& m : made) {
        std::string members = dir.path + "/m/" + m.name, archive = dir.path + "/archive-" + m.name;
        WriteMembers(members, flavour);
        flavour = uint8_t(flavour + 8);
        testbox::Build(m.kind, archive, members);
        testfs::WriteFile(dir.path + "/C/" + m.name, Joined(testfs::ReadFile(stub), testfs::ReadFile(archive)));
    }
    testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
    for (const auto& m : made)
        EXPECT_EQ(testfs::Count(r.out, "C\\" + std::string(m.name) + "\\SUB\\CALC.EXE\nFound strain of W95.CIHRemix"), 1)
            << m.name << "\n" << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Found strain"), 3 * 3) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "15 files scanned."), 1) << "each program itself, and four programs in each" << r.out;
}

}  // namespace
