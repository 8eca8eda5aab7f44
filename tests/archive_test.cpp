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

#include "pefile/layout.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "support/containers.h"
#include "support/diskimage.h"
#include "support/fsutil.h"
#include "support/infect.h"
#include "support/mingw.h"
#include "support/peimage.h"

namespace {

using testbox::Kind;
using testinfect::Strain;

std::vector<uint8_t> Program(uint8_t flavour) { return testinfect::FlavouredProgram(flavour); }

std::vector<uint8_t> Infected(uint8_t flavour, Strain strain, uint32_t entrySize = 160) {
    return testinfect::FlavouredInfected(flavour, strain, entrySize);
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
        if (!VIRAZAP_HAVE_ARCHIVES) {                                                  \
            if (testfs::InCI()) FAIL() << "built without libarchive (libarchive-dev)"; \
            GTEST_SKIP() << "built without libarchive; .ci/install installs libarchive-dev"; \
        }                                                                              \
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

// A container named on the command line (typed, absolute, each of a
// shell's glob, or in a list) is scanned as the file it is and then
// entered with every member; a mask typed after it stays its mask. Its
// namesake in a subdirectory is a file of the mask, entered with that
// mask. No container is scanned or entered twice.
TEST(Containers, ANamedContainerIsEnteredWithEveryMember) {
    REQUIRE_CONTAINERS();
    testfs::TempDir dir;
    std::string members = dir.path + "/members";
    testfs::MakeDirs(members + "/SUB");
    testfs::WriteFile(members + "/SETUP.EXE", Infected(1, Strain::Cih1));
    testfs::WriteFile(members + "/DATA.BIN", Infected(2, Strain::Cih1));  // a program only *.* takes
    testfs::WriteText(members + "/README.TXT", "Members of a container.\n");
    testfs::WriteFile(members + "/SUB/CALC.EXE", Infected(3, Strain::Remix));
    testbox::Build(Kind::Zip, dir.path + "/GAME.ZIP", members);
    testfs::MakeDirs(dir.path + "/SUB");
    testbox::Build(Kind::Zip, dir.path + "/SUB/GAME.ZIP", members);
    testfs::MakeDirs(dir.path + "/COLL");
    testbox::Build(Kind::Zip, dir.path + "/COLL/A.ZIP", members);
    testbox::Build(Kind::Zip, dir.path + "/COLL/B.ZIP", members);
    testbox::Build(Kind::Iso, dir.path + "/COLL/C.ISO", members);
    // An infected program with a ZIP appended: found once as a file.
    testfs::WriteFile(dir.path + "/stub.exe", Infected(4, Strain::Remix));
    testbox::Build(Kind::SelfExtracting, dir.path + "/SFX.EXE", members, dir.path + "/stub.exe");
    // A list's name longer than a walk's mask holds, beside a program whose
    // name differs from it only in case.
    std::string deep = "DEEP/" + std::string(30, 'D') + "/" + std::string(40, 'E');
    testfs::MakeDirs(dir.path + "/" + deep);
    testbox::Build(Kind::Zip, dir.path + "/" + deep + "/pack.zip", members);
    testfs::WriteFile(dir.path + "/" + deep + "/PACK.ZIP", Program(5));
    testfs::WriteText(dir.path + "/list", "GAME.ZIP\nCOLL/C.ISO\n" + deep + "/pack.zip\n");

    struct Case {
        std::vector<std::string> args;
        long scanned;
        int found;
        std::vector<std::string> rows;  // each "Scanning : " row once, with its find
    };
    const Case cases[] = {
        {{"GAME.ZIP"}, 3, 3, {"GAME.ZIP\\SETUP.EXE", "GAME.ZIP\\DATA.BIN", "GAME.ZIP\\SUB\\CALC.EXE"}},
        {{dir.path + "/GAME.ZIP"}, 3, 3, {}},
        {{"COLL/A.ZIP", "COLL/B.ZIP", "COLL/C.ISO"}, 9, 9,
         {"COLL/A.ZIP\\SETUP.EXE", "COLL/B.ZIP\\SUB\\CALC.EXE", "COLL/C.ISO\\DATA.BIN"}},
        {{"GAME.ZIP\\*.EXE"}, 2, 2, {"GAME.ZIP\\SETUP.EXE", "GAME.ZIP\\SUB\\CALC.EXE"}},
        {{"SFX.EXE"}, 4, 4, {"SFX.EXE", "SFX.EXE\\SETUP.EXE", "SFX.EXE\\DATA.BIN"}},
        {{"--files-from=list"}, 9, 9,
         {"GAME.ZIP\\SUB\\CALC.EXE", "COLL/C.ISO\\SETUP.EXE", "Z:\\PACK~1.ZIP\\DATA.BIN"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("/ARCHIVES");
        testfs::RunResult r = Virazap(dir.path, args);
        std::string shown = args[0];
        std::string scanned = "\n" + std::to_string(c.scanned) + " files scanned.";
        EXPECT_EQ(testfs::Count(r.out, scanned), 1) << shown << r.out;
        EXPECT_EQ(testfs::Count(r.out, "Found strain"), c.found) << shown;
        for (const std::string& row : c.rows)
            EXPECT_EQ(testfs::Count(r.out, "Scanning : " + row + "\nFound strain"), 1)
                << shown << ": " << row;
        EXPECT_EQ(testfs::Count(r.out, "SUB\\GAME.ZIP\\"), 0) << shown;
        EXPECT_EQ(testfs::Count(r.out, "Error"), 0) << shown << r.out;
        EXPECT_EQ(r.status, 1) << shown;
    }
    testfs::RunResult listed = Virazap(dir.path, {"/ARCHIVES", "--files-from=list"});
    EXPECT_EQ(testfs::Count(listed.out, "\nZ: => " + deep + "\n"), 1) << listed.out;

    // Without the option each is a file, and counted among those not opened.
    const std::pair<std::string, const char*> unopened[] = {
        {"GAME.ZIP", "2 archives or disk images were"},  // and SUB/GAME.ZIP
        {"--files-from=list", "3 archives or disk images were"},
    };
    for (const auto& [arg, note] : unopened) {
        std::string line = std::string(VIRAZAP_BIN) + " " + arg + " 2>&1";
        testfs::RunResult r = testfs::Run({"sh", "-c", line}, dir.path);
        EXPECT_EQ(testfs::Count(r.out, "Found strain"), 0) << arg;
        std::string said = "virazap: " + std::string(note) + " not looked into";
        EXPECT_EQ(testfs::Count(r.out, said), 1) << arg << r.out;
        EXPECT_EQ(r.status, 0) << arg;
    }
}

}  // namespace

namespace {

// A run of the program with its peak memory (KiB) and time, the way
// testfs::Run runs it.
struct Measured {
    testfs::RunResult r;
    long peak_kib = 0;
    double seconds = 0;
};

Measured Measure(const std::string& cwd, const std::vector<std::string>& args) {
    Measured m;
    int fds[2];
    if (pipe(fds) != 0) abort();
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(VIRAZAP_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) m.r.out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    struct rusage use = {};
    while (wait4(pid, &status, 0, &use) < 0 && errno == EINTR) {
    }
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m.peak_kib = use.ru_maxrss;
    return m;
}

constexpr long MEMORY_LIMIT_KIB = 64 * 1024;
// A sanitizer's shadow memory is no memory of the program's own: the limit
// holds for the build as shipped.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Archives broken as a download or a disk breaks them: cut short, and with
// bytes flipped. Every run ends, and every archive cut short is said; what
// it held before the break is scanned.
TEST(BadContainers, CutShortOrFlippedEndAndSayIt) {
    REQUIRE_CONTAINERS();
    testfs::TempDir dir;
    std::string members = dir.path + "/members", bad = dir.path + "/BAD";
    testfs::MakeDirs(members);
    testfs::MakeDirs(bad);
    testfs::WriteFile(members + "/A.EXE", Infected(1, Strain::Cih1));
    testfs::WriteFile(members + "/B.EXE", Infected(2, Strain::Remix));
    const Made archives[] = {{Kind::Zip, "X.ZIP"}, {Kind::SevenZip, "X.7Z"}, {Kind::Cab, "X.CAB"},
                             {Kind::Lzh, "X.LZH"}, {Kind::TarGz, "X.TGZ"},   {Kind::TarXz, "X.TXZ"}};
    for (const Made& m : archives) {
        std::string whole = dir.path + "/" + m.name;
        testbox::Build(m.kind, whole, members);
        std::vector<uint8_t> bytes = testfs::ReadFile(whole);
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(bytes.size() * 3 / 4));
        testfs::WriteFile(bad + "/CUT" + m.name, cut);
        for (int at : {10, 50, 90}) {
            std::vector<uint8_t> flipped = bytes;
            for (size_t i = flipped.size() * size_t(at) / 100, k = 0; k < 16 && i < flipped.size(); i++, k++)
                flipped[i] ^= 0xFF;
            testfs::WriteFile(bad + "/F" + std::to_string(at) + m.name, flipped);
        }
    }
    Measured all = Measure(dir.path, {"BAD", "/ARCHIVES", "/REPAIR"});
    for (const Made& m : archives) {
        std::string cut = "BAD\\CUT" + std::string(m.name);
        int opening = testfs::Count(all.r.out, "Error opening " + cut + "\n");
        EXPECT_LE(opening, 1) << "said once";
        EXPECT_NE(opening + testfs::Count(all.r.out, "Error reading " + cut + "\\"), 0) << m.name << all.r.out;
    }
    EXPECT_TRUE(all.r.status == 1 || all.r.status == 2) << all.r.status << all.r.out;
    EXPECT_LT(all.seconds, 300);
    EXPECT_EQ(testfs::Count(all.r.out, "Removed"), 0) << "nothing inside an archive is written";
}

// Members that cannot be read without a password, and an archive whose
// very list of members is encrypted.
TEST(BadContainers, EncryptedMembersAndHeadersAreErrors) {
    REQUIRE_CONTAINERS();
    testfs::TempDir dir;
    std::string members = dir.path + "/members";
    testfs::MakeDirs(members);
    testfs::WriteFile(members + "/A.EXE", Infected(1, Strain::Cih1));
    testfs::MakeDirs(dir.path + "/C");
    testbox::Build(Kind::ZipEncrypted, dir.path + "/C/LOCKED.ZIP", members);
    testbox::Build(Kind::SevenZipEncryptedHeaders, dir.path + "/C/LOCKED.7Z", members);
    testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(r.out, "Error reading C\\LOCKED.ZIP\\A.EXE"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error opening C\\LOCKED.7Z"), 1) << r.out;
    EXPECT_EQ(r.status, 2);
}

// Bombs: a member of 4 GiB of zeros, one of 1 GiB whose header points
// 768 MiB into it, ZIPs nested ten deep with sixteen copies at each level, a ZIP whose
// end record claims a million members, and a ZIP holding itself by name.
TEST(BadContainers, BombsEndWithinSecondsInLittleMemory) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("python3");
    testfs::TempDir dir;
    std::string b = dir.path + "/BOMBS";
    testfs::MakeDirs(b);
    // Python's zipfile streams the members, so nothing of 4 GiB is ever held.
    const char* script = R"(
import sys, zipfile
out = sys.argv[1]
zero = bytes(1 << 20)
with zipfile.ZipFile(out + '/ZEROS.ZIP', 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open('ZEROS.EXE', 'w', force_zip64=True) as f:
        for i in range(4096): f.write(zero)
with zipfile.ZipFile(out + '/FAR.ZIP', 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open('FAR.EXE', 'w', force_zip64=True) as f:
        head = bytearray(zero)
        head[0:2] = b'MZ'
        head[60:64] = (0x30000000).to_bytes(4, 'little')
        f.write(bytes(head))
        for i in range(1023): f.write(zero)
)";
    testfs::RunResult py = testfs::Run({VIRAZAP_PYTHON, "-c", script, b});
    ASSERT_EQ(py.status, 0);
    // Ten levels of sixteen copies, each level deflated.
    std::string level = dir.path + "/L0.ZIP";
    testfs::MakeDirs(dir.path + "/inner");
    testfs::WriteFile(dir.path + "/inner/SETUP.EXE", Infected(1, Strain::Cih1));
    testbox::Build(Kind::Zip, level, dir.path + "/inner");
    for (int k = 1; k <= 10; k++) {
        std::string copies = dir.path + "/copies" + std::to_string(k);
        testfs::MakeDirs(copies);
        for (int i = 0; i < 16; i++) testfs::WriteFile(copies + "/C" + std::to_string(10 + i) + ".ZIP", testfs::ReadFile(level));
        level = dir.path + "/L" + std::to_string(k) + ".ZIP";
        testbox::Build(Kind::Zip, level, copies);
    }
    testfs::WriteFile(b + "/NESTED.ZIP", testfs::ReadFile(level));
    // A million members claimed by the end record of a one-member ZIP.
    std::vector<uint8_t> claim = testfs::ReadFile(dir.path + "/L0.ZIP");
    size_t end = claim.size() - 22;
    ASSERT_EQ(claim[end], 'P');
    for (size_t at : {end + 8, end + 10}) {
        claim[at] = 0x40;
        claim[at + 1] = 0x42;  // 0x4240: with 0x0F of a ZIP64 count, as many as fit
    }
    testfs::WriteFile(b + "/CLAIM.ZIP", claim);
    // SELF.ZIP holds a SELF.ZIP: an earlier SELF.ZIP.
    testfs::MakeDirs(dir.path + "/self");
    testfs::WriteFile(dir.path + "/self/SELF.ZIP", testfs::ReadFile(dir.path + "/L1.ZIP"));
    testbox::Build(Kind::Zip, b + "/SELF.ZIP", dir.path + "/self");

    // A sanitizer build is many times slower: its helper is given the time.
    std::vector<std::string> args = {"BOMBS", "/ARCHIVES"};
    if (SANITIZED) args.push_back("--container-seconds=3600");
    Measured m = Measure(dir.path, args);
    RecordProperty("seconds", std::to_string(m.seconds));
    RecordProperty("peak_kib", std::to_string(m.peak_kib));
    // A guard against a run that does not end (sanitizer builds are slow):
    // the time itself is measured in bench/.
    EXPECT_LT(m.seconds, 300) << m.r.out;
    if (!SANITIZED) {
        EXPECT_LT(m.peak_kib, MEMORY_LIMIT_KIB);
    }
    EXPECT_EQ(m.r.status, 1) << m.r.out;
    EXPECT_EQ(testfs::Count(m.r.out, "Error reading BOMBS\\FAR.ZIP\\FAR.EXE"), 1) << m.r.out.substr(0, 4000);
    EXPECT_EQ(testfs::Count(m.r.out, "Error : Too many containers in BOMBS\\NESTED.ZIP"), 1);
    EXPECT_GT(testfs::Count(m.r.out, "Error : Nested too deep"), 0);
    EXPECT_EQ(testfs::Count(m.r.out, "BOMBS\\SELF.ZIP\\SELF.ZIP\\C10.ZIP\\SETUP.EXE\nFound strain"), 1);
}

}  // namespace

namespace {

// /REPAIR over the collection: nothing in an archive, an ISO, a VMDK or a
// copy held in another container is written, and each such find says its
// repair was refused; a raw FAT image of the tree is repaired exactly as
// when it is mapped as a drive.
TEST(Containers, RepairsOnlyRawFatImagesOfTheTreeInPlace) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("fsck.fat");
    Collection k;
    testfs::Tree before = testfs::Snapshot(k.c);
    const char* fat[] = {"DISK1.IMG", "HARD.IMG"};
    for (const char* name : fat)
        testfs::WriteFile(k.dir.path + "/mapped-" + name, testfs::ReadFile(k.c + "/" + name));
    testfs::RunResult r = Virazap(k.dir.path, {"C", "/ARCHIVES", "/REPAIR"});
    EXPECT_EQ(r.status, 2) << r.out;
    // Four finds in each of 11 containers; the two raw FAT images repair
    // three and quarantine the one too short.
    EXPECT_EQ(testfs::Count(r.out, " Cannot open skipped"), 9 * 4) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "  Removed"), 2 * 3);
    testfs::Tree after = testfs::Snapshot(k.c);
    for (const auto& [name, node] : before) {
        bool raw_fat = name == "/DISK1.IMG" || name == "/HARD.IMG";
        if (raw_fat)
            EXPECT_NE(after.at(name).bytes, node.bytes) << name;
        else
            EXPECT_EQ(after.at(name).bytes, node.bytes) << name << " was written";
    }
    for (const char* name : fat) {
        std::string mapped = k.dir.path + "/mapped-" + name;
        testfs::RunResult m = testfs::Run({VIRAZAP_BIN, "T:\\", "/REPAIR"}, "", {"VIRAZAP_DRIVE_T=" + mapped});
        EXPECT_EQ(testfs::Count(m.out, "  Removed"), 3);
        EXPECT_EQ(testfs::ReadFile(mapped), testfs::ReadFile(k.c + "/" + name)) << name;
        EXPECT_EQ(testimg::ToolStatus({"fsck.fat", "-n", k.c + "/" + name}), 0) << name;
        std::string out = k.dir.path + "/out.exe";
        testimg::Tool({"mcopy", "-n", "-i", k.c + "/" + name, "::SETUP.EXE", out});
        testfs::RunResult again = testfs::Run({VIRAZAP_BIN, out});
        EXPECT_EQ(testfs::Count(again.out, "Found strain"), 0) << name;
        unlink(out.c_str());
    }
}

}  // namespace

