// Runs of the built program on temporary trees, read as transcripts
// (standard output a pipe): every row, total and exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/display.h"

#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"
#include "support/program.h"

namespace {

const char kHeader[] =
    "\nVIRAZAP - Kill W95.CIH1.x and W95.CIHRemix virus\n"
    "Copyright (C) 2026 The VIRAZAP Project, Example City\n\n";
const char kClosing[] =
    "\n\nFor more information about our products visit our web site :\n"
    "https://virazap.example/\nEmail: support@virazap.example\n";

std::vector<uint8_t> Clean() { return testpe::Build(testpe::SmallProgram()); }

std::vector<uint8_t> Infected(testinfect::Strain strain, uint32_t second_at = 0) {
    testpe::Layout l = testpe::SmallProgram();
    l.sections[0].SizeOfRawData = 0x1000;  // room for a long entry fragment
    l.sections[1].PointerToRawData = 0x1400;
    std::vector<uint8_t> image = testpe::Build(l);
    testinfect::InfectOptions o;
    o.strain = strain;
    o.fragments = {{100}};
    o.secondSignatureAt = second_at;
    if (second_at) {
        o.entrySize = second_at + 60;
        o.entryPlace = testinfect::Place::SectionSlack;
    }
    std::string why;
    EXPECT_TRUE(testinfect::Infect(image, o, &why)) << why;
    return image;
}

std::vector<uint8_t> Cih() { return Infected(testinfect::Strain::Cih1); }

// The rows a scan prints after the header: Scanning rows, messages, then
// "End of Scan" and the totals.
std::string Totals(int scanned, int found, int cleaned = -1) {
    std::string t = "\n" + std::to_string(scanned) + " files scanned.\n" + std::to_string(found) +
                    " files were found infected.";
    if (cleaned >= 0) t += "\n" + std::to_string(cleaned) + " files were cleaned.";
    return t + kClosing;
}

std::string Found(const std::string& name, const char* strain = "W95.CIH1.x") {
    return "Scanning : " + name + "\nFound strain of " + strain + " !\n";
}

std::string Removed(const std::string& name) {
    return "Scanning : " + name + "\nFound strain of W95.CIH1.x !   Removed\n";
}

struct Scan : ::testing::Test {
    testfs::TempDir tmp;
    void Put(const std::string& rel, const std::vector<uint8_t>& bytes) {
        std::string path = tmp.path + "/" + rel;
        testfs::MakeDirs(path.substr(0, path.rfind('/')));
        testfs::WriteFile(path, bytes);
    }
    void Text(const std::string& rel, const std::string& text) {
        Put(rel, std::vector<uint8_t>(text.begin(), text.end()));
    }
    testfs::RunResult Virazap(const std::vector<std::string>& args) {
        return testprog::Virazap(args, tmp.path);
    }
};

TEST_F(Scan, ATreeWithAnInfectedFileInASubdirectory) {
    Text("TREE/A.TXT", "not a program");
    Put("TREE/CLEAN.EXE", Clean());
    Put("TREE/SUB/BAD.EXE", Cih());
    Put("TREE/SUB/LAST.EXE", Clean());
    testfs::RunResult r = Virazap({"TREE"});
    EXPECT_EQ(r.status, 1);
    // The progress row keeps the name the message is about; "End of Scan"
    // replaces the last name on the row after the message.
    EXPECT_EQ(r.out, kHeader + Found("TREE\\SUB\\BAD.EXE") + "Scanning : End of Scan" + Totals(3, 1));
}

TEST_F(Scan, EndOfScanOpensANewRowAfterAMessage) {
    Put("TREE/CLEAN.EXE", Clean());
    Put("TREE/ZBAD.EXE", Cih());
    testfs::RunResult r = Virazap({"tree"});
    EXPECT_EQ(r.out, kHeader + Found("TREE\\ZBAD.EXE") + "Scanning : End of Scan" + Totals(2, 1));
    Put("TREE/ZZCLEAN.EXE", Clean());
    r = Virazap({"tree"});
    EXPECT_EQ(r.out, kHeader + Found("TREE\\ZBAD.EXE") + "Scanning : End of Scan" + Totals(3, 1))
        << "the clean file's name was replaced by End of Scan on the same row";
}

TEST_F(Scan, TwoStrainsInOneFileGiveTwoFinds) {
    Put("TREE/BOTH.EXE", Infected(testinfect::Strain::Cih1, 640));
    testfs::RunResult r = Virazap({"TREE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kHeader + Found("TREE\\BOTH.EXE") + "Found strain of W95.CIHRemix !\n" +
                         "Scanning : End of Scan" + Totals(1, 2));
}

// A file too short to repair says what became of it on its find's row: the
// DOS name a later run shows it under, or that it kept its name (a user's
// file holds the quarantine name), with the row that names it. The counts
// are those of finds and repairs, as before.
TEST_F(Scan, AQuarantineIsSaidOnTheFindRow) {
    testinfect::InfectOptions o;
    o.entrySize = 60;  // too short to hold the host entry point
    std::vector<uint8_t> shortOne = Clean();
    std::string why;
    ASSERT_TRUE(testinfect::Infect(shortOne, o, &why)) << why;
    for (const char* name : {"TREE/Long Name.exe", "TREE/SETUP.EXE", "TREE/TAKEN.EXE"}) Put(name, shortOne);
    Text("TREE/TAKEN.VXE", "a user's own file");
    testfs::RunResult r = Virazap({"TREE", "/REPAIR"});
    EXPECT_EQ(r.status, 2) << "a file that kept its infected name is a repair that failed";
    // The long name's aliases before and after; Windows makes its own.
    auto After = [&r](const std::string& from) {
        size_t at = r.out.find(from);
        if (at == std::string::npos) return std::string();
        at += from.size();
        return r.out.substr(at, r.out.find('\n', at) - at);
    };
    std::string before = After("Scanning : TREE\\"), renamed = After("Renamed to ");
    if (testprog::WindowsBuild().empty()) {
        EXPECT_EQ(before, "LONGNA~1.EXE");
        EXPECT_EQ(renamed, "LONGNA~1.VXE");
    }
    EXPECT_EQ(r.out, std::string(kHeader) + "Scanning : TREE\\" + before +
                         "\nFound strain of W95.CIH1.x !   Renamed to " + renamed +
                         std::string("\n"
                                     "Scanning : TREE\\SETUP.EXE\n"
                                     "Found strain of W95.CIH1.x !   Renamed to SETUP.VXE\n"
                                     "Scanning : TREE\\TAKEN.EXE\n"
                                     "Found strain of W95.CIH1.x !   Not renamed\n"
                                     "Error writing TREE\\TAKEN.EXE\n"
                                     "Scanning : End of Scan") +
                         Totals(3, 3, 0));
    EXPECT_EQ(testfs::ReadFile(tmp.path + "/TREE/Long Name.vxe"), shortOne);
    EXPECT_EQ(testfs::ReadFile(tmp.path + "/TREE/SETUP.VXE"), shortOne);
    EXPECT_EQ(testfs::ReadFile(tmp.path + "/TREE/TAKEN.EXE"), shortOne);

    r = Virazap({"TREE"});
    for (const std::string& name : {renamed, std::string("SETUP.VXE")})
        EXPECT_NE(r.out.find(Found("TREE\\" + name)), std::string::npos) << name << "\n" << r.out;
}

// A file carrying both strains whose first repair gave it its quarantine
// name: the second strain has nothing left to repair, and that is no failure.
TEST_F(Scan, AFileQuarantinedForItsFirstStrainIsNotRepairedAgain) {
    std::vector<uint8_t> both = Infected(testinfect::Strain::Cih1, 30);  // an entry fragment of 90
    Put("TREE/BOTH.EXE", both);
    testfs::RunResult r = Virazap({"TREE", "/REPAIR"});
    EXPECT_EQ(r.out, kHeader +
                         std::string("Scanning : TREE\\BOTH.EXE\n"
                                     "Found strain of W95.CIH1.x !   Renamed to BOTH.VXE\n") +
                         "Found strain of W95.CIHRemix !\n" +
                         "Scanning : End of Scan" + Totals(1, 2, 0));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(testfs::ReadFile(tmp.path + "/TREE/BOTH.VXE"), both);
    EXPECT_FALSE(testfs::Exists(tmp.path + "/TREE/BOTH.EXE"));
}

TEST_F(Scan, FilesComeBeforeSubdirectoriesDepthFirst) {
    Put("TREE/B.EXE", Cih());
    Put("TREE/AAA/C.EXE", Cih());
    Put("TREE/AAA/DEEP/D.EXE", Cih());
    Put("TREE/AAA/E.EXE", Cih());
    Put("TREE/ZZZ/F.EXE", Cih());
    Put("TREE/Z.EXE", Cih());
    testfs::RunResult r = Virazap({"TREE"});
    EXPECT_EQ(r.out, kHeader + Found("TREE\\B.EXE") + Found("TREE\\Z.EXE") + Found("TREE\\AAA\\C.EXE") +
                         Found("TREE\\AAA\\E.EXE") + Found("TREE\\AAA\\DEEP\\D.EXE") +
                         Found("TREE\\ZZZ\\F.EXE") + "Scanning : End of Scan" + Totals(6, 6));
}

TEST_F(Scan, EveryFormOfThePathArgument) {
    Put("TREE/BAD.EXE", Cih());
    Put("TREE/GOOD.COM", Clean());
    Put("TREE/SUB/BAD.EXE", Cih());
    Put("TREE/SUB/X/BAD.EXE", Cih());
    Put("TREE/SUB/OTHER.EXE", Cih());
    Put("ONLYSUB/SUB/HIDDEN.EXE", Cih());
    struct Case {
        std::vector<std::string> args;
        std::string rows;
        std::string totals;
    } cases[] = {
        {{"tree"},
         Found("TREE\\BAD.EXE") + Found("TREE\\SUB\\BAD.EXE") + Found("TREE\\SUB\\OTHER.EXE") +
             Found("TREE\\SUB\\X\\BAD.EXE"),
         Totals(5, 4)},
        // A separator at the end is not doubled.
        {{"tree/"},
         Found("TREE/BAD.EXE") + Found("TREE/SUB\\BAD.EXE") + Found("TREE/SUB\\OTHER.EXE") +
             Found("TREE/SUB\\X\\BAD.EXE"),
         Totals(5, 4)},
        // A file name: that file, then the same name in every subdirectory.
        {{"tree/bad.exe"},
         Found("TREE/BAD.EXE") + Found("TREE/SUB\\BAD.EXE") + Found("TREE/SUB\\X\\BAD.EXE"), Totals(3, 3)},
        {{"TREE\\*.EXE"},
         Found("TREE\\BAD.EXE") + Found("TREE\\SUB\\BAD.EXE") + Found("TREE\\SUB\\OTHER.EXE") +
             Found("TREE\\SUB\\X\\BAD.EXE"),
         Totals(4, 4)},
        // No match at the top: the mask still reaches the subdirectories.
        {{"onlysub/*.exe"}, Found("ONLYSUB/SUB\\HIDDEN.EXE"), Totals(1, 1)},
        {{"TREE\\*.COM"}, "", Totals(1, 0)},
        // Options in any letter case.
        {{"ONLYSUB", "/EchoOff", "/rEpAiR"}, Removed("ONLYSUB\\SUB\\HIDDEN.EXE"), Totals(1, 1, 1)},
    };
    for (const Case& c : cases) {
        testfs::RunResult r = Virazap(c.args);
        EXPECT_EQ(r.out, kHeader + c.rows + "Scanning : End of Scan" + c.totals) << c.args[0];
    }
}

TEST_F(Scan, SubdirectoryMasksOver67CharactersAreWalkedFromASubstitutedDrive) {
    // T\ + six names of 8 and one of 7, each with its backslash, + *.* is 67.
    std::string deep = "T/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/";
    std::string dos = "T\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\";
    Put(deep + "GGGGGGG/X.EXE", Clean());
    Put(deep + "HHHHHHHH/X.EXE", Cih());         // a mask of 68
    Put(deep + "HHHHHHHH/DEEPER/X.EXE", Cih());  // below it, from the same drive
    Put(deep + "GGGGGGG/ZZ/X.EXE", Cih());       // one level further down
    Put("T/AAAAAAAA/Z.EXE", Clean());
    testfs::RunResult r = Virazap({"T"});
    std::string shown = dos + "GGGGGGG\\X.EXE";
    // The first free letter from Z: down (Wine's Z: is the host's root).
    size_t arrow = r.out.find(": => ");
    ASSERT_NE(arrow, std::string::npos) << r.out;
    std::string z(1, r.out[arrow - 1]);
    if (testprog::WindowsBuild().empty()) {
        EXPECT_EQ(z, "Z");
    }
    // The letter is free again once its subtree is done: the next deep
    // directory gets it too.
    // Each drive's row stands right before the first row that names
    // something on it, in place of the progress row a clean file left.
    EXPECT_EQ(r.out, kHeader + (z + ": => " + dos +
                                "GGGGGGG\\ZZ\n" + Found(z + ":\\X.EXE") + z + ": => " + dos +
                                "HHHHHHHH\n" + Found(z + ":\\X.EXE") + Found(z + ":\\DEEPER\\X.EXE") +
                                "Scanning : End of Scan" + Totals(5, 3)));
    EXPECT_EQ(r.status, 1) << "nothing was left out";
    // Names longer than the progress field show their first 67 characters.
    Put(deep + "GGGGGGG/X.EXE", Cih());
    r = Virazap({"T"});
    EXPECT_EQ(testfs::Count(r.out, "\n" + Found(shown.substr(0, 67))), 1) << r.out;
    EXPECT_EQ(r.status, 1);
}

// The progress field holds 67 characters: a name of 67 is shown whole, one
// of 68 loses its last, and a character of several bytes counts as one.
TEST_F(Scan, TheProgressFieldHolds67Characters) {
    std::string top = "T";
    for (const char* name : {"BADBAD.EXE", "BADBADB.EXE", "BADBADBA.EXE"}) {  // 66, 67, 68
        Put(top + "/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/" + name, Cih());
        testfs::RunResult r = Virazap({top});
        std::string shown = top + "\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\" + name;
        EXPECT_EQ(r.out, kHeader + Found(shown.substr(0, 67)) + "Scanning : End of Scan" + Totals(1, 1))
            << shown.size();
        top[0]++;  // a tree of its own for each
    }
    if (!testprog::WindowsBuild().empty()) return;  // a typed name of UTF-8 is the Linux build's
    std::string typed = std::string(57, 'A') + "\xc3\xa9\xc3\xa9\xc3\xa9";  // 60 characters
    Put(typed + "/BAD.EXE", Cih());
    testfs::RunResult r = Virazap({typed});
    EXPECT_EQ(r.out, kHeader + Found(typed + "\\BAD.EX") + "Scanning : End of Scan" + Totals(1, 1));
}

std::string Upper(std::string s) {
    for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

const char kNoSuch[] = "No such file or directory";

// A path whose directory is not there is said, with no totals: a typo must
// not look like a clean disk. Its row names the path, and one line on
// standard error says why: the host's words, or how to map a drive.
TEST_F(Scan, APathNotFoundIsRefused) {
    Put("TREE/BAD.EXE", Cih());
    Text("TREE/A.TXT", "text");
    testfs::MakeDirs(tmp.path + "/DRIVE");
    const std::vector<std::string> drive = {"VIRAZAP_DRIVE_C=" + tmp.path + "/DRIVE"};
    const std::string noQ = "drive Q: is not mapped; set VIRAZAP_DRIVE_Q=DIR or IMAGE";
    struct Case {
        std::string path;
        std::vector<std::string> env;
        std::string why;
    } cases[] = {
        {"missing", {}, kNoSuch},
        {"missing/", {}, kNoSuch},
        {"missing\\", {}, kNoSuch},
        {tmp.path + "/missing", {}, kNoSuch},
        {"\\no-such-top-directory-here", {}, kNoSuch},
        {"TREE\\NOSUCH.EXE", {}, kNoSuch},   // becomes TREE\NOSUCH.EXE\*.*
        {"TREE/NOSUCH/", {}, kNoSuch},
        {"TREE/A.TXT/", {}, "Not a directory"},
        {"TREE/A.TXT/SUB", {}, "Not a directory"},
        {"MISSING\\*.EXE", {}, kNoSuch},
        {tmp.path + "/missing/*.*", {}, kNoSuch},
        {"Q:\\", {}, noQ},               // no drive Q:
        {"Q:", {}, noQ},
        {"q:TREE", {}, noQ},
        {"C:\\MISSING", drive, kNoSuch},
        {"C:MISSING\\*.EXE", drive, kNoSuch},
    };
    for (const Case& c : cases) {
        testfs::RunResult r = testfs::RunWithInput({VIRAZAP_BIN, c.path}, "", tmp.path, c.env);
        EXPECT_EQ(r.out, std::string(kHeader) + "Error : Path not found " + Upper(c.path) + "\n") << c.path;
        EXPECT_EQ(r.err, "virazap: " + Upper(c.path) + ": " + c.why + "\n") << c.path;
        EXPECT_EQ(r.status, 2) << c.path;
    }
    // A wildcard that matches nothing in a directory that is there is a
    // search that found nothing.
    for (const char* path : {"TREE\\*.XYZ", "C:\\*.*", "C:"}) {
        testfs::RunResult r = testfs::Run({VIRAZAP_BIN, path}, tmp.path, drive);
        EXPECT_EQ(r.out, kHeader + ("Scanning : End of Scan" + Totals(0, 0))) << path;
        EXPECT_EQ(r.status, 0) << path;
    }
}

// A directory another user keeps to himself is no typo: the line beside
// the row says so, for it and for every path below it.
TEST_F(Scan, APathThatMayNotBeReadSaysWhy) {
    LINUX_BUILD_ONLY("run as another user through setpriv");
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
    REQUIRE_TOOL("setpriv");
    Put("MINE/IN/A.EXE", Cih());
    chmod(tmp.path.c_str(), 0755);
    chmod((tmp.path + "/MINE").c_str(), 0700);
    for (const char* path : {"mine", "MINE/IN", "MINE/IN/A.EXE", "MINE\\*.EXE"}) {
        testfs::RunResult r = testfs::RunWithInput(
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", VIRAZAP_BIN, path}, "", tmp.path);
        EXPECT_EQ(r.out, std::string(kHeader) + "Error : Path not found " + Upper(path) + "\n") << path;
        EXPECT_EQ(r.err, "virazap: " + Upper(path) + ": Permission denied\n") << path;
        EXPECT_EQ(r.status, 2) << path;
    }
}

// An unquoted wildcard reaches the program as several names: each is a
// path, walked in order, with one banner, one set of totals.
TEST_F(Scan, EveryPathOnTheCommandLineIsWalked) {
    Put("A.EXE", Clean());
    Put("B.EXE", Cih());
    Put("C.EXE", Cih());
    Put("SUB/B.EXE", Cih());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string rows;  // after the header, before the totals
        std::string totals;
    } cases[] = {
        {{"A.EXE", "B.EXE", "C.EXE"}, 1,
         Found("B.EXE") + Found("SUB\\B.EXE") + Found("C.EXE") + "Scanning : End of Scan", Totals(4, 3)},
        // Options anywhere, in any letter case; a file met twice is scanned twice.
        {{"B.EXE", "/echooff", "SUB", "/Repair"}, 1,
         Removed("B.EXE") + Removed("SUB\\B.EXE") + "Scanning : End of Scan", Totals(3, 2, 2)},
        // A refused path has its row and the run goes on; the next file
        // opens a new progress row. A name longer than a mask holds is too
        // long even for a substituted drive.
        {{"A.EXE", "MISSING", "C.EXE", std::string(80, 'P')}, 1,
         "Scanning : A.EXE\nError : Path not found MISSING\n" + Found("C.EXE") +
             "Error : Path too long " + std::string(67, 'P') + "\nScanning : End of Scan",
         Totals(2, 1)},
        {{"MISSING", "A.EXE"}, 2, "Error : Path not found MISSING\nScanning : End of Scan", Totals(1, 0)},
        // Nothing could be walked: the error rows only.
        {{"MISSING", "/repair", "NOSUCH\\*.EXE"}, 2,
         "Error : Path not found MISSING\nError : Path not found NOSUCH\\*.EXE\n", ""},
    };
    for (const Case& c : cases) {
        testfs::RunResult r = Virazap(c.args);
        std::string want = kHeader + c.rows + c.totals;
        EXPECT_EQ(r.out, want) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
    }
}

// A symbolic link in a later path is followed, as in the first.
TEST_F(Scan, ALinkInALaterPathIsFollowed) {
    LINUX_BUILD_ONLY("Wine shows a link below the path as a directory it will not enter");
    Put("A.EXE", Clean());
    Put("SUB/B.EXE", Cih());
    ASSERT_EQ(symlink("SUB", (tmp.path + "/LINK").c_str()), 0);
    testfs::RunResult r = Virazap({"A.EXE", "LINK"});
    EXPECT_EQ(r.out, kHeader + Found("LINK\\B.EXE") + "Scanning : End of Scan" + Totals(2, 1));
    EXPECT_EQ(r.status, 1);
}

const char kUsage[] =
    "\tUsage : VIRAZAP <Path> [/repair] [/archives]\n\n"
    "\tThis utility detects and removes W95.CIH1.x and W95.CIHRemix\n"
    "\tvirus in your system. Boot with a clean DOS bootable\n"
    "\tdisk and use this program to remove the viruses.\n\n";

std::string Refused(const std::string& why) { return "\nError : " + why + "\n\n" + kUsage; }

// Every form of argument a script may pass, each with its exit status, what
// it prints where, and what it leaves on disk: infected files lie in the
// working directory and in T, so a repair or a walk that was not asked for
// shows in the tree.
TEST_F(Scan, EveryFormOfArgument) {
    Put("T/BAD.EXE", Cih());
    Put("-name.exe", Cih());
    const std::string version = std::string("virazap ") + VIRAZAP_VERSION + "\n";
    const std::string usage = std::string(kHeader) + kUsage;
    // The usage, then what help_test.cpp holds to the option table.
    const std::string help = testprog::VirazapWithInput({"--help"}, "", tmp.path).out;
    ASSERT_EQ(help.compare(0, usage.size(), usage), 0) << help;
    ASSERT_GT(help.size(), usage.size());
    const std::string notFound = std::string(kHeader) + "Error : Path not found\n";
    const std::string empty = "virazap: an empty path names nothing\n";
    auto NotFound = [](const std::string& path) {
        return std::string(kHeader) + "Error : Path not found " + path + "\n";
    };
    auto NoSuch = [](const std::string& path) { return "virazap: " + path + ": " + kNoSuch + "\n"; };
    const std::string unknown = "Unknown option ";
    const std::string foundInT = Found("T\\BAD.EXE") + "Scanning : End of Scan" + Totals(1, 1);
    // No byte that is no UTF-8 reaches a Windows program: the argument
    // arrives as UTF-16, Wine (in a UTF-8 locale) having put U+FFFD in its
    // place, and that is a character like any other. A C1 control arrives
    // as itself, and is shown as "?" as on Linux.
    const std::string invalidByte = testprog::WindowsBuild().empty() ? "?" : "\xef\xbf\xbd";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        // Nothing to scan is no clean disk.
        {{}, 2, usage, ""},
        {{"/repair"}, 2, usage, ""},
        {{"/ECHOOFF", "--"}, 2, usage, ""},
        // An empty path (a script's unset variable in quotes) names nothing;
        // with /REPAIR: AnEmptyPathNeverRepairsTheHost.
        {{""}, 2, notFound, empty},
        {{"", "T"}, 1, kHeader + ("Error : Path not found\n" + foundInT), empty},
        // Help and version anywhere; nothing else is done.
        {{"/?"}, 0, help, ""},
        {{"-h"}, 0, help, ""},
        {{"--HELP"}, 0, help, ""},
        {{"T", "/REPAIR", "--help"}, 0, help, ""},
        {{"-V"}, 0, version, ""},
        {{"--version"}, 0, version, ""},
        {{"/REPAIR", "T", "-V"}, 0, version, ""},
        {{"--help", "T", "/REPAIR"}, 0, help, ""},
        {{"--version", "T", "/REPAIR"}, 0, version, ""},
        {{"--version", "--help", "T"}, 0, help, ""},
        // A mistyped option is refused before anything is scanned.
        {{"T", "/REPAIRE"}, 2, "", Refused(unknown + "/REPAIRE")},
        {{"T", "/R"}, 2, "", Refused(unknown + "/R")},
        {{"T", "--repair"}, 2, "", Refused(unknown + "--repair")},
        {{"-r", "T"}, 2, "", Refused(unknown + "-r")},
        {{"T", "-H"}, 2, "", Refused(unknown + "-H")},
        {{"-v"}, 2, "", Refused(unknown + "-v")},
        {{"T", "--help=x"}, 2, "", Refused(unknown + "--help=x")},
        {{"T", "-name.exe", "/REPAIR"}, 2, "", Refused(unknown + "-name.exe")},
        {{"T", "-\x1b[2J\r\xc2\x9b\xff"}, 2, "", Refused(unknown + "-?[2J??" + invalidByte)},
        {{"--files-from"}, 2, "", Refused("Option needs a value --files-from, as --files-from=FILE")},
        {{"--files-from=", "T"}, 2, "", Refused("Option needs a value --files-from=, as --files-from=FILE")},
        {{"--report", "r.jsonl", "T"}, 2, "", Refused("Option needs a value --report, as --report=FILE")},
        {{"--REPORT="}, 2, "", Refused("Option needs a value --REPORT=, as --report=FILE")},
        // After "--" everything is a path.
        {{"--", "/REPAIR"}, 2, NotFound("/REPAIR"), NoSuch("/REPAIR")},
        {{"--", "-name.exe"}, 1, kHeader + Found("-NAME.EXE") + "Scanning : End of Scan" + Totals(1, 1), ""},
        {{"--", "--", "T"}, 1, kHeader + ("Error : Path not found --\n" + foundInT), NoSuch("--")},
        {{"-"}, 2, NotFound("-"), NoSuch("-")},  // a file named "-", not standard input
        // Options and paths in any order.
        {{"/ECHOOFF", "T"}, 1, kHeader + foundInT, ""},
    };
    testfs::Tree before = testfs::Snapshot(tmp.path);
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "]";
        testfs::RunResult r = testprog::VirazapWithInput(c.args, "", tmp.path);
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_TRUE(testfs::Snapshot(tmp.path) == before) << shown << " changed the tree";
    }
}

// "" with /REPAIR: were the empty path ever the root again, this run would
// repair every writable infected file on the host, other tests' included.
// So it runs as nobody, who may write none of them; the rows say the rest.
TEST_F(Scan, AnEmptyPathNeverRepairsTheHost) {
    LINUX_BUILD_ONLY("run as another user through setpriv");
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody, who can write nothing here";
    REQUIRE_TOOL("setpriv");
    Put("T/BAD.EXE", Cih());
    chmod(tmp.path.c_str(), 0755);
    testfs::Tree before = testfs::Snapshot(tmp.path);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"", "/REPAIR"}, std::vector<std::string>{"/REPAIR", ""}}) {
        std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", VIRAZAP_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        testfs::RunResult r = testfs::Run(argv, tmp.path);
        EXPECT_EQ(r.out, kHeader + std::string("Error : Path not found\n")) << args[0] << args[1];
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(testfs::Snapshot(tmp.path) == before);
    }
}

