// Every member of an archive is walked, whatever its name: members of one
// name, names that climb out to the same place, names stored as UTF-8 or
// in the DOS code page (or in neither), hard links, and compressed texts
// that only a format we do not read would take for an archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fsutil.h"
#include "support/infect.h"

namespace {

using testinfect::Strain;

#define REQUIRE_ARCHIVES()                                                               \
    do {                                                                                 \
        if (!VIRAZAP_HAVE_ARCHIVES) {                                                    \
            if (testfs::InCI()) FAIL() << "built without libarchive (libarchive-dev)";   \
            GTEST_SKIP() << "built without libarchive; .ci/install installs libarchive-dev"; \
        }                                                                                \
    } while (0)

// A member as the archive stores it: its name, how the name's bytes are
// written, and whether it is an infected program (else a clean one).
struct Member {
    const char* name;
    const char* how;  // "": as zipfile writes it (UTF-8 flag when not ASCII); "cp437": its
                      // CP437 bytes, no flag; "bad": the UTF-8 flag on bytes that are no UTF-8
    bool infected;
};

// Writes a ZIP (a tar, when out ends in .TAR) of the members, in order, with
// Python's zipfile and tarfile; a name zipfile would encode otherwise is
// written through a ZipInfo that gives its bytes and flags itself. An LHA
// archive (.LZH) is written by hand: stored members under level-0 headers,
// which hold a name's bytes with no word of their code page (CP437 here).
const char* WRITE_ARCHIVE = R"(
import sys, zipfile, tarfile, io, struct, warnings
warnings.simplefilter('ignore')  # zipfile warns of the names written twice
out, clean, infected = sys.argv[1], open(sys.argv[2], 'rb').read(), open(sys.argv[3], 'rb').read()
members = [sys.argv[i:i + 3] for i in range(4, len(sys.argv), 3)]
class Raw(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.raw, self.flags
def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc
if out.endswith('.LZH'):
    with open(out, 'wb') as f:
        for name, how, bad in members:
            data, raw = infected if bad == '1' else clean, name.encode('cp437')
            body = b'-lh0-' + struct.pack('<IIIBBB', len(data), len(data), 0x5A000000, 0x20, 0, len(raw))
            body += raw + struct.pack('<H', crc16(data))
            f.write(bytes([len(body), sum(body) & 0xFF]) + body + data)
        f.write(b'\0')
    sys.exit(0)
if out.endswith('.TAR'):
    with tarfile.open(out, 'w', format=tarfile.USTAR_FORMAT) as t:
        for name, how, bad in members:
            data = infected if bad == '1' else clean
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    sys.exit(0)
with zipfile.ZipFile(out, 'w') as z:
    for name, how, bad in members:
        if how == 'cp437':
            info = Raw(name)
            info.raw, info.flags = name.encode('cp437'), 0
        elif how == 'bad':
            info = Raw(name)
            info.raw, info.flags = name.encode('utf-8').replace(b'\xc3\xa9', b'\xff'), 0x800
        else:
            info = zipfile.ZipInfo(name)
        z.writestr(info, infected if bad == '1' else clean)
)";

// dir/C/name holding the members.
void WriteArchive(const std::string& dir, const std::string& name, const std::vector<Member>& members) {
    testfs::MakeDirs(dir + "/C");
    testfs::WriteFile(dir + "/clean.exe", testinfect::FlavouredProgram(3));
    testfs::WriteFile(dir + "/infected.exe", testinfect::FlavouredInfected(4, Strain::Cih1));
    std::vector<std::string> args = {VIRAZAP_PYTHON, "-c", WRITE_ARCHIVE, dir + "/C/" + name,
                                     dir + "/clean.exe", dir + "/infected.exe"};
    for (const Member& m : members) {
        args.push_back(m.name);
        args.push_back(m.how);
        args.push_back(m.infected ? "1" : "0");
    }
    testfs::RunResult made = testfs::Run(args);
    ASSERT_EQ(made.status, 0) << made.err;
}

// dir/C/NAME.CAB made by gcab of A.EXE (clean) and an infected café.exe,
// which gcab flags as UTF-8; with cp437, it is made of cafe.exe and its
// fourth letter turned into CP437's é (0x82), the flag left off.
void WriteCab(const std::string& dir, bool cp437) {
    std::string files = dir + "/cab";
    testfs::MakeDirs(files);
    testfs::MakeDirs(dir + "/C");
    std::string name = cp437 ? "cafe.exe" : "caf\u00e9.exe";
    testfs::WriteFile(files + "/A.EXE", testinfect::FlavouredProgram(3));
    testfs::WriteFile(files + "/" + name, testinfect::FlavouredInfected(4, Strain::Cih1));
    std::string cab = dir + "/C/NAME.CAB";
    ASSERT_EQ(testfs::Run({"gcab", "-c", cab, "A.EXE", name}, files).status, 0);
    if (!cp437) return;
    std::vector<uint8_t> bytes = testfs::ReadFile(cab);
    std::string text(bytes.begin(), bytes.end());
    size_t at = text.find(name + '\0');
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = 0x82;
    testfs::WriteFile(cab, bytes);
}

testfs::RunResult Virazap(const std::string& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), VIRAZAP_BIN);
    return testfs::Run(args, cwd);
}