namespace {

// A self-extracting download: a mingw-built program with a ZIP appended
// (its offsets mended by zip -A) is scanned as the program it is, and
// entered as the ZIP it holds. A single gzipped program is a container of
// one member, named after the container without its last extension.
TEST(Containers, SelfExtractingProgramsAndSingleCompressedFiles) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL(testmingw::CompilerFor(testmingw::Kind::Exe32));
    std::string stub = testmingw::Build("hello", testmingw::Kind::Exe32);
    ASSERT_FALSE(stub.empty());
    testfs::TempDir dir;
    std::string members = dir.path + "/members", c = dir.path + "/C";
    testfs::MakeDirs(c);
    WriteMembers(members, 1);
    testbox::Build(Kind::SelfExtracting, c + "/SETUP.EXE", members, stub);
    std::string one = dir.path + "/one";
    testfs::MakeDirs(one);
    testfs::WriteFile(one + "/install.exe", Infected(40, Strain::Remix));
    testbox::Build(Kind::Gzip, c + "/install.exe.gz", one);
    testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(r.out, "Found strain"), 5) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "C\\SETUP.EXE\\SUB\\CALC.EXE\nFound strain of W95.CIHRemix"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "C\\INSTAL~1.GZ\\INSTALL.EXE\nFound strain of W95.CIHRemix"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "7 files scanned."), 1) << "the program itself, and six members";
    testfs::RunResult plain = Virazap(dir.path, {"C"});
    EXPECT_EQ(testfs::Count(plain.out, "1 files scanned."), 1) << plain.out;
    // Inside an archive a program is read as a stream: it is scanned, and
    // what may be appended to it is not decompressed to be looked for.
    std::string outer = dir.path + "/outer";
    testfs::MakeDirs(outer + "/D");
    testfs::WriteFile(outer + "/D/SETUP.EXE", testfs::ReadFile(c + "/SETUP.EXE"));
    testbox::Build(Kind::Zip, dir.path + "/OUTER.ZIP", outer + "/D");
    testfs::RunResult held = Virazap(dir.path, {"OUTER.ZIP\\*.*", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(held.out, "1 files scanned."), 1) << held.out;
    EXPECT_EQ(testfs::Count(held.out, "Found strain"), 0) << held.out;
}

}  // namespace

