// The --report file: JSON Lines of every event with the real place of each
// file, checked by tests/report_check.py against the files on disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "driver/sha256.h"
#include "platform/imagefile.h"
#include "support/diskimage.h"
#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"

namespace {

using testinfect::Strain;

std::vector<uint8_t> Clean() { return testpe::Build(testpe::SmallProgram()); }

std::vector<uint8_t> Infected(Strain strain, uint32_t entry_size = 0) {
    testpe::Layout l = testpe::SmallProgram();
    l.sections[0].SizeOfRawData = 0x1000;
    l.sections[1].PointerToRawData = 0x1400;
    std::vector<uint8_t> image = testpe::Build(l);
    testinfect::InfectOptions o;
    o.strain = strain;
    o.fragments = {{100}};
    if (entry_size) o.entrySize = entry_size;
    std::string why;
    EXPECT_TRUE(testinfect::Infect(image, o, &why)) << why;
    return image;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Quoted(const std::string& ascii) {
    std::string out = "\"";
    for (char c : ascii) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A place as report_check.py writes it: ["host", hex] or ["image", hex, inside].
std::string Host(const std::string& path) { return "[\"host\"," + Quoted(Hex(path)) + "]"; }
std::string InImage(const std::string& image, const std::string& inside) {
    return "[\"image\"," + Quoted(Hex(image)) + "," + Quoted(inside) + "]";
}

std::string List(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); i++) out += (i ? "," : "") + items[i];
    return out + "]";
}

// Place -> hex of the host file holding its bytes.
std::string Files(const std::map<std::string, std::string>& files) {
    std::string out = "{";
    for (const auto& [place, file] : files) out += (out.size() > 1 ? "," : "") + Quoted(place) + ":" + Quoted(Hex(file));
    return out + "}";
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : path;
}

// Every kind of record in one run: long and non-ASCII names (one not
// UTF-8), a directory deeper than a mask, a quarantine, a refused repair,
// an unreadable file and a drive mapped to a FAT image.
TEST(Report, RecordsNameTheRealFilesAndTheirHashes) {
    if (!VIRAZAP_HAVE_IMAGES) {
        if (testfs::InCI()) FAIL() << "built without The Sleuth Kit (libtsk-dev)";
        GTEST_SKIP() << "built without The Sleuth Kit; .ci/install installs libtsk-dev";
    }
    for (const char* tool : {"mkfs.fat", "mcopy"}) REQUIRE_TOOL(tool);
    if (geteuid() == 0) REQUIRE_TOOL("setpriv");  // root opens everything: the run is nobody's
    testfs::TempDir tmp;
    const std::string root = RealPath(tmp.path);
    const std::string archive = root + "/ARCHIVE";
    const std::string deep = "/DEEP/NAME0001/NAME0002/NAME0003/NAME0004/NAME0005/NAME0006/NAME0007"
                             "/NAME0008/NAME0009/NAME0010";
    struct File {
        std::string rel;
        std::vector<uint8_t> bytes;
    };
    const std::vector<File> files = {
        {"/Program Files 040/Some Game Folder/setup_program_050.exe", Infected(Strain::Cih1)},
        {"/\xc3\xa9t\xc3\xa9/na\xc3\xafve.exe", Infected(Strain::Remix)},
        {"/\xff\xfe.exe", Infected(Strain::Cih1)},
        {"/\xe0\x80\xaf \xed\xa0\x80.exe", Infected(Strain::Cih1)},  // an overlong form, a surrogate
        {"/line\nbreak\x1f\"quoted\"\\.exe", Infected(Strain::Cih1)},   // what JSON must escape
        {deep + "/DEEP.EXE", Infected(Strain::Cih1)},
        {"/Long Stub Name.exe", Infected(Strain::Remix, 60)},
        {"/READONLY.EXE", Infected(Strain::Cih1)},
        {"/LOCKED.EXE", Clean()},
    };
    testfs::MakeDirs(root + "/BEFORE");
    std::map<std::string, std::string> before, now;
    std::vector<std::string> found, removed;
    for (size_t i = 0; i < files.size(); i++) {
        std::string path = archive + files[i].rel;
        testfs::MakeDirs(path.substr(0, path.rfind('/')));
        testfs::WriteFile(path, files[i].bytes);
        std::string copy = root + "/BEFORE/" + std::to_string(i);
        testfs::WriteFile(copy, files[i].bytes);
        before[Host(path)] = copy;
        if (i != 8) found.push_back(Host(path));
        if (i < 6) {
            removed.push_back(Host(path));
            now[Host(path)] = path;
        }
    }
    std::string quarantined = archive + "/Long Stub Name.vxe";
    now[Host(quarantined)] = quarantined;
    chmod((archive + "/READONLY.EXE").c_str(), 0444);
    chmod((archive + "/LOCKED.EXE").c_str(), 0);

    // The image: a FAT volume with one infected long name in a directory.
    std::string image = root + "/disk.img", staging = root + "/staging";
    std::vector<uint8_t> paint = Infected(Strain::Cih1);
    testfs::MakeDirs(staging + "/GAMES");
    testfs::WriteFile(staging + "/GAMES/Paint Shop.exe", paint);
    testimg::MakeFat(image, 16, 16384);
    testimg::CopyTree(image, staging);
    std::string inside = InImage(image, "/GAMES/Paint Shop.exe");
    found.push_back(inside);
    removed.push_back(inside);
    before[inside] = staging + "/GAMES/Paint Shop.exe";

    std::string report = root + "/report.jsonl";
    std::vector<std::string> argv = {VIRAZAP_BIN, "ARCHIVE", "T:\\", "/REPAIR", "--report=" + report};
    std::vector<std::string> run = argv;
    if (geteuid() == 0) {
        ASSERT_EQ(testfs::Run({"chown", "-R", "65534:65534", root}).status, 0);
        run.insert(run.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    // Mapped by a relative name: the report still gives the absolute one.
    testfs::RunResult r = testfs::Run(run, root, {"VIRAZAP_DRIVE_T=staging/../disk.img"});
    EXPECT_EQ(r.status, 2) << "a repair was refused\n" << r.out;

    std::string taken = root + "/taken.exe";
    testimg::Tool({"mcopy", "-n", "-i", image, "::GAMES/Paint Shop.exe", taken});
    now[inside] = taken;
    std::vector<std::string> args;
    for (const std::string& a : argv) args.push_back(Quoted(a));
    std::string expected =
        "{\"found\":" + List(found) + ",\"removed\":" + List(removed) +
        ",\"refused\":" + List({Host(archive + "/READONLY.EXE")}) +
        ",\"quarantined\":" + List({"[" + Host(archive + "/Long Stub Name.exe") + "," + Host(quarantined) + "]"}) +
        ",\"error\":" + List({"[\"opening\"," + Host(archive + "/LOCKED.EXE") + ",\"Permission denied\"]"}) +
        ",\"before\":" + Files(before) + ",\"now\":" + Files(now) +
        ",\"summary\":{\"files_scanned\":9,\"found\":9,\"cleaned\":7,\"exit_status\":2,\"version\":" +
        Quoted(VIRAZAP_VERSION) + ",\"command_line\":" + List(args) + "}}";
    testfs::WriteText(root + "/expected.json", expected);
    std::string problems;
    int status = testimg::ToolStatus({VIRAZAP_PYTHON, std::string(VIRAZAP_TEST_DIR) + "/report_check.py",
                                      report, root + "/expected.json"},
                                     &problems);
    std::vector<uint8_t> text = testfs::ReadFile(report);
    EXPECT_EQ(status, 0) << problems << "\n" << std::string(text.begin(), text.end());
}

// The transcript is the same with a report as without one; "-" puts the
// report on standard output and the transcript on standard error.
TEST(Report, TheTranscriptIsUnchanged) {
    testfs::TempDir tmp;
    for (const char* copy : {"/A", "/B", "/C"}) {
        std::string t = tmp.path + copy + "/T";
        testfs::MakeDirs(t + "/Program Files");
        testfs::WriteFile(t + "/Program Files/Paint Shop.exe", Infected(Strain::Cih1));
        testfs::WriteFile(t + "/STUB.EXE", Infected(Strain::Cih1, 60));
        testfs::WriteFile(t + "/CLEAN.EXE", Clean());
        testfs::WriteFile(t + "/LOCKED.EXE", Infected(Strain::Remix));
        chmod((t + "/LOCKED.EXE").c_str(), 0444);  // refused by DOS's rule also for root
    }
    testfs::RunResult plain = testfs::Run({VIRAZAP_BIN, "T", "/REPAIR"}, tmp.path + "/A");
    testfs::RunResult file = testfs::Run({VIRAZAP_BIN, "T", "/REPAIR", "--report=../b.jsonl"}, tmp.path + "/B");
    testfs::RunResult dash = testfs::RunWithInput({VIRAZAP_BIN, "--report=-", "T", "/REPAIR"}, "", tmp.path + "/C");
    EXPECT_EQ(plain.status, 2);
    EXPECT_EQ(file.status, 2);
    EXPECT_EQ(dash.status, 2);
    EXPECT_EQ(testfs::Count(plain.out, " Cannot open skipped"), 1);
    EXPECT_EQ(file.out, plain.out);
    EXPECT_EQ(dash.err, plain.out);
    std::vector<uint8_t> b = testfs::ReadFile(tmp.path + "/b.jsonl");
    // The same records, but for the command line and the times.
    auto events = [](const std::string& text) {
        std::vector<std::string> kinds;
        for (size_t at = text.find("{\"event\":\""); at != std::string::npos;
             at = text.find("{\"event\":\"", at + 1))
            kinds.push_back(text.substr(at + 10, text.find('"', at + 10) - at - 10));
        std::sort(kinds.begin(), kinds.end() - 1);  // directory order; the summary last
        return kinds;
    };
    EXPECT_EQ(events(std::string(b.begin(), b.end())),
              (std::vector<std::string>{"found", "found", "found", "quarantined", "refused", "removed", "summary"}));
    EXPECT_EQ(events(dash.out), events(std::string(b.begin(), b.end())));
    EXPECT_EQ(testfs::Count(dash.out, "\n"), 7) << "nothing but the records";
    EXPECT_EQ(testfs::Count(dash.out, "\"event\":\"refused\",\"path\":\"T\\\\LOCKED.EXE\",\"host\":"), 1) << dash.out;
    EXPECT_EQ(testfs::Count(dash.out, "\"errno\":\"Permission denied\""), 1) << dash.out;
}

// A path relative to the host's root directory: the real place has one
// leading slash.
TEST(Report, ARunFromTheRootGivesAbsolutePaths) {
    testfs::TempDir tmp;
    std::string root = RealPath(tmp.path);
    testfs::WriteFile(root + "/BAD.EXE", Infected(Strain::Cih1));
    testfs::RunResult r = testfs::RunWithInput({VIRAZAP_BIN, root.substr(1) + "/BAD.EXE", "--report=-"}, "", "/");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(testfs::Count(r.out, "\"host\":\"" + root + "/BAD.EXE\""), 1) << r.out;
}

// Each byte of a host name that is no part of valid UTF-8 is written as
// U+DC00 + byte; valid sequences, up to U+10FFFF, are kept as they are. At
// each edge of the ranges: the sequence just inside and just outside.
TEST(Report, HostNamesKeepValidUtf8AndEscapeEveryOtherByte) {
    struct Row {
        const char* bytes;
        const char* written;  // as JSON text
    };
    const Row rows[] = {
        {"\x1f", "\\u001f"},
        {" ~", " ~"},
        {"\x7f", "\\u007f"},
        {"\x80", "\\udc80"},                                            // a continuation alone
        {"\xc1\xbf", "\\udcc1\\udcbf"},                                  // U+007F, overlong
        {"\xc2\x80", "\xc2\x80"},                                        // U+0080
        {"\xdf\xbf", "\xdf\xbf"},                                        // U+07FF
        {"\xe0\x9f\xbf", "\\udce0\\udc9f\\udcbf"},                       // U+07FF, overlong
        {"\xe0\xa0\x80", "\xe0\xa0\x80"},                                // U+0800
        {"\xed\x9f\xbf", "\xed\x9f\xbf"},                                // U+D7FF
        {"\xed\xa0\x80", "\\udced\\udca0\\udc80"},                       // U+D800, a surrogate
        {"\xed\xbf\xbf", "\\udced\\udcbf\\udcbf"},                       // U+DFFF, a surrogate
        {"\xee\x80\x80", "\xee\x80\x80"},                                // U+E000
        {"\xef\xbf\xbf", "\xef\xbf\xbf"},                                // U+FFFF
        {"\xe0\xa0", "\\udce0\\udca0"},                                  // cut short
        {"\xf0\x8f\xbf\xbf", "\\udcf0\\udc8f\\udcbf\\udcbf"},            // U+FFFF, overlong
        {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},                        // U+10000
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},                        // U+10FFFF
        {"\xf4\x90\x80\x80", "\\udcf4\\udc90\\udc80\\udc80"},            // U+110000
        {"\xf5\x80\x80\x80", "\\udcf5\\udc80\\udc80\\udc80"},            // a lead past F4
        {"\xf7\xbf\xbf\xbf", "\\udcf7\\udcbf\\udcbf\\udcbf"},
        {"\xf8\x88\x80\x80\x80", "\\udcf8\\udc88\\udc80\\udc80\\udc80"},  // a five-byte form
    };
    testfs::TempDir tmp;
    std::string root = RealPath(tmp.path);
    testfs::MakeDirs(root + "/U");
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++)
        testfs::WriteFile(root + "/U/" + std::to_string(10 + i) + rows[i].bytes + ".exe", Infected(Strain::Cih1));
    testfs::RunResult r = testfs::RunWithInput({VIRAZAP_BIN, "U", "--report=-"}, "", root);
    EXPECT_EQ(r.status, 1);
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        std::string host = "\"host\":\"" + root + "/U/" + std::to_string(10 + i) + rows[i].written + ".exe\"";
        EXPECT_EQ(testfs::Count(r.out, host), 1) << Hex(rows[i].bytes) << "\n" << r.out;
    }
}