struct Case {
    const char* what;
    const char* archive;
    std::vector<Member> members;
    const char* found;  // the infected member's path, as the walk shows it
    int files;          // scanned: the programs among the members
};

// Members that land on one name are each listed, in the order stored, the
// later ones under aliases; an infected one is found whichever comes first.
TEST(ArchiveMembers, MembersOfOneNameAreEachScanned) {
    REQUIRE_ARCHIVES();
    REQUIRE_TOOL("python3");
    const Case cases[] = {
        {"clean, then infected", "TWICE.ZIP", {{"SETUP.EXE", "", false}, {"SETUP.EXE", "", true}},
         "C\\TWICE.ZIP\\SETUP~1.EXE", 2},
        {"infected, then clean", "TWICE.ZIP", {{"SETUP.EXE", "", true}, {"SETUP.EXE", "", false}},
         "C\\TWICE.ZIP\\SETUP.EXE", 2},
        {"three times", "THRICE.ZIP",
         {{"SETUP.EXE", "", false}, {"SETUP.EXE", "", false}, {"SETUP.EXE", "", true}},
         "C\\THRICE.ZIP\\SETUP~2.EXE", 3},
        {"appended to a tar", "TWICE.TAR", {{"SETUP.EXE", "", false}, {"SETUP.EXE", "", true}},
         "C\\TWICE.TAR\\SETUP~1.EXE", 2},
        {"letter case", "CASE.ZIP", {{"setup.exe", "", false}, {"SETUP.EXE", "", true}},
         "C\\CASE.ZIP\\SETUP~1.EXE", 2},
        {"a file, then a directory", "GAME.ZIP", {{"GAME", "", false}, {"GAME/SETUP.EXE", "", true}},
         "C\\GAME.ZIP\\GAME~1\\SETUP.EXE", 2},
        {"a directory, then a file", "GAME.ZIP", {{"GAME/README.EXE", "", false}, {"GAME", "", true}},
         "C\\GAME.ZIP\\GAME~1", 2},
        {"a name that climbs out", "CLIMB.ZIP", {{"x.exe", "", false}, {"../x.exe", "", true}},
         "C\\CLIMB.ZIP\\X~1.EXE", 2},
    };
    for (const Case& c : cases) {
        testfs::TempDir dir;
        WriteArchive(dir.path, c.archive, c.members);
        testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
        EXPECT_EQ(testfs::Count(r.out, "Found strain"), 1) << c.what << "\n" << r.out;
        EXPECT_EQ(testfs::Count(r.out, std::string(c.found) + "\nFound strain"), 1) << c.what << "\n" << r.out;
        EXPECT_EQ(testfs::Count(r.out, std::to_string(c.files) + " files scanned."), 1) << c.what << "\n" << r.out;
        EXPECT_EQ(r.status, 1) << c.what;
    }
    // Typed by its long name, a directory beside a file of that name is the
    // directory.
    testfs::TempDir dir;
    WriteArchive(dir.path, "GAME.ZIP", {{"GAME", "", false}, {"GAME/SETUP.EXE", "", true}});
    testfs::RunResult typed = Virazap(dir.path, {"C\\GAME.ZIP\\GAME\\SETUP.EXE", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(typed.out, "C\\GAME.ZIP\\GAME\\SETUP.EXE\nFound strain"), 1) << typed.out;
}

// A name is decoded as the archive says: flagged UTF-8 as UTF-8, else in
// CP437, so both spellings of one name give the same member. A name that is
// not what its flag says (libarchive gives none of it) is listed under an
// alias, which stands for it in the report too.
TEST(ArchiveMembers, NamesAreDecodedAsTheArchiveSays) {
    REQUIRE_ARCHIVES();
    REQUIRE_TOOL("python3");
    REQUIRE_TOOL("gcab");
    struct Named {
        const char* what;
        const char* archive;
        const char* how;  // as Member::how; for the CAB, "cp437" or its own UTF-8
        const char* found;
        const char* inside;  // in the report
    };
    const Named cases[] = {
        {"ZIP, UTF-8 flag", "NAME.ZIP", "", "C\\NAME.ZIP\\CAF__~1.EXE", "/caf\u00e9.exe"},
        {"ZIP, CP437", "NAME.ZIP", "cp437", "C\\NAME.ZIP\\CAF__~1.EXE", "/caf\u00e9.exe"},
        {"ZIP, not UTF-8 though flagged", "NAME.ZIP", "bad", "C\\NAME.ZIP\\_~1", "/_~1"},
        {"LHA, CP437", "NAME.LZH", "cp437", "C\\NAME.LZH\\CAF__~1.EXE", "/caf\u00e9.exe"},
        {"CAB, UTF-8 flag", "NAME.CAB", "", "C\\NAME.CAB\\CAF__~1.EXE", "/caf\u00e9.exe"},
        {"CAB, CP437", "NAME.CAB", "cp437", "C\\NAME.CAB\\CAF__~1.EXE", "/caf\u00e9.exe"},
    };
    for (const Named& c : cases) {
        testfs::TempDir dir;
        if (std::string(c.archive) == "NAME.CAB")
            WriteCab(dir.path, std::string(c.how) == "cp437");
        else
            WriteArchive(dir.path, c.archive, {{"A.EXE", "", false}, {"caf\u00e9.exe", c.how, true}});
        std::string report = dir.path + "/report.jsonl";
        testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES", "--report=" + report});
        EXPECT_EQ(testfs::Count(r.out, std::string(c.found) + "\nFound strain"), 1) << c.what << "\n" << r.out;
        EXPECT_EQ(testfs::Count(r.out, "2 files scanned."), 1) << c.what << "\n" << r.out;
        EXPECT_EQ(r.status, 1) << c.what;
        std::vector<uint8_t> bytes = testfs::ReadFile(report);
        std::string lines(bytes.begin(), bytes.end());
        EXPECT_EQ(testfs::Count(lines, "\"inside\":\"" + std::string(c.inside) + "\""), 1) << c.what << "\n" << lines;
    }
}

// A file stored under two hard-linked names is scanned once, through the
// header that carries its data: tar gives the data to the first name,
// cpio's newc to the last (after the files not linked).
TEST(ArchiveMembers, AHardLinkIsScannedOnceThroughItsData) {
    REQUIRE_ARCHIVES();
    struct Linked {
        const char* tool;
        std::vector<std::string> command;  // run in the directory of the files
        const char* found;
    };
    const Linked cases[] = {
        {"tar", {"tar", "-cf", "../C/LINKS.TAR", "A.EXE", "B.TXT", "Z.EXE"}, "C\\LINKS.TAR\\A.EXE"},
        {"cpio", {"sh", "-c", "printf 'A.EXE\\nB.TXT\\nZ.EXE\\n' | cpio --quiet -o -H newc > ../C/LINKS.CPI"},
         "C\\LINKS.CPI\\Z.EXE"},
    };
    for (const Linked& c : cases) {
        REQUIRE_TOOL(c.tool);
        testfs::TempDir dir;
        std::string files = dir.path + "/files";
        testfs::MakeDirs(files);
        testfs::MakeDirs(dir.path + "/C");
        testfs::WriteFile(files + "/A.EXE", testinfect::FlavouredInfected(5, Strain::Remix));
        testfs::WriteText(files + "/B.TXT", "Not linked.\n");
        ASSERT_EQ(testfs::Run({"ln", files + "/A.EXE", files + "/Z.EXE"}).status, 0);
        ASSERT_EQ(testfs::Run(c.command, files).status, 0) << c.tool;
        testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
        EXPECT_EQ(testfs::Count(r.out, "Found strain"), 1) << c.tool << "\n" << r.out;
        EXPECT_EQ(testfs::Count(r.out, std::string(c.found) + "\nFound strain of W95.CIHRemix"), 1)
            << c.tool << "\n" << r.out;
        EXPECT_EQ(testfs::Count(r.out, "1 files scanned."), 1) << c.tool << "\n" << r.out;
        EXPECT_EQ(r.status, 1) << c.tool;
    }
}

// A compressed file is one member, whatever it holds: a text is never taken
// for an mtree listing, so no member is invented (mtree would read the files
// it names from the host) and no error said.
TEST(ArchiveMembers, ACompressedTextIsOneMember) {
    REQUIRE_ARCHIVES();
    struct Packed {
        const char* tool;
        const char* file;  // its member is this without the extension
        const char* text;
        const char* invented;  // what mtree would list
    };
    const Packed cases[] = {
        {"gzip", "LIST.GZ", "#mtree\n./SETUP.EXE type=file size=4096\n./GAME type=dir\n", "C\\LIST.GZ\\SETUP.EXE"},
        {"bzip2", "NOTES.BZ2", "#mtree\n./missing type=file size=100 sha256digest=00\n", "C\\NOTES.BZ2\\MISSING"},
    };
    for (const Packed& c : cases) {
        REQUIRE_TOOL(c.tool);
        testfs::TempDir dir;
        testfs::MakeDirs(dir.path + "/C");
        testfs::WriteText(dir.path + "/plain", c.text);
        testfs::RunResult packed = testfs::Run({c.tool, "-c", dir.path + "/plain"});
        ASSERT_EQ(packed.status, 0) << c.tool;
        testfs::WriteFile(dir.path + "/C/" + c.file, std::vector<uint8_t>(packed.out.begin(), packed.out.end()));
        testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
        EXPECT_EQ(testfs::Count(r.out, c.invented), 0) << c.file << "\n" << r.out;
        EXPECT_EQ(testfs::Count(r.out, "Error"), 0) << c.file << "\n" << r.out;
        EXPECT_EQ(r.status, 0) << c.file << "\n" << r.out;
    }
}

// A compressed tar is an archive however few members it holds: one of one
// member lists that member, as one of two does; only a stream in which no
// archive has a member is read as the one raw file (the empty tar then).
TEST(ArchiveMembers, ACompressedTarOfOneMemberListsItsMember) {
    REQUIRE_ARCHIVES();
    REQUIRE_TOOL("tar");
    for (int members = 0; members <= 2; members++) {
        testfs::TempDir dir;
        testfs::MakeDirs(dir.path + "/C");
        testfs::MakeDirs(dir.path + "/m");
        std::string names;
        for (int k = 0; k < members; k++) {
            std::string name = "P" + std::to_string(k) + ".EXE";
            testfs::WriteFile(dir.path + "/m/" + name, testinfect::FlavouredInfected(uint8_t(k + 1), Strain::Cih1));
            names += " " + name;
        }
        std::string tar = "tar --format=ustar -czf ../C/GAME.TGZ" + (members ? names : std::string(" --files-from=/dev/null"));
        ASSERT_EQ(testfs::Run({"/bin/sh", "-c", "cd m && " + tar}, dir.path).status, 0);
        testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
        EXPECT_EQ(testfs::Count(r.out, "Found strain"), members) << members << r.out;
        EXPECT_EQ(testfs::Count(r.out, "C\\GAME.TGZ\\P0.EXE\nFound"), members ? 1 : 0) << members << r.out;
        EXPECT_EQ(testfs::Count(r.out, "Error"), 0) << members << r.out;
    }
}

}  // namespace