namespace {

// dir/levelK/K.ZIP for K from 1 to 9, each holding the one below it;
// 1.ZIP holds an infected SETUP.EXE.
void NestZips(const std::string& dir) {
    std::string level = dir + "/level0";
    testfs::MakeDirs(level);
    testfs::WriteFile(level + "/SETUP.EXE", Infected(1, Strain::Cih1));
    for (int k = 1; k <= 9; k++) {
        std::string next = dir + "/level" + std::to_string(k);
        testfs::MakeDirs(next);
        testbox::Build(Kind::Zip, next + "/" + std::to_string(k) + ".ZIP", level);
        level = next;
    }
}

// Containers nested in each other: the eighth level is entered, the ninth
// is said and left out.
TEST(Containers, EightLevelsAreEnteredAndTheNinthIsSaid) {
    REQUIRE_CONTAINERS();
    testfs::TempDir dir;
    NestZips(dir.path);
    // D\9.ZIP\8.ZIP\...\1.ZIP\SETUP.EXE: SETUP.EXE lies in nine containers.
    testfs::MakeDirs(dir.path + "/D");
    testfs::WriteFile(dir.path + "/D/9.ZIP", testfs::ReadFile(dir.path + "/level9/9.ZIP"));
    testfs::WriteFile(dir.path + "/D/8.ZIP", testfs::ReadFile(dir.path + "/level8/8.ZIP"));
    testfs::RunResult r = Virazap(dir.path, {"D", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(r.out, "Found strain"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "D\\8.ZIP\\7.ZIP\\6.ZIP\\5.ZIP\\4.ZIP\\3.ZIP\\2.ZIP\\1.ZIP\\SETUP.EXE"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error : Nested too deep D\\9.ZIP\\8.ZIP\\7.ZIP\\6.ZIP\\5.ZIP\\4.ZIP\\3.ZIP\\2.ZIP\\1.ZIP"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error"), 1);
    EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

// Member names that would climb out of the archive ("../", "./", a leading
// "/") name members of its root, and no member is lost to them.
TEST(Containers, MemberNamesStayInsideTheArchive) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("python3");
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/C");
    testfs::WriteFile(dir.path + "/A.EXE", Infected(1, Strain::Cih1));
    const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    data = open(sys.argv[2], 'rb').read()
    for name in ['../UP.EXE', './HERE.EXE', '/ROOT.EXE', 'SUB/../../BACK.EXE']:
        info = zipfile.ZipInfo(name)
        z.writestr(info, data)
)";
    ASSERT_EQ(testfs::Run({VIRAZAP_PYTHON, "-c", script, dir.path + "/C/CLIMB.ZIP", dir.path + "/A.EXE"}).status, 0);
    testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
    for (const char* shown : {"C\\CLIMB.ZIP\\UP.EXE", "C\\CLIMB.ZIP\\HERE.EXE", "C\\CLIMB.ZIP\\ROOT.EXE",
                              "C\\CLIMB.ZIP\\SUB\\BACK.EXE"})
        EXPECT_EQ(testfs::Count(r.out, std::string(shown) + "\nFound strain"), 1) << shown << r.out;
}

// A path typed into a container that cannot be opened, or past the
// deepest level entered, is a path not found, never a clean result.
TEST(Containers, TypedPathsIntoBrokenOrTooDeepContainersAreNotFound) {
    REQUIRE_CONTAINERS();
    testfs::TempDir dir;
    std::vector<uint8_t> junk = {'P', 'K', 3, 4};
    junk.resize(200, 0x5A);
    testfs::WriteFile(dir.path + "/BAD.ZIP", junk);
    testfs::RunResult bad = Virazap(dir.path, {"BAD.ZIP\\*.*", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(bad.out, "Error : Path not found"), 1) << bad.out;
    EXPECT_EQ(bad.status, 2);
    NestZips(dir.path);
    std::string path = "9.ZIP\\8.ZIP\\7.ZIP\\6.ZIP\\5.ZIP\\4.ZIP\\3.ZIP\\2.ZIP\\1.ZIP\\";
    testfs::WriteFile(dir.path + "/9.ZIP", testfs::ReadFile(dir.path + "/level9/9.ZIP"));
    testfs::RunResult deep = Virazap(dir.path, {path + "SETUP.EXE", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(deep.out, "Error : Path not found"), 1) << deep.out;
    testfs::WriteFile(dir.path + "/8.ZIP", testfs::ReadFile(dir.path + "/level8/8.ZIP"));
    testfs::RunResult eight = Virazap(dir.path, {path.substr(6) + "SETUP.EXE", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(eight.out, "Found strain"), 1) << eight.out;
}

// Within one outermost container 4096 others are entered, and no more: the
// 4097th is said once and its program left unscanned. The containers
// counted lie side by side in the outermost, or all but one within a
// middle one.
TEST(BadContainers, AtMost4096ContainersAreEnteredWithinOne) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("python3");
    testfs::TempDir dir;
    testfs::WriteFile(dir.path + "/SETUP.EXE", Infected(1, Strain::Cih1));
    // OUTER.ZIP holds `count` ZIPs of one program each; nested: one ZIP
    // holding count - 1 of them.
    const char* script = R"(
import io, sys, zipfile
count, nested, program, out = int(sys.argv[1]), sys.argv[2] == '1', open(sys.argv[3], 'rb').read(), sys.argv[4]
def zipped(members, method):
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w', method) as z:
        for name, data in members: z.writestr(name, data)
    return b.getvalue()
inner = zipped([('SETUP.EXE', program)], zipfile.ZIP_DEFLATED)
many = [('Z%04d.ZIP' % i, inner) for i in range(count - 1 if nested else count)]
with open(out, 'wb') as f:
    f.write(zipped([('MIDDLE.ZIP', zipped(many, zipfile.ZIP_STORED))] if nested else many, zipfile.ZIP_STORED))
)";
    for (bool nested : {false, true}) {
        for (int count : {4095, 4096, 4097}) {
            SCOPED_TRACE(std::to_string(count) + (nested ? " nested" : " side by side"));
            testfs::MakeDirs(dir.path + "/C");
            testfs::RunResult py = testfs::Run({VIRAZAP_PYTHON, "-c", script, std::to_string(count),
                                                nested ? "1" : "0", dir.path + "/SETUP.EXE",
                                                dir.path + "/C/OUTER.ZIP"});
            ASSERT_EQ(py.status, 0);
            testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
            int programs = nested ? count - 1 : count, entered = std::min(programs, 4096 - (nested ? 1 : 0));
            EXPECT_EQ(testfs::Count(r.out, "\nFound strain"), entered);
            EXPECT_EQ(testfs::Count(r.out, "Error : Too many containers in C\\OUTER.ZIP\n"), count > 4096 ? 1 : 0);
            EXPECT_EQ(testfs::Count(r.out, "Error : Too many containers"), count > 4096 ? 1 : 0);
            EXPECT_EQ(r.status, 1);
        }
    }
}

// A program with a ZIP of no members appended (the end record alone) is a
// container too: without the option it is counted among those not opened.
// The record is the ZIP's end only when its comment, of the length the
// record gives, runs exactly to the file's end: a byte short or a byte over
// and the program is a program, whether it fits the first block or not.
TEST(Containers, AProgramWithAnEmptyZipAppendedIsAContainer) {
    REQUIRE_CONTAINERS();
    struct Row {
        uint16_t comment;  // the length the record gives
        uint32_t after;    // bytes after the record
        bool container;
    };
    const Row rows[] = {{0, 0, true}, {0, 1, false}, {5, 4, false}, {5, 5, true}, {5, 6, false}};
    const std::string note = "virazap: 1 archive or disk image was not looked into; /ARCHIVES scans inside it\n";
    for (bool longer : {false, true}) {
        for (const Row& row : rows) {
            std::string what = std::string(longer ? "past the first block" : "within the first block") +
                               ", comment of " + std::to_string(row.comment) + " with " +
                               std::to_string(row.after) + " bytes after the record";
            SCOPED_TRACE(what);
            testfs::TempDir dir;
            std::vector<uint8_t> program = Program(1);
            ASSERT_LT(program.size(), 4096u - 64);
            if (longer) program.resize(8192, 0);  // an overlay of zeros
            uint8_t end[22] = {'P', 'K', 5, 6};
            end[20] = uint8_t(row.comment);
            end[21] = uint8_t(row.comment >> 8);
            program.insert(program.end(), end, end + sizeof end);
            program.insert(program.end(), row.after, uint8_t('c'));
            testfs::MakeDirs(dir.path + "/C");
            testfs::WriteFile(dir.path + "/C/SFX.EXE", program);
            testfs::RunResult said =
                testfs::Run({"sh", "-c", std::string(VIRAZAP_BIN) + " C 2>&1 >/dev/null"}, dir.path);
            EXPECT_EQ(said.out, row.container ? note : "");
        }
    }
}

}  // namespace

namespace {

// Each single-file compressor libarchive reads: the one member is the
// program, named after the container without its last extension.
TEST(Containers, EveryCompressorHoldsItsOneFile) {
    REQUIRE_CONTAINERS();
    struct Compressor {
        const char* tool;
        const char* extension;
    };
    const Compressor compressors[] = {{"gzip", "GZ"}, {"bzip2", "BZ2"}, {"xz", "XZ"}, {"zstd", "ZST"}};
    for (const Compressor& c : compressors) REQUIRE_TOOL(c.tool);
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/C");
    testfs::WriteFile(dir.path + "/SETUP.EXE", Infected(1, Strain::Cih1));
    for (const Compressor& c : compressors) {
        testfs::RunResult packed = testfs::Run({c.tool, "-c", dir.path + "/SETUP.EXE"});
        ASSERT_EQ(packed.status, 0) << c.tool;
        std::string name = std::string("SETUP.") + c.extension;
        testfs::WriteFile(dir.path + "/C/" + name, std::vector<uint8_t>(packed.out.begin(), packed.out.end()));
    }
    testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
    for (const Compressor& c : compressors)
        EXPECT_EQ(testfs::Count(r.out, std::string("C\\SETUP.") + c.extension + "\\SETUP\nFound strain"), 1)
            << c.tool << r.out;
    EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

// Where a member really lies, as the report gives it: the host file of the
// outermost container, and the path inside it through every container.
TEST(Containers, TheReportNamesTheHostFileAndThePathInside) {
    REQUIRE_CONTAINERS();
    Collection k;
    std::string report = k.dir.path + "/report.jsonl";
    testfs::RunResult r = Virazap(k.dir.path, {"C", "/ARCHIVES", "--report=" + report});
    EXPECT_EQ(r.status, 1);
    std::vector<uint8_t> bytes = testfs::ReadFile(report);
    std::string lines(bytes.begin(), bytes.end());
    std::string nested = "\"path\":\"C\\\\NEST.ISO\\\\INNER.ZIP\\\\FLOPPY.IMG\\\\SUB\\\\CALC.EXE\",\"container\":\"" +
                         k.c + "/NEST.ISO\",\"inside\":\"/INNER.ZIP/FLOPPY.IMG/SUB/CALC.EXE\"";
    EXPECT_EQ(testfs::Count(lines, nested), 1) << lines.substr(0, 3000);
    std::string zipped = "\"path\":\"C\\\\GAME.ZIP\\\\SUB\\\\CALC.EXE\",\"container\":\"" + k.c +
                         "/GAME.ZIP\",\"inside\":\"/SUB/CALC.EXE\"";
    EXPECT_EQ(testfs::Count(lines, zipped), 1);
}

}  // namespace

namespace {

// An archive of more members than are listed: those listed are walked, the
// rest is said as a break is, and memory stays within the limit.
TEST(BadContainers, AnArchiveOfTooManyMembersIsSaid) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("python3");
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/C");
    const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(70000): z.writestr('D%03d/F%05d.TXT' % (i // 1000, i), b'')
)";
    ASSERT_EQ(testfs::Run({VIRAZAP_PYTHON, "-c", script, dir.path + "/C/MANY.ZIP"}).status, 0);
    Measured m = Measure(dir.path, {"C", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(m.r.out, "Error opening C\\MANY.ZIP\n"), 1) << m.r.out.substr(m.r.out.size() - 2000);
    EXPECT_EQ(m.r.status, 2);
    if (!SANITIZED) {
        EXPECT_LT(m.peak_kib, MEMORY_LIMIT_KIB);
    }
}

}  // namespace

namespace {

// A partitioned raw disk in a tree: a directory VOL1, VOL2, ... of its
// volumes, numbered by their place in the partition table as PATH@N numbers
// them; one that holds no file system has its row and keeps its number. A
// raw FAT volume there is repaired in place as on a drive mapped to PATH@N.
TEST(Containers, APartitionedDiskIsADirectoryOfItsVolumes) {
    REQUIRE_CONTAINERS();
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/C");
    std::string disk = dir.path + "/C/DISK.RAW";
    // Three FAT partitions at sectors 2048, 10240 and 18432, 8192 sectors
    // each; the second's boot sector is then zeroed.
    const uint32_t starts[] = {2048, 10240, 18432};
    testimg::MakeMbrDisk(disk, 16, {{starts[0], 8192}, {starts[1], 8192}, {starts[2], 8192}});
    for (uint32_t start : starts) testimg::MakeFat(disk, 16, 4096, start);
    testfs::WriteFile(dir.path + "/ONE.EXE", Program(1));
    testfs::WriteFile(dir.path + "/TWO.EXE", Infected(2, Strain::Remix));
    auto copy = [&](uint32_t start, const char* name) {
        testimg::Tool({"mcopy", "-i", testimg::Mtools(disk, uint64_t(start) * 512), dir.path + "/" + name,
                       std::string("::") + name});
    };
    copy(starts[0], "ONE.EXE");
    copy(starts[2], "TWO.EXE");
    std::vector<uint8_t> bytes = testfs::ReadFile(disk);
    std::fill(bytes.begin() + long(starts[1]) * 512, bytes.begin() + long(starts[1] + 1) * 512, 0);
    testfs::WriteFile(disk, bytes);
    std::string mapped = dir.path + "/mapped.raw";
    testfs::WriteFile(mapped, bytes);
    const std::string unread = "Scanning : C\\DISK.RAW\\VOL1\\ONE.EXE\nError opening C\\DISK.RAW\\VOL2\n"
                               "Scanning : C\\DISK.RAW\\VOL3\\TWO.EXE\n";
    testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES", "/REPAIR"});
    EXPECT_EQ(testfs::Count(r.out, unread + "Found strain of W95.CIHRemix !   Removed"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "2 files scanned."), 1) << r.out;
    EXPECT_EQ(r.status, 1) << "a strain found";
    // Repaired, nothing is found: the volume not read makes the exit 2.
    testfs::RunResult again = Virazap(dir.path, {"C", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(again.out, "Error opening C\\DISK.RAW\\VOL2\n"), 1) << again.out;
    EXPECT_EQ(testfs::Count(again.out, "2 files scanned.\n0 files were found"), 1) << again.out;
    EXPECT_EQ(again.status, 2);
    // On drives mapped to its volumes the numbers are the same.
    auto drive = [&](const std::string& at) {
        return testfs::RunWithInput({VIRAZAP_BIN, "T:\\", "/REPAIR"}, "", "", {"VIRAZAP_DRIVE_T=" + mapped + at});
    };
    testfs::RunResult second = drive("@2");
    EXPECT_EQ(testfs::Count(second.err, "no file system The Sleuth Kit reads in volume 2"), 1) << second.err;
    EXPECT_EQ(second.status, 2);
    testfs::RunResult first = drive("@1");
    EXPECT_EQ(testfs::Count(first.out, "1 files scanned.\n0 files were found"), 1) << first.out;
    EXPECT_EQ(first.status, 0);
    testfs::RunResult third = drive("@3");
    EXPECT_EQ(testfs::Count(third.out, "T:\\TWO.EXE\nFound strain of W95.CIHRemix !   Removed"), 1) << third.out;
    EXPECT_EQ(testfs::ReadFile(mapped), testfs::ReadFile(disk)) << "repaired as on a mapped drive";
}

}  // namespace

namespace {

// An EWF image in five segment files (ewfacquire -S, the smallest segment
// size it takes, over a FAT image of 4800 KiB stored uncompressed): one
// container, opened from DISK.E01; the others are its parts. A set that
// lacks a segment is not read at all, since its data would read as zeros.
TEST(Containers, AnEwfSetInSegmentsIsOneContainer) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("ewfacquire");
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/C");
    std::string fat = dir.path + "/fat.img";
    testimg::MakeFat(fat, 16, 4800);
    testfs::WriteFile(dir.path + "/SETUP.EXE", Infected(1, Strain::Cih1));
    testimg::Tool({"mcopy", "-i", fat, dir.path + "/SETUP.EXE", "::SETUP.EXE"});
    testimg::Tool({"ewfacquire", "-u", "-q", "-S", "1048576", "-t", dir.path + "/C/DISK", fat});
    for (int k = 1; k <= 5; k++) ASSERT_TRUE(testfs::Exists(dir.path + "/C/DISK.E0" + std::to_string(k))) << k;
    ASSERT_FALSE(testfs::Exists(dir.path + "/C/DISK.E06"));
    testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(r.out, "C\\DISK.E01\\SETUP.EXE\nFound strain of W95.CIH1.x !"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Found strain"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error"), 0) << r.out;
    EXPECT_EQ(r.status, 1);
    testfs::RunResult unopened = testfs::RunWithInput({VIRAZAP_BIN, "C"}, "", dir.path);
    EXPECT_EQ(testfs::Count(unopened.err, "virazap: 1 archive or disk image was not looked into"), 1) << unopened.err;
    // Without its first segment (the lowest there stands for the set), or
    // one in the middle or at the end.
    for (const char* missing : {"1", "3", "5"}) {
        std::string set = dir.path + "/less" + missing;
        testfs::MakeDirs(set + "/C");
        for (int k = 1; k <= 5; k++) {
            std::string name = "/C/DISK.E0" + std::to_string(k);
            if (std::to_string(k) != missing) testfs::WriteFile(set + name, testfs::ReadFile(dir.path + name));
        }
        testfs::RunResult less = Virazap(set, {"C", "/ARCHIVES"});
        std::string row = std::string("\nError opening C\\DISK.E0") + (*missing == '1' ? "2" : "1") + "\n";
        EXPECT_EQ(testfs::Count(less.out, row), 1) << missing << less.out;
        EXPECT_EQ(testfs::Count(less.out, "Error"), 1) << missing << less.out;
        EXPECT_EQ(testfs::Count(less.out, "Found strain"), 0) << missing << less.out;
        EXPECT_EQ(less.status, 2) << missing;
        if (*missing == '1') continue;
        testfs::RunResult mapped =
            testfs::RunWithInput({VIRAZAP_BIN, "T:\\"}, "", "", {"VIRAZAP_DRIVE_T=" + set + "/C/DISK.E01"});
        EXPECT_EQ(testfs::Count(mapped.err, std::string("segment ") + missing + " of its EWF set is missing"), 1)
            << mapped.err;
    }
}

}  // namespace

namespace {

// A member whose checksum fails, read to its end by the scan (a small
// stored member), is a file that cannot be read.
TEST(BadContainers, AMemberWhoseChecksumFailsIsAnError) {
    REQUIRE_CONTAINERS();
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/m");
    testfs::MakeDirs(dir.path + "/C");
    std::vector<uint8_t> program = Infected(1, Strain::Cih1);
    testfs::WriteFile(dir.path + "/m/A.EXE", program);
    std::string zip = dir.path + "/C/CRC.ZIP";
    testfs::RunResult made = testfs::Run({"zip", "-q", "-X", "-0", zip, "A.EXE"}, dir.path + "/m");
    ASSERT_EQ(made.status, 0);
    std::vector<uint8_t> bytes = testfs::ReadFile(zip);
    // The stored data follows the 30-byte local header and the name.
    size_t data = 30 + 5 + size_t(bytes[28] | (bytes[29] << 8));
    bytes[data + 0x700] ^= 0x01;  // past the headers and the entry region read first
    testfs::WriteFile(zip, bytes);
    testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(r.out, "Error reading C\\CRC.ZIP\\A.EXE"), 1) << r.out;
    EXPECT_EQ(r.status, 2);
}

}  // namespace

namespace {

// Tars without the ustar magic, known by their header checksum, and ZIPs
// behind the marker a spanning writer puts first; a tar header whose
// checksum is one off is no tar. Each container holds an infected program.
TEST(Containers, TarsWithoutMagicAndZipsBehindASpanningMarker) {
    REQUIRE_CONTAINERS();
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/m");
    testfs::MakeDirs(dir.path + "/C");
    std::vector<uint8_t> program = Infected(1, Strain::Cih1);
    testfs::WriteFile(dir.path + "/C/OLD.TAR", testbox::V7Tar({"SETUP.EXE"}, program));
    testfs::WriteFile(dir.path + "/C/UNDER.TAR", testbox::V7Tar({"SETUP.EXE", 0, false, -1}, program));
    testfs::WriteFile(dir.path + "/C/OVER.TAR", testbox::V7Tar({"SETUP.EXE", 0, false, 1}, program));
    // Info-ZIP's split writer opens the first part with PK\7\8, and one
    // whose archive fitted in a single part with PK00: each put before a
    // ZIP made by zip, its offsets then four bytes short, as libarchive's
    // reader takes them.
    testfs::WriteFile(dir.path + "/m/SETUP.EXE", program);
    std::string zip = dir.path + "/ONE.ZIP";
    ASSERT_EQ(testfs::Run({"zip", "-q", "-X", zip, "SETUP.EXE"}, dir.path + "/m").status, 0);
    for (const std::string marker : {"PK00", "PK\x07\x08"}) {
        std::vector<uint8_t> bytes(marker.begin(), marker.end()), tail = testfs::ReadFile(zip);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        testfs::WriteFile(dir.path + "/C/SPAN" + std::to_string(marker[2] == '0' ? 0 : 7) + ".ZIP", bytes);
    }
    testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
    for (const char* found : {"C\\OLD.TAR\\SETUP.EXE\n", "C\\SPAN0.ZIP\\SETUP.EXE\n", "C\\SPAN7.ZIP\\SETUP.EXE\n"})
        EXPECT_EQ(testfs::Count(r.out, std::string(found) + "Found strain of W95.CIH1.x"), 1) << found << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Found strain"), 3) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error"), 0) << r.out;
    testfs::RunResult note = testfs::Run({"sh", "-c", std::string(VIRAZAP_BIN) + " C 2>&1 >/dev/null"}, dir.path);
    EXPECT_EQ(note.out, "virazap: 3 archives or disk images were not looked into; /ARCHIVES scans inside them\n");
}