// Host paths made absolute, as the report gives an image's: from the
// working directory, "." and ".." taken out as written.
TEST(Report, AbsoluteHostPaths) {
    testfs::TempDir tmp;
    std::string root = RealPath(tmp.path);
    char was[PATH_MAX];
    ASSERT_NE(getcwd(was, sizeof was), nullptr);
    struct Case {
        const char* cwd;
        std::string given, absolute;
    } cases[] = {
        {"/", "disk.img", "/disk.img"},
        {"/", "./a/../b//c/", "/b/c"},
        {"/", "..", "/"},
        {"", "disk.img", root + "/disk.img"},
        {"", "x/../../y.img", root.substr(0, root.rfind('/')) + "/y.img"},
        {"", "/abs/./p", "/abs/p"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(chdir(*c.cwd ? c.cwd : root.c_str()), 0);
        EXPECT_EQ(plat::AbsoluteHostPath(c.given), c.absolute) << c.cwd << " " << c.given;
    }
    ASSERT_EQ(chdir(was), 0);
}

// A drive mapped by a relative name to a ZIP: the container is named by its
// absolute path, the member by its path inside.
TEST(Report, AContainerMappedAsADriveIsNamedAbsolutely) {
    if (!VIRAZAP_HAVE_IMAGES) {
        if (testfs::InCI()) FAIL() << "built without The Sleuth Kit (libtsk-dev)";
        GTEST_SKIP() << "built without The Sleuth Kit; .ci/install installs libtsk-dev";
    }
    REQUIRE_TOOL("zip");
    testfs::TempDir tmp;
    std::string root = RealPath(tmp.path);
    testfs::MakeDirs(root + "/in/Some Dir");
    testfs::WriteFile(root + "/in/Some Dir/Paint Shop.exe", Infected(Strain::Cih1));
    ASSERT_EQ(testfs::Run({"/bin/sh", "-c", "cd in && zip -qr ../a.zip ."}, root).status, 0);
    testfs::RunResult r =
        testfs::RunWithInput({VIRAZAP_BIN, "T:\\", "/ARCHIVES", "--report=-"}, "", root, {"VIRAZAP_DRIVE_T=in/../a.zip"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(testfs::Count(r.out, "\"container\":\"" + root + "/a.zip\",\"inside\":\"/Some Dir/Paint Shop.exe\""), 1)
        << r.out;
}

// A report that cannot be created: said, and nothing is scanned or written.
TEST(Report, AReportThatCannotBeCreatedStopsTheRun) {
    testfs::TempDir tmp;
    std::vector<uint8_t> infected = Infected(Strain::Cih1);
    testfs::MakeDirs(tmp.path + "/T");
    testfs::WriteFile(tmp.path + "/T/BAD.EXE", infected);
    testfs::RunResult r =
        testfs::RunWithInput({VIRAZAP_BIN, "T", "/REPAIR", "--report=NO/SUCH/DIR/r.jsonl"}, "", tmp.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testfs::Count(r.err, "NO/SUCH/DIR/r.jsonl"), 1) << r.err;
    EXPECT_EQ(testfs::ReadFile(tmp.path + "/T/BAD.EXE"), infected);
    // A path not found is a record too, and the run goes on with the next.
    r = testfs::RunWithInput({VIRAZAP_BIN, "MISSING", "T", "--report=-"}, "", tmp.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(testfs::Count(r.out, "{\"event\":\"left-out\",\"path\":\"MISSING\",\"reason\":\"Path not found\""), 1)
        << r.out;
    // Standard output that takes no record: said at once, no repair is
    // started, and the run ends with its totals.
    r = testfs::RunWithInput({"/bin/sh", "-c", std::string(VIRAZAP_BIN) + " T /REPAIR --report=- >/dev/full"}, "", tmp.path);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(testfs::Count(r.err, "Found strain"), 1);
    EXPECT_EQ(testfs::Count(r.err, "virazap: Cannot write the report -: No space left on device; no further repair is started"), 1) << r.err;
    EXPECT_EQ(testfs::Count(r.err, "1 files were found infected."), 1) << r.err;
    EXPECT_EQ(testfs::ReadFile(tmp.path + "/T/BAD.EXE"), infected);
}

// Our SHA-256 against Python's, over every length around the block and
// padding boundaries.
TEST(Report, Sha256AgreesWithPython) {
    std::string out;
    ASSERT_EQ(testimg::ToolStatus({VIRAZAP_PYTHON, "-c",
                                   "import hashlib\n"
                                   "for n in range(300): print(hashlib.sha256(bytes(i * 7 % 256 for i in range(n))).hexdigest())"},
                                  &out),
              0);
    std::vector<uint8_t> data;
    for (int n = 0; n < 300; n++) {
        SHA256_STATE s;
        Sha256Begin(&s);
        // In two pieces, split where the blocks do not.
        Sha256Add(&s, data.data(), data.size() / 3);
        Sha256Add(&s, data.data() + data.size() / 3, data.size() - data.size() / 3);
        char hex[65];
        Sha256End(&s, hex);
        EXPECT_EQ(out.substr(size_t(n) * 65, 64), hex) << n;
        data.push_back(uint8_t(n * 7 % 256));
    }
}

// What is no report of ours is refused before anything is scanned: standard
// error names it and why, exit 2, and it is left as it was (a link's target
// too, and a dangling link's is not made).
TEST(Report, WhatIsNoReportIsRefusedBeforeTheScan) {
    for (const char* tool : {"mkfs.fat", "mcopy"}) REQUIRE_TOOL(tool);
    testfs::TempDir tmp;
    const std::string t = tmp.path + "/T";
    std::vector<uint8_t> infected = Infected(Strain::Cih1);
    testfs::MakeDirs(t);
    testfs::WriteFile(t + "/BAD.EXE", infected);
    testimg::MakeFat(t + "/DISK.IMG", 12, 360);
    testfs::WriteText(tmp.path + "/old.jsonl", "{\"event\":\"summary\",\"exit_status\":0}\n");
    testfs::WriteText(tmp.path + "/notes.txt", "notes\n");
    testfs::WriteText(tmp.path + "/half.jsonl", "{\"event\":\"found\",\"path\":\"T\\\\A.EXE\"");  // no whole line
    testfs::WriteText(tmp.path + "/list", "T\\BAD.EXE\n");
    ASSERT_EQ(symlink("old.jsonl", (tmp.path + "/link.jsonl").c_str()), 0);
    ASSERT_EQ(symlink("new.jsonl", (tmp.path + "/dangling.jsonl").c_str()), 0);
    ASSERT_EQ(mkfifo((tmp.path + "/fifo").c_str(), 0600), 0);
    testfs::MakeDirs(tmp.path + "/dir");
    struct Case {
        std::string report, why;
        std::vector<std::string> more;
    } cases[] = {
        {"T/BAD.EXE", "it holds something that is not a VIRAZAP report", {}},
        {"T/DISK.IMG", "it holds something that is not a VIRAZAP report", {}},
        {"notes.txt", "it holds something that is not a VIRAZAP report", {}},
        {"half.jsonl", "it holds something that is not a VIRAZAP report", {}},
        {"link.jsonl", "it is a symbolic link", {}},
        {"dangling.jsonl", "it is a symbolic link", {}},
        {"dir", "it is a directory", {}},
        {"/dev/null", "it is a device, not a file", {}},
        {"fifo", "it is a FIFO that no one reads", {}},
        {"list", "it is the list of files to scan", {"--files-from=list"}},
        {"./list", "it is the list of files to scan", {"--files-from=" + tmp.path + "/list"}},
    };
    testfs::Tree before = testfs::Snapshot(tmp.path);
    for (const Case& c : cases) {
        std::vector<std::string> argv = {VIRAZAP_BIN, "T", "/REPAIR", "/ARCHIVES", "--report=" + c.report};
        argv.insert(argv.end(), c.more.begin(), c.more.end());
        testfs::RunResult r = testfs::RunWithInput(argv, "", tmp.path);
        EXPECT_EQ(r.status, 2) << c.report;
        EXPECT_EQ(r.out, "") << c.report;
        EXPECT_EQ(r.err, "\nError : Cannot use the report " + c.report + ": " + c.why + "\n") << c.report;
        EXPECT_TRUE(testfs::Snapshot(tmp.path) == before) << c.report << ": something changed";
    }
    EXPECT_FALSE(testfs::Exists(tmp.path + "/new.jsonl"));
}

// Lines of a report, and how many of them carry each run's id.
std::map<std::string, int> RecordsByRun(const std::string& text, int* lines) {
    std::map<std::string, int> runs;
    *lines = 0;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = text.substr(at, end - at);
        ++*lines;
        size_t id = line.rfind(",\"run\":\"");
        if (line.compare(0, 10, "{\"event\":\"") != 0 || id == std::string::npos || line.back() != '}') continue;
        runs[line.substr(id + 8, line.size() - id - 10)]++;
    }
    return runs;
}

// A report is appended to: an earlier run's records stay, and two runs
// given one path at once lose none of theirs, each record told apart by
// its run's id.
TEST(Report, RunsSharingAReportLoseNothing) {
    testfs::TempDir tmp;
    const int files = 300;
    std::vector<uint8_t> infected = Infected(Strain::Cih1);
    for (const char* tree : {"/A", "/B"}) {
        testfs::MakeDirs(tmp.path + tree);
        for (int i = 0; i < files; i++) testfs::WriteFile(tmp.path + tree + "/F" + std::to_string(i) + ".EXE", infected);
    }
    std::string report = tmp.path + "/shared.jsonl";
    testfs::RunResult first = testfs::Run({VIRAZAP_BIN, "A\\F0.EXE", "--report=" + report}, tmp.path);
    ASSERT_EQ(first.status, 1);
    std::vector<uint8_t> earlier = testfs::ReadFile(report);
    int fd = open("/dev/null", O_WRONLY);
    pid_t a = testfs::Start({VIRAZAP_BIN, "A", "--report=" + report}, tmp.path, fd);
    pid_t b = testfs::Start({VIRAZAP_BIN, "B", "--report=" + report}, tmp.path, fd);
    close(fd);
    int status_a = 0, status_b = 0;
    waitpid(a, &status_a, 0);
    waitpid(b, &status_b, 0);
    EXPECT_EQ(WEXITSTATUS(status_a), 1);
    EXPECT_EQ(WEXITSTATUS(status_b), 1);
    std::vector<uint8_t> bytes = testfs::ReadFile(report);
    ASSERT_GE(bytes.size(), earlier.size());
    EXPECT_TRUE(std::equal(earlier.begin(), earlier.end(), bytes.begin())) << "the earlier run's records changed";
    int lines = 0;
    std::map<std::string, int> runs = RecordsByRun(std::string(bytes.begin(), bytes.end()), &lines);
    ASSERT_EQ(runs.size(), 3u) << std::string(bytes.begin(), bytes.end()).substr(0, 2000);
    std::vector<int> counts;
    for (const auto& [id, count] : runs) counts.push_back(count);
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<int>{2, files + 1, files + 1})) << "a found record each, and a summary";
    EXPECT_EQ(lines, 2 * files + 4) << "every line one whole record";
}

// A FIFO that is read gets every record; the run does not wait for it.
TEST(Report, AFifoBeingReadGetsEveryRecord) {
    testfs::TempDir tmp;
    testfs::MakeDirs(tmp.path + "/T");
    testfs::WriteFile(tmp.path + "/T/BAD.EXE", Infected(Strain::Cih1));
    std::string fifo = tmp.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    testfs::RunResult r = testfs::RunWithInput({VIRAZAP_BIN, "T", "--report=fifo"}, "", tmp.path);
    EXPECT_EQ(r.status, 1) << r.err;
    char buf[8192];
    ssize_t n = read(reader, buf, sizeof buf);
    close(reader);
    int lines = 0;
    std::map<std::string, int> runs = RecordsByRun(std::string(buf, size_t(n > 0 ? n : 0)), &lines);
    EXPECT_EQ(lines, 2);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs.begin()->second, 2);
}