// "/" and letters is an option only where it names nothing on the host: a
// typo cannot become a path, and a real directory stays reachable.
TEST_F(Scan, OptionsStandAnywhereAndADosWordThatIsThereIsAPath) {
    LINUX_BUILD_ONLY("the host root is the test's own only on Linux");
    Put("T/BAD.EXE", Cih());
    testfs::RunResult r = Virazap({"/REPAIR", "T"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kHeader + Removed("T\\BAD.EXE") + "Scanning : End of Scan" + Totals(1, 1, 1));
    EXPECT_TRUE(testfs::ReadFile(tmp.path + "/T/BAD.EXE") != Cih()) << "not repaired";
    // The top directory of the test's own (/tmp, say) is a "/" word that
    // names an entry: a path, so "-V" is all that is done.
    std::string top = tmp.path.substr(0, tmp.path.find('/', 1));
    if (top.size() < 2 || top.find_first_not_of("/ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") !=
                              std::string::npos)
        GTEST_SKIP() << top << " is no word of letters";
    testfs::RunResult named = testprog::VirazapWithInput({top, "-V"}, "", tmp.path);
    EXPECT_EQ(named.err, "") << top << " is there, so it is a path";
    EXPECT_EQ(named.status, 0);
}

// A typed path reaches the rows as text that cannot move the cursor or
// start a row of its own: control characters and bytes that are no UTF-8
// are shown as "?", valid UTF-8 as it is.
TEST_F(Scan, ATypedPathIsShownSafely) {
    LINUX_BUILD_ONLY("Windows names cannot hold control characters");
    struct Case {
        std::string dir, shown;
    } cases[] = {
        {"nl\nFound strain of W95.CIH1.x !", "NL?FOUND STRAIN OF W95.CIH1.X !"},
        {"cr\rbs\b\x1b[2Jtab\tdel\x7f", "CR?BS??[2JTAB?DEL?"},
        {"c1\xc2\x9b" "2J", "C1?2J"},                    // U+009B, a C1 control
        {"bad\xff\xc3\x28\xe2\x82", "BAD??" "(??"},     // stray, cut and truncated sequences
        {"long\xc0\xaf\xed\xa0\x80", "LONG?????"},     // an overlong "/" and a surrogate
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9T\xc3\xa9"},   // valid UTF-8 is kept
        // The edges: the last C1 control and the first letter after it; the
        // first 3- and 4-byte characters and their overlong forms; the last
        // before the surrogates; the last character and one past it.
        {"c\xc2\x9f" "a\xc2\xa0", "C?A\xc2\xa0"},
        {"e\xe0\xa0\x80" "o\xe0\x9f\xbf", "E\xe0\xa0\x80O???"},
        {"f\xf0\x90\x80\x80" "o\xf0\x8f\xbf\xbf", "F\xf0\x90\x80\x80O????"},
        {"d\xed\x9f\xbf", "D\xed\x9f\xbf"},
        {"m\xf4\x8f\xbf\xbf" "p\xf4\x90\x80\x80", "M\xf4\x8f\xbf\xbfP????"},
    };
    for (const Case& c : cases) {
        Put(c.dir + "/BAD.EXE", Cih());
        testfs::RunResult r = Virazap({c.dir});
        EXPECT_EQ(r.out, kHeader + Found(c.shown + "\\BAD.EXE") + "Scanning : End of Scan" + Totals(1, 1))
            << c.shown;
    }
    // The row of a file that cannot be opened names it the same way.
    Put("x\ny/LOCKED.EXE", Clean());
    chmod((tmp.path + "/x\ny/LOCKED.EXE").c_str(), 0);
    chmod(tmp.path.c_str(), 0755);
    std::vector<std::string> argv = {VIRAZAP_BIN, "x\ny/LOCKED.EXE"};
    if (geteuid() == 0) {
        REQUIRE_TOOL("setpriv");  // root opens everything: run as nobody
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    testfs::RunResult r = testfs::Run(argv, tmp.path);
    EXPECT_EQ(r.out, kHeader + std::string("Scanning : X?Y/LOCKED.EXE\nError opening X?Y/LOCKED.EXE\n") +
                         "Scanning : End of Scan" + Totals(0, 0));
}

// A name shown in a buffer too small for it ends before the character
// that does not fit, never inside it; an empty buffer is left alone.
TEST(SafeName, StopsBeforeTheCharacterThatDoesNotFit) {
    struct Case {
        const char* name;
        size_t size;
        const char* shown;
    } cases[] = {
        {"abc", 4, "abc"},
        {"abc", 3, "ab"},
        {"abc", 1, ""},
        {"a\xc3\xa9", 3, "a"},
        {"a\xc3\xa9", 4, "a\xc3\xa9"},
        {"a\xe2\x82\xac" "b", 4, "a"},
        {"a\xe2\x82\xac" "b", 5, "a\xe2\x82\xac"},
        {"a\x01" "b", 3, "a?"},
        {"\xff\xfe", 2, "?"},
        {"plain ASCII run then \x1b[2J", 40, "plain ASCII run then ?[2J"},
        {"plain ASCII run then \x1b[2J", 22, "plain ASCII run then "},
        {"\xc3\xa9" "abc\x7f" "d", 16, "\xc3\xa9" "abc?d"},
        // Names are looked at eight bytes at a time: a byte to change at
        // each place in a word, and the edges of plain ASCII in whole words.
        {"abcdefg\x7fhijklmnop", 64, "abcdefg?hijklmnop"},
        {"abcdefgh\xc3\xa9ijklmnopq", 64, "abcdefgh\xc3\xa9ijklmnopq"},
        {"abcdefghijkl\x1fmnopqrstu", 64, "abcdefghijkl?mnopqrstu"},
        {"\x01" "bcdefghijklmnopqrstuvwxyz", 64, "?bcdefghijklmnopqrstuvwxyz"},
        {"~~~~~~~~        !!!!!!!!", 64, "~~~~~~~~        !!!!!!!!"},
        {"abcdefghijklmnop\xff", 64, "abcdefghijklmnop?"},
        {"abcdefghijklmnopqrstuvwxyz", 12, "abcdefghijk"},
    };
    for (const Case& c : cases) {
        char out[64];
        memset(out, 'Z', sizeof out);
        SafeName(out, c.size, c.name);
        EXPECT_STREQ(out, c.shown) << c.name << " in " << c.size;
    }
    char untouched[2] = {'Z', 'Z'};
    SafeName(untouched, 0, "abc");
    EXPECT_EQ(untouched[0], 'Z');
}

TEST_F(Scan, APathThatDoesNotFitIsRefused) {
    // 76 characters leave no room for "\\*.*"; a directory of 66 is more
    // than the split keeps. Such a path is reached through a substituted
    // drive: refused only when every letter names a drive.
    std::vector<std::string> every_drive;
    for (char d = 'A'; d <= 'Z'; d++) every_drive.push_back(std::string("VIRAZAP_DRIVE_") + d + "=" + tmp.path);
    for (const std::string& path :
         {std::string(80, 'P'), std::string(76, 'P'), std::string(65, 'D') + "/*.EXE"}) {
        testfs::MakeDirs(tmp.path + "/" + path.substr(0, path.find('/')));
        testfs::RunResult r = testfs::RunWithInput({VIRAZAP_BIN, path}, "", tmp.path, every_drive);
        EXPECT_EQ(r.status, 2) << path;
        // The row cuts the name as the progress row does; the line beside it does not.
        std::string shown = Upper(path);
        EXPECT_EQ(r.out, std::string(kHeader) + "Error : Path too long " + shown.substr(0, 67) + "\n") << path;
        EXPECT_EQ(r.err, "virazap: " + shown + ": longer than a DOS path can be, and no drive letter is free to reach it\n")
            << path;
        r = testfs::RunWithInput({VIRAZAP_BIN, path}, "", tmp.path);
        EXPECT_EQ(r.status, 0) << path << r.out;
        EXPECT_EQ(r.out, kHeader + ("Scanning : End of Scan" + Totals(0, 0))) << path;
    }
    testfs::MakeDirs(tmp.path + "/" + std::string(64, 'D'));
    testfs::RunResult r = Virazap({std::string(64, 'D') + "/*.EXE"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHeader + ("Scanning : End of Scan" + Totals(0, 0)));
}

// A file or a subdirectory that cannot be opened or listed is said, not
// passed over in silence: what lies in it goes unscanned. SHUT may not be
// opened, OPEN (readable, not searchable) opens but cannot be listed.
TEST_F(Scan, WhatCannotBeOpenedIsReported) {
    Put("TREE/LOCKED.EXE", Clean());
    Put("TREE/OPEN.EXE", Clean());
    Put("TREE/SHUT/BAD.EXE", Cih());
    Put("TREE/UNLISTED/BAD.EXE", Cih());
    Put("TREE/SUB/B.EXE", Clean());
    chmod((tmp.path + "/TREE/LOCKED.EXE").c_str(), 0);
    chmod((tmp.path + "/TREE/SHUT").c_str(), 0);
    chmod((tmp.path + "/TREE/UNLISTED").c_str(), 0444);
    chmod(tmp.path.c_str(), 0755);
    std::vector<std::string> argv = {VIRAZAP_BIN, "TREE"}, env;
    const bool windows = !testprog::WindowsBuild().empty();
    // Wine gives the program what its Unix user may read.
    if (windows) {
        argv = {"wine", testprog::WindowsBuild(), "TREE"};
        env = {"WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
    }
    std::unique_ptr<testfs::TempDir> home;
    if (geteuid() == 0) {
        // Root opens everything: run as nobody, for whom these are closed,
        // Wine in a prefix of nobody's own. Wine reads the program as
        // nobody, and the build tree may be closed to nobody (a checkout
        // in a private temporary directory): it runs a copy at home.
        REQUIRE_TOOL("setpriv");
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        if (windows) {
            home.reset(new testfs::TempDir);
            ASSERT_EQ(chown(home->path.c_str(), 65534, 65534), 0);
            env.insert(env.end(), {"HOME=" + home->path, "WINEPREFIX=" + home->path + "/prefix"});
            argv[5] = home->path + "/virazap.exe";
            testfs::WriteFile(argv[5], testfs::ReadFile(testprog::WindowsBuild()));
            ASSERT_EQ(chmod(argv[5].c_str(), 0755), 0);
        }
    }
    testfs::RunResult r = testfs::Run(argv, tmp.path, env);
    if (home) testfs::Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "wineserver", "-k"}, "", env);
    for (const char* d : {"/TREE/SHUT", "/TREE/UNLISTED"}) chmod((tmp.path + d).c_str(), 0755);
    std::string out;
    for (char c : r.out)
        if (c != '\r') out += c;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(out, kHeader + std::string("Scanning : TREE\\LOCKED.EXE\nError opening TREE\\LOCKED.EXE\n") +
                       "Scanning : TREE\\OPEN.EXE\nError opening TREE\\SHUT\n" +
                       "Scanning : TREE\\SUB\\B.EXE\nError opening TREE\\UNLISTED\n" +
                       "Scanning : End of Scan" + Totals(2, 0));
}

TEST_F(Scan, ACleanTreeExitsWithZero) {
    Put("TREE/A.EXE", Clean());
    Text("TREE/B.TXT", "text");
    EXPECT_EQ(Virazap({"TREE"}).status, 0);
}

}  // namespace