// Bytes no compressor shrinks, so a set of them takes several volumes.
std::vector<uint8_t> Incompressible(size_t n) {
    std::vector<uint8_t> bytes(n);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x >> 32);
    }
    return bytes;
}

void MustRun(const std::vector<std::string>& argv, const std::string& cwd) {
    testfs::RunResult r = testfs::Run(argv, cwd);
    ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.out;
}

// RAR 4 volumes of one stored file cut across them, as RAR writes them (no
// Debian tool does): in each, the marker, the main header (a volume; the
// first says so; new numbering for NAME.partN.rar), the file header (its
// data continued from the volume before, continued in the next), the data,
// and the end header (another volume follows). argv: the file, then the
// names of the volumes in order.
const char* RAR_VOLUMES = R"(
import struct, sys, zlib
def block(kind, flags, body, data=b''):
    head = struct.pack('<BHH', kind, flags, 7 + len(body)) + body
    return struct.pack('<H', zlib.crc32(head) & 0xFFFF) + head + data
whole, names = open(sys.argv[1], 'rb').read(), sys.argv[2:]
count = len(names)
cut = [whole[len(whole) * i // count:len(whole) * (i + 1) // count] for i in range(count)]
for i, data in enumerate(cut):
    last = i == count - 1
    main = 0x1 | (0x10 if '.part' in names[0] else 0) | (0x100 if i == 0 else 0)
    flags = 0x8000 | (0x1 if i else 0) | (0 if last else 0x2)
    crc = zlib.crc32(whole if last else data)
    body = struct.pack('<IIBIIBBHI', len(data), len(whole), 0, crc, 0x21000000, 20, 0x30, 9, 0x20) + b'SETUP.EXE'
    out = b'Rar!\x1a\x07\x00' + block(0x73, main, bytes(6)) + block(0x74, flags, body, data)
    open(names[i], 'wb').write(out + block(0x7B, 0 if last else 0x1, b''))
)";

// Multi-volume sets, each with an infected program in a later volume: a
// 7-Zip archive in volumes of 100 KiB (7z -v) and a split ZIP (zip -s, its
// parts DISK.z01, DISK.z02 and DISK.ZIP), of 300 KiB of padding and the
// program; a FAT floppy of them cut into .001 to .004 (split); RAR volumes
// of the program alone, in three, named NOTES.part1.rar to NOTES.part3.rar,
// and OLD.rar, OLD.r00, OLD.r01.
struct VolumeSets {
    testfs::TempDir dir;
    std::string c;
    VolumeSets() {
        std::string m = dir.path + "/m";
        c = dir.path + "/C";
        for (const std::string& d : {m, c}) testfs::MakeDirs(d);
        testfs::WriteFile(m + "/PAD.BIN", Incompressible(300 << 10));
        testfs::WriteFile(m + "/SETUP.EXE", Infected(1, Strain::Cih1));
        MustRun({"7z", "a", "-bd", "-y", "-v100k", c + "/GAME.7z", "PAD.BIN", "SETUP.EXE"}, m);
        MustRun({"zip", "-q", "-X", "-s", "100k", c + "/DISK.ZIP", "PAD.BIN", "SETUP.EXE"}, m);
        std::string floppy = dir.path + "/FLOPPY.IMG";
        testbox::Build(Kind::Fat12, floppy, m);
        MustRun({"split", "-b", "400k", "-d", "-a", "3", "--numeric-suffixes=1", floppy, c + "/FLOPPY.IMG."}, dir.path);
        MustRun({VIRAZAP_PYTHON, "-c", RAR_VOLUMES, "SETUP.EXE", c + "/NOTES.part1.rar", c + "/NOTES.part2.rar",
                 c + "/NOTES.part3.rar"},
                m);
        MustRun({VIRAZAP_PYTHON, "-c", RAR_VOLUMES, "SETUP.EXE", c + "/OLD.rar", c + "/OLD.r00", c + "/OLD.r01"}, m);
    }
};

// A set is one container, opened from its first volume: the program in a
// later volume is found, once; the later volumes are no containers of
// their own, neither entered nor counted as not looked into. A ZIP named
// as a later volume beside a first that is no container (a text) is a ZIP.
TEST(Containers, AMultiVolumeSetIsOneContainerOpenedFromItsFirstVolume) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("split");
    REQUIRE_TOOL("python3");
    VolumeSets sets;
    for (const char* last : {"GAME.7z.003", "DISK.z02", "FLOPPY.IMG.004", "NOTES.part3.rar", "OLD.r01"})
        EXPECT_TRUE(testfs::Exists(sets.c + "/" + last)) << last << ": every set of three volumes at least";
    testfs::WriteText(sets.c + "/REPORT.001", "The first of a report in parts.\n");
    MustRun({"zip", "-q", "-X", sets.c + "/REPORT.002", "SETUP.EXE"}, sets.dir.path + "/m");
    testfs::RunResult r = Virazap(sets.dir.path, {"C", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(r.out, "C\\REPORT.002\\SETUP.EXE\nFound strain of W95.CIH1.x"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "\\SETUP.EXE\nFound strain of W95.CIH1.x"), 6) << r.out;
    for (const char* first : {"DISK.Z01", "GAME7Z~1.001", "FLOPPY~1.001", "NOTESP~1.RAR", "OLD.RAR"})
        EXPECT_EQ(testfs::Count(r.out, "C\\" + std::string(first) + "\\SETUP.EXE\n"), 1) << first << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error"), 0) << r.out;
    testfs::RunResult note = testfs::Run({"sh", "-c", std::string(VIRAZAP_BIN) + " C 2>&1 >/dev/null"}, sets.dir.path);
    EXPECT_EQ(note.out, "virazap: 6 archives or disk images were not looked into; /ARCHIVES scans inside them\n");
}

// A set with a volume missing, in its middle or at its end (a split ZIP's
// .zip), cannot be opened: it says so, once, and the run ends with 2.
TEST(Containers, ASetMissingAVolumeIsAnErrorOpeningIt) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("split");
    REQUIRE_TOOL("python3");
    VolumeSets sets;
    for (const char* gone : {"GAME.7z.002", "DISK.ZIP", "FLOPPY.IMG.003", "NOTES.part2.rar", "OLD.r00"})
        ASSERT_EQ(unlink((sets.c + "/" + gone).c_str()), 0) << gone;
    testfs::RunResult r = Virazap(sets.dir.path, {"C", "/ARCHIVES"});
    EXPECT_EQ(testfs::Count(r.out, "Found strain"), 0) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error opening C\\DISK.Z01\n"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error opening C\\GAME7Z~1.001\n"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error opening C\\FLOPPY~1.001\n"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error opening C\\NOTESP~1.RAR\n"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error opening C\\OLD.RAR\n"), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Error"), 5) << r.out;
    EXPECT_EQ(r.status, 2);
}

}  // namespace