// Standard output whose reader is gone: each write fails with EPIPE, no
// signal ends the run, no repair is started, and the totals are shown.
TEST(Report, AReaderGoneIsAFailedWriteNotTheRunsEnd) {
    testfs::TempDir tmp;
    std::vector<uint8_t> infected = Infected(Strain::Cih1);
    testfs::MakeDirs(tmp.path + "/T");
    for (const char* name : {"/T/A.EXE", "/T/B.EXE"}) testfs::WriteFile(tmp.path + name, infected);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int err = open((tmp.path + "/err").c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        dup2(ends[1], 1);
        dup2(err, 2);
        if (chdir(tmp.path.c_str()) != 0) _exit(127);
        execl(VIRAZAP_BIN, VIRAZAP_BIN, "T", "/REPAIR", "--report=-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[0]);  // before the run writes: its first record meets no reader
    close(ends[1]);
    close(err);
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<uint8_t> bytes = testfs::ReadFile(tmp.path + "/err");
    std::string text(bytes.begin(), bytes.end());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(testfs::Count(text, "virazap: Cannot write the report -: Broken pipe; no further repair is started"), 1)
        << text;
    EXPECT_EQ(testfs::Count(text, "Removed"), 0) << text;
    EXPECT_EQ(testfs::Count(text, "2 files were found infected."), 1) << text;
    for (const char* name : {"/T/A.EXE", "/T/B.EXE"}) EXPECT_EQ(testfs::ReadFile(tmp.path + name), infected) << name;
}

// A full file system under the report, a tmpfs of one page that its first
// line fills: the first record of the run fails, said at once; no file is
// repaired, the totals are shown, exit 2, and the report keeps its bytes.
TEST(Report, AFullFileSystemStopsTheRepairs) {
    REQUIRE_TOOL("unshare");
    testfs::TempDir tmp;
    std::vector<uint8_t> infected = Infected(Strain::Cih1);
    testfs::MakeDirs(tmp.path + "/T");
    testfs::MakeDirs(tmp.path + "/M");
    for (const char* name : {"/T/A.EXE", "/T/B.EXE", "/T/C.EXE"}) testfs::WriteFile(tmp.path + name, infected);
    std::string line = "{\"event\":\"summary\",\"pad\":\"" + std::string(4096 - 29, 'x') + "\"}";
    ASSERT_EQ(line.size(), 4095u);
    testfs::WriteText(tmp.path + "/line", line + "\n");
    // In a mount namespace of its own, which goes with the run.
    std::string mount = std::string(geteuid() == 0 ? "unshare -m" : "unshare -rm") +
                        " sh -c 'mount -t tmpfs -o size=4k tmpfs M && ";
    testfs::RunResult probe = testfs::RunWithInput({"/bin/sh", "-c", mount + "true'"}, "", tmp.path);
    if (probe.status != 0) {
        if (testfs::InCI()) FAIL() << "no tmpfs could be mounted: " << probe.err;
        GTEST_SKIP() << "no tmpfs can be mounted here: " << probe.err;
    }
    std::string script = mount + "cp line M/r.jsonl && { cat line >M/fill 2>/dev/null; " + VIRAZAP_BIN +
                         " T /REPAIR --report=M/r.jsonl; s=$?; wc -c <M/r.jsonl; cmp line M/r.jsonl && echo same; exit $s; }'";
    testfs::RunResult r = testfs::RunWithInput({"/bin/sh", "-c", script}, "", tmp.path);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(testfs::Count(r.err, "virazap: Cannot write the report M/r.jsonl: No space left on device; "
                                   "no further repair is started"), 1) << r.err;
    EXPECT_EQ(testfs::Count(r.out, "Removed"), 0) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "3 files were found infected."), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "0 files were cleaned."), 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "\n4096\nsame\n"), 1) << r.out;
    for (const char* name : {"/T/A.EXE", "/T/B.EXE", "/T/C.EXE"}) EXPECT_EQ(testfs::ReadFile(tmp.path + name), infected) << name;
}


#define REQUIRE_CONTAINERS()                                                                  \
    do {                                                                                      \
        if (!VIRAZAP_HAVE_ARCHIVES || !VIRAZAP_HAVE_IMAGES) {                                 \
            if (testfs::InCI()) FAIL() << "built without libarchive or The Sleuth Kit";       \
            GTEST_SKIP() << "built without libarchive or The Sleuth Kit; .ci/install installs them"; \
        }                                                                                     \
    } while (0)

// The SHA-256 of what a shell command writes, by sha256sum.
std::string Sha256Sum(const std::string& command, const std::string& cwd) {
    testfs::RunResult r = testfs::Run({"/bin/sh", "-c", command + " | sha256sum"}, cwd);
    EXPECT_EQ(r.status, 0) << command;
    return r.out.substr(0, 64);
}

// Every level a member lies in is named by inside, the tar of a .tar.gz and
// the ISO of a .iso.gz too, and each found record carries the SHA-256 of
// the member as sha256sum gives it.
TEST(Report, InsideNamesEveryLevelAndAFindCarriesItsHash) {
    REQUIRE_CONTAINERS();
    for (const char* tool : {"tar", "gzip", "genisoimage", "zip", "sha256sum"}) REQUIRE_TOOL(tool);
    testfs::TempDir tmp;
    const std::string root = RealPath(tmp.path);
    testfs::MakeDirs(root + "/in/SUB");
    testfs::MakeDirs(root + "/T");
    testfs::MakeDirs(root + "/Z");
    testfs::WriteFile(root + "/in/SETUP.EXE", Infected(Strain::Cih1));
    testfs::WriteFile(root + "/in/SUB/CALC.EXE", Infected(Strain::Remix, 120));
    const char* made[] = {
        "tar -C in -czf T/game.tar.gz SETUP.EXE SUB/CALC.EXE",
        "tar -C in -czf T/GAME.TGZ SUB/CALC.EXE",
        "genisoimage -quiet -o cd.iso in && gzip -c cd.iso >T/cd.iso.gz",
        "gzip -c in/SETUP.EXE >T/setup.exe.gz",
        "cp T/game.tar.gz Z/ && cd Z && zip -q ../T/bundle.zip game.tar.gz",
    };
    for (const char* command : made) ASSERT_EQ(testfs::Run({"/bin/sh", "-c", command}, root).status, 0) << command;
    struct Find {
        const char *container, *inside, *member;
    } finds[] = {
        {"game.tar.gz", "/game.tar/SETUP.EXE", "SETUP.EXE"},
        {"game.tar.gz", "/game.tar/SUB/CALC.EXE", "SUB/CALC.EXE"},
        {"GAME.TGZ", "/GAME.TAR/SUB/CALC.EXE", "SUB/CALC.EXE"},
        {"cd.iso.gz", "/cd.iso/SETUP.EXE", "SETUP.EXE"},
        {"cd.iso.gz", "/cd.iso/SUB/CALC.EXE", "SUB/CALC.EXE"},
        {"setup.exe.gz", "/setup.exe", "SETUP.EXE"},
        {"bundle.zip", "/game.tar.gz/game.tar/SETUP.EXE", "SETUP.EXE"},
        {"bundle.zip", "/game.tar.gz/game.tar/SUB/CALC.EXE", "SUB/CALC.EXE"},
    };
    testfs::RunResult r = testfs::RunWithInput({VIRAZAP_BIN, "T", "/ARCHIVES", "--report=-"}, "", root);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(testfs::Count(r.out, "{\"event\":\"found\""), int(sizeof finds / sizeof finds[0])) << r.out;
    for (const Find& f : finds) {
        std::string hash = Sha256Sum(std::string("cat in/") + f.member, root);
        std::string place = "\"container\":\"" + root + "/T/" + f.container + "\",\"inside\":\"" + f.inside + "\"";
        EXPECT_EQ(testfs::Count(r.out, place), 1) << f.container << f.inside << "\n" << r.out;
        size_t at = r.out.find(place);
        std::string line = at == std::string::npos ? "" : r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_EQ(testfs::Count(line, "\"sha256\":\"" + hash + "\""), 1) << line;
    }
}