namespace {

// The bytes read from the container file, known by its inode.
ino_t streamIno;
uint64_t streamBytesRead;
ssize_t CountingPread(int fd, void* buf, size_t count, off_t offset) {
    ssize_t n = host::real.pread(fd, buf, count, offset);
    struct stat st;
    if (n > 0 && fstat(fd, &st) == 0 && st.st_ino == streamIno) streamBytesRead += uint64_t(n);
    return n;
}

// The whole of a member, read through the DOS calls in pieces as a scan
// reads a file; empty when it cannot be opened or read.
std::vector<uint8_t> ReadThrough(const std::string& name) {
    std::vector<uint8_t> bytes;
    int16_t h = dos::open(name.c_str(), dos::OPEN_READ);
    if (h < 0) return bytes;
    uint8_t buf[3000];
    for (int16_t n; (n = dos::read(h, buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    dos::close(h);
    return bytes;
}

// A stream is read once, in order, by its listing: members read after it
// against the order stored, each twice, read no byte of the container
// again, and give their bytes whole. In process, so that the host calls
// can be counted.
TEST(Containers, AStreamIsReadOnceWhateverOrderItsMembersAreReadIn) {
    REQUIRE_CONTAINERS();
    testfs::TempDir dir;
    std::string m = dir.path + "/m";
    testfs::MakeDirs(m + "/SUB");
    std::vector<uint8_t> pad(200000);
    uint32_t x = 1;
    for (uint8_t& b : pad) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);  // compresses to no less
    testfs::WriteFile(m + "/A.EXE", Infected(1, Strain::Cih1));
    testfs::WriteFile(m + "/PAD.BIN", pad);
    testfs::WriteFile(m + "/SUB/B.EXE", Program(2));
    testfs::WriteFile(m + "/Z.EXE", Infected(3, Strain::Remix));
    const char* order[] = {"Z.EXE", "SUB/B.EXE", "PAD.BIN", "A.EXE"};
    for (Kind kind : {Kind::TarGz, Kind::TarXz, Kind::SevenZip}) {
        SCOPED_TRACE(int(kind));
        std::string archive = dir.path + "/S" + std::to_string(int(kind)) + ".ARC";
        testbox::Build(kind, archive, m);
        struct stat st;
        ASSERT_EQ(stat(archive.c_str(), &st), 0);
        streamIno = st.st_ino;
        host::reset_for_test();
        dos::_dos_lookinside(1);
        dos::ffblk blk;
        ASSERT_EQ(dos::findfirst((archive + "/*.*").c_str(), &blk, 0x37), 0);
        streamBytesRead = 0;
        host::sys.pread = CountingPread;
        for (int twice = 0; twice < 2; twice++)
            for (const char* name : order)
                EXPECT_EQ(ReadThrough(archive + "/" + name), testfs::ReadFile(m + "/" + name)) << name;
        host::sys = host::real;
        dos::_dos_lookinside(0);
        host::reset_for_test();
        EXPECT_EQ(streamBytesRead, 0u);
    }
}

}  // namespace

namespace {

// A ZIP of one member, SETUP.EXE: the program, then bytes that do not
// compress, its deflated stream sound for its first `sound` bytes and
// broken by a block of no type after them. Written by hand with zlib, the
// stream flushed to a byte boundary before the break; the sizes and
// checksum are those of the whole member, as a writer would give them.
const char* WRITE_CUT_ZIP = R"(
import random, struct, sys, zlib
program = open(sys.argv[1], 'rb').read()
sound, total, out = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
data = program + random.Random(1).randbytes(total - len(program))
co = zlib.compressobj(6, zlib.DEFLATED, -15)
packed = co.compress(data[:sound]) + co.flush(zlib.Z_FULL_FLUSH) + b'\x07' + bytes(64)
crc, name = zlib.crc32(data), b'SETUP.EXE'
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(packed), len(data), len(name), 0) + name
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, len(packed), len(data),
                      len(name), 0, 0, 0, 0, 0x20, 0) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(packed), 0)