// A member is read whole for its hash within the limit of what a member is
// decompressed to: at 256 MiB it is hashed, a byte above it is not, and
// sha256_note says why.
TEST(Report, AFindPastTheMemberReadLimitIsNotHashed) {
    REQUIRE_CONTAINERS();
    for (const char* tool : {"gzip", "sha256sum"}) REQUIRE_TOOL(tool);
    testfs::TempDir tmp;
    testfs::MakeDirs(tmp.path + "/T");
    std::vector<uint8_t> program = Infected(Strain::Cih1);
    testfs::WriteFile(tmp.path + "/prog", program);
    const uint64_t limit = uint64_t(256) << 20;
    std::string hash;
    for (uint64_t length : {limit, limit + 1}) {
        std::string member = "{ cat prog; head -c " + std::to_string(length - program.size()) + " /dev/zero; }";
        std::string name = length == limit ? "AT.EXE" : "ABOVE.EXE";
        ASSERT_EQ(testfs::Run({"/bin/sh", "-c", member + " | gzip -1 >T/" + name + ".gz"}, tmp.path).status, 0);
        if (length == limit) hash = Sha256Sum(member, tmp.path);
    }
    testfs::RunResult r = testfs::RunWithInput({VIRAZAP_BIN, "T", "/ARCHIVES", "--report=-"}, "", tmp.path);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(testfs::Count(r.out, "\"inside\":\"/AT.EXE\",\"strain\":\"W95.CIH1.x\",\"sha256\":\"" + hash + "\""), 1)
        << r.out;
    EXPECT_EQ(testfs::Count(r.out, "\"inside\":\"/ABOVE.EXE\",\"strain\":\"W95.CIH1.x\",\"sha256_note\":"
                                   "\"not read whole: larger than the 256 MiB read of a member\""), 1)
        << r.out;
}


}  // namespace