open(out, 'wb').write(local + packed + central + end)
)";

// A member is inflated no further than the scan reads (its first block and
// the entry region): a stream broken anywhere past that is scanned, and
// its infection found; broken before the last byte the scan reads, it is
// an error. The entry lies deep in the program, past the first block. The
// same ZIP after a DOS self-extractor's load image (a stub of 4033 bytes
// whose header says so, as tests/dosarchive_test.cpp writes one) is read
// from where the archive begins.
TEST(Containers, AZipMemberIsInflatedNoFurtherThanTheScanReads) {
    REQUIRE_CONTAINERS();
    REQUIRE_TOOL("python3");
    testpe::Layout l = testpe::SmallProgram();
    l.sections[0].VirtualSize = l.sections[0].SizeOfRawData = 0xC000;
    l.sections[1].VirtualAddress = 0xE000;
    l.sections[1].PointerToRawData = 0xC400;
    std::vector<uint8_t> program = testpe::Build(l);
    for (uint32_t i = 0x400; i < 0x400 + 40000; i++) program[i] = 0xCC;  // the entry goes in the zeros after
    testinfect::InfectOptions o;
    o.entryPlace = testinfect::Place::SectionSlack;
    o.entrySection = 0;
    testinfect::InfectReport report;
    std::string why;
    ASSERT_TRUE(testinfect::Infect(program, o, &why, &report)) << why;
    uint32_t read_end = report.entryOffset + PE_ENTRY_REGION;  // one past the last byte the scan reads
    ASSERT_GT(report.entryOffset, 4096u);
    testfs::TempDir dir;
    testfs::WriteFile(dir.path + "/PROGRAM", program);
    struct Case {
        uint32_t sound;
        bool found;
    } cases[] = {
        {2000, false},                // in the headers
        {read_end - 1, false},        // the last byte read is broken
        {read_end, true},             // the first byte past it
        {read_end + 65536, true},
    };
    std::vector<uint8_t> stub(4033, 0x90);
    stub[0] = 'M';
    stub[1] = 'Z';
    stub[2] = uint8_t(4033 % 512);  // bytes in the last page
    stub[3] = uint8_t(4033 % 512 >> 8);
    stub[4] = uint8_t((4033 + 511) / 512);  // pages
    stub[8] = 4;  // header paragraphs
    for (size_t i : {5, 6, 7}) stub[i] = 0;
    for (size_t i = 9; i < 64; i++) stub[i] = 0;
    for (const Case& c : cases)
        for (bool after_stub : {false, true}) {
            SCOPED_TRACE(std::to_string(c.sound) + (after_stub ? " after a stub" : ""));
            std::filesystem::remove_all(dir.path + "/C");
            testfs::MakeDirs(dir.path + "/C");
            std::string zip = dir.path + "/C/CUT.ZIP";
            testfs::RunResult py = testfs::Run({VIRAZAP_PYTHON, "-c", WRITE_CUT_ZIP, dir.path + "/PROGRAM",
                                                std::to_string(c.sound), std::to_string(read_end + 131072), zip});
            ASSERT_EQ(py.status, 0) << py.out;
            std::string name = "CUT.ZIP";
            if (after_stub) {
                std::vector<uint8_t> sfx = stub, bytes = testfs::ReadFile(zip);
                sfx.insert(sfx.end(), bytes.begin(), bytes.end());
                std::filesystem::remove(zip);
                name = "SFX.EXE";
                testfs::WriteFile(dir.path + "/C/" + name, sfx);
            }
            testfs::RunResult r = Virazap(dir.path, {"C", "/ARCHIVES"});
            std::string member = "C\\" + name + "\\SETUP.EXE";
            EXPECT_EQ(testfs::Count(r.out, member + "\nFound strain of W95.CIH1.x"), c.found ? 1 : 0) << r.out;
            EXPECT_EQ(testfs::Count(r.out, "Error reading " + member), c.found ? 0 : 1) << r.out;
            EXPECT_EQ(r.status, c.found ? 1 : 2);
        }
}

}  // namespace
