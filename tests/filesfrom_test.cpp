// --files-from: exactly the files a list names, each once, as a file.
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"
#include "support/program.h"
#include "support/transcript.h"

namespace {

using testtext::End;
using testtext::Found;
using testtext::kHeader;
using testtext::Opening;

std::vector<uint8_t> Clean() { return testpe::Build(testpe::SmallProgram()); }

std::vector<uint8_t> Cih() {
    std::vector<uint8_t> image = Clean();
    testinfect::InfectOptions o;
    o.fragments = {{64}};
    std::string why;
    EXPECT_TRUE(testinfect::Infect(image, o, &why)) << why;
    return image;
}

std::string Joined(const std::vector<std::string>& names, char separator) {
    std::string list;
    for (const std::string& n : names) list += n + separator;
    return list;
}

struct FilesFrom : ::testing::Test {
    testfs::TempDir tmp;
    void Put(const std::string& rel, const std::vector<uint8_t>& bytes) {
        std::string path = tmp.path + "/" + rel;
        testfs::MakeDirs(path.substr(0, path.rfind('/')));
        testfs::WriteFile(path, bytes);
    }
    testfs::RunResult Virazap(const std::vector<std::string>& args, const std::string& input = "") {
        return testprog::VirazapWithInput(args, input, tmp.path);
    }
};

// Files at the top, one level down and far deeper than a DOS path reaches;
// a name that is no file and one that is a directory. The same name in a
// subdirectory is not looked for, and nothing else of the tree is read.
TEST_F(FilesFrom, EveryNamedFileOnceAsAFile) {
    // 20 levels of 8 characters: 180 characters before the name.
    std::string deep = "T";
    for (int i = 0; i < 20; i++) deep += "/LEVEL" + std::to_string(10 + i);
    Put("TOP.EXE", Cih());
    Put("T/BAD.EXE", Cih());
    Put("T/SUB/BAD.EXE", Cih());  // not named: the list's T/BAD.EXE means only that file
    Put("T/CLEAN.EXE", Clean());
    Put("T/UNLISTED.EXE", Cih());
    Put(deep + "/DEEP.EXE", Cih());
    const std::vector<std::string> names = {"TOP.EXE", "T/BAD.EXE", "T/MISSING.EXE", "T/SUB",
                                            deep + "/DEEP.EXE", "T/CLEAN.EXE"};
    const std::string rows = Found("TOP.EXE") + Found("T/BAD.EXE") + Opening("T/MISSING.EXE") +
                             Opening("T/SUB") + Found((deep + "/DEEP.EXE").substr(0, 67)) +
                             End(4, 3);
    testfs::WriteText(tmp.path + "/list.txt", Joined(names, '\n'));
    testfs::WriteText(tmp.path + "/list.nul", Joined(names, '\0'));
    struct Case {
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {{"--files-from=list.txt"}, ""},
        {{"--files-from=list.nul"}, ""},
        {{"--files-from=-"}, Joined(names, '\n')},
        {{"--files-from=-"}, Joined(names, '\0')},
        // No separator after the last name; empty names are none.
        {{"--files-from=-"}, "\n" + Joined(names, '\n').substr(0, Joined(names, '\n').size() - 1) + "\n\n"},
        {{"--files-from=-"}, Joined(names, '\0').substr(0, Joined(names, '\0').size() - 1)},
    };
    for (const Case& c : cases) {
        testfs::RunResult r = Virazap(c.args, c.input);
        EXPECT_EQ(r.out, kHeader + rows) << c.args[0];
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, "");
    }
}

// With /REPAIR, exactly the named files change.
TEST_F(FilesFrom, RepairChangesOnlyTheNamedFiles) {
    Put("T/BAD.EXE", Cih());
    Put("T/SUB/BAD.EXE", Cih());
    Put("U/BAD.EXE", Cih());
    testfs::RunResult r = Virazap({"/REPAIR", "--files-from=-"}, "T/BAD.EXE\nU/BAD.EXE\n");
    EXPECT_EQ(r.out, kHeader + Found("T/BAD.EXE", "   Removed") + Found("U/BAD.EXE", "   Removed") + End(2, 2, 2));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(testfs::ReadFile(tmp.path + "/T/BAD.EXE"), Cih());
    EXPECT_EQ(testfs::ReadFile(tmp.path + "/T/SUB/BAD.EXE"), Cih()) << "a file the list does not name";
    // Paths on the command line come first, walked as ever; then the list.
    r = Virazap({"T", "--files-from=-"}, "T/SUB/BAD.EXE");
    EXPECT_EQ(r.out, kHeader + Found("T\\SUB\\BAD.EXE") + Found("T/SUB/BAD.EXE") + End(3, 2));
}

// A listed file too short to repair takes its quarantine name whatever the
// length of its host path: the DOS limit of 80 binds the walk, not the list.
TEST_F(FilesFrom, AListedFileIsQuarantinedAtAnyPathLength) {
    testinfect::InfectOptions o;
    o.entrySize = 60;  // too short to hold the host entry point
    std::vector<uint8_t> shortOne = Clean();
    std::string why;
    ASSERT_TRUE(testinfect::Infect(shortOne, o, &why)) << why;
    for (size_t length : {79, 80, 81, 200}) {
        // The host path, absolute as find gives it, of exactly that length.
        std::string dir = tmp.path + "/L" + std::to_string(length) + "/";
        std::string name = dir + std::string(length - dir.size() - 4, 'N') + ".EXE";
        ASSERT_EQ(name.size(), length);
        Put(name.substr(tmp.path.size() + 1), shortOne);
        testfs::RunResult r = Virazap({"/REPAIR", "--files-from=-"}, name + "\n");
        EXPECT_EQ(r.status, 1) << length << r.out;
        EXPECT_NE(r.out.find("Found strain of W95.CIH1.x !   Renamed to "), std::string::npos) << length << r.out;
        EXPECT_FALSE(testfs::Exists(name)) << length;
        EXPECT_EQ(testfs::ReadFile(name.substr(0, name.size() - 3) + "VXE"), shortOne) << length;
    }
}

TEST_F(FilesFrom, AnEmptyListIsACleanScanAndAMissingOneIsRefused) {
    testfs::RunResult r = Virazap({"--files-from=-"}, "");
    EXPECT_EQ(r.out, kHeader + End(0, 0));
    EXPECT_EQ(r.status, 0);
    r = Virazap({"--files-from=-"}, "\n\n");
    EXPECT_EQ(r.out, kHeader + End(0, 0));
    for (const char* list : {"missing.txt", "."}) {
        Put("T/BAD.EXE", Cih());
        testfs::Tree before = testfs::Snapshot(tmp.path);
        r = Virazap({"/REPAIR", "T", std::string("--files-from=") + list});
        EXPECT_EQ(r.status, 2) << list;
        EXPECT_EQ(r.out, "") << list;
        EXPECT_EQ(r.err.rfind(std::string("\nError : Cannot read ") + list + " (", 0), 0u) << r.err;
        if (testprog::WindowsBuild().empty()) {
            EXPECT_NE(r.err.find(list[0] == '.' ? "(Is a directory)" : "(No such file or directory)"), std::string::npos)
                << r.err;
        }
        EXPECT_TRUE(testfs::Snapshot(tmp.path) == before) << list << ": nothing is scanned or written";
    }
}

// The names are the host's, as find writes them, whatever a DOS name would
// match: a name in another letter case, wildcards and a name with a line
// feed in it (in a NUL-separated list) each mean that one file.
TEST_F(FilesFrom, ANameMeansTheHostFileOfThatName) {
    LINUX_BUILD_ONLY("names differing only in letter case, wildcards and line feeds are Linux names");
    Put("T/A.EXE", Clean());
    Put("T/a.exe", Cih());
    Put("T/Sub/X.EXE", Cih());
    Put("T/SUB/X.EXE", Clean());
    Put("T/w*?.exe", Cih());
    Put("T/wAB.exe", Cih());  // what the wildcards would match
    Put("T/nl\nx.exe", Cih());
    testfs::RunResult r =
        Virazap({"--files-from=-"}, Joined({"T/A.EXE", "T/a.exe", "T/SUB/X.EXE", "T/Sub/X.EXE", "T/w*?.exe",
                                            "T/nl\nx.exe"},
                                           '\0'));
    // A clean file's row is drawn over by the next name.
    EXPECT_EQ(r.out, kHeader + Found("T/a.exe") + Found("T/Sub/X.EXE") + Found("T/w*?.exe") + Found("T/nl?x.exe") +
                         End(6, 4));
}

// Only a colon second in a path names a drive: in a host name anywhere
// else, with one character before it, two or none, it is part of the name,
// and a quarantine renames the file in its own directory.
TEST_F(FilesFrom, AColonInAHostNameIsNoDrive) {
    LINUX_BUILD_ONLY("a colon is no part of a Windows file name");
    std::vector<uint8_t> stub = Clean();
    testinfect::InfectOptions o;
    o.entrySize = 60;  // too short to repair: quarantined
    std::string why;
    ASSERT_TRUE(testinfect::Infect(stub, o, &why)) << why;
    struct Row {
        const char* listed;
        const char* quarantined;  // the host file afterwards
    };
    const Row rows[] = {
        {"T/a:b.exe", "T/a:b.vxe"},   {"T/ab:c.exe", "T/ab:c.vxe"}, {"T/abc:.exe", "T/abc:.vxe"},
        {"T/:ab.exe", "T/:ab.vxe"},   {"ab:c.exe", "ab:c.vxe"},     {"./a:b.exe", "a:b.vxe"},
        {"T/x:y/a.exe", "T/x:y/a.vxe"},
    };
    std::string list;
    for (const Row& row : rows) {
        Put(row.listed, stub);
        list += std::string(row.listed) + "\n";
    }
    std::string report = tmp.path + "/../colon-report.jsonl";
    testfs::RunResult r = Virazap({"/REPAIR", "--files-from=-", "--report=" + report}, list);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Found strain"), int(sizeof rows / sizeof rows[0])) << r.out;
    // The new name stands in the listed name's directory, colon and all.
    std::vector<uint8_t> bytes = testfs::ReadFile(report);
    std::string records(bytes.begin(), bytes.end());
    unlink(report.c_str());
    for (const char* dir : {"T/AB_C~1.VXE", "T/x:y/A.VXE", "AB_C~1.VXE"})
        EXPECT_EQ(testfs::Count(records, std::string("\"new_path\":\"") + dir), 1) << dir << records;
    size_t files = 0;
    for (const auto& node : testfs::Snapshot(tmp.path)) files += S_ISREG(node.second.mode);
    EXPECT_EQ(files, sizeof rows / sizeof rows[0]) << "no file elsewhere";
    for (const Row& row : rows) {
        EXPECT_TRUE(testfs::ReadFile(tmp.path + "/" + row.quarantined) == stub) << row.listed;
        EXPECT_FALSE(testfs::Exists(tmp.path + "/" + row.listed)) << row.listed;
    }
}

// A link in a name's directory is followed, as in a typed path; one in the
// name's own place is no regular file, and a repair never writes through it.
TEST_F(FilesFrom, ALinkIsFollowedAlongTheWayButNotAtTheEnd) {
    LINUX_BUILD_ONLY("Wine shows a link as what it points to");
    Put("REAL/BAD.EXE", Cih());
    Put("OUTSIDE/BAD.EXE", Cih());
    ASSERT_EQ(symlink("REAL", (tmp.path + "/LINKDIR").c_str()), 0);
    ASSERT_EQ(symlink("../OUTSIDE/BAD.EXE", (tmp.path + "/REAL/LINK.EXE").c_str()), 0);
    testfs::RunResult r = Virazap({"/REPAIR", "--files-from=-"}, "REAL/LINK.EXE\nLINKDIR/LINK.EXE\n");
    EXPECT_EQ(r.out, kHeader + Opening("REAL/LINK.EXE") + Opening("LINKDIR/LINK.EXE") + End(0, 0, 0));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(testfs::ReadFile(tmp.path + "/OUTSIDE/BAD.EXE"), Cih());
    r = Virazap({"--files-from=-"}, "LINKDIR/BAD.EXE\n");
    EXPECT_EQ(r.out, kHeader + Found("LINKDIR/BAD.EXE") + End(1, 1));
}

}  // namespace

namespace {

// A directory named again after another is seen as the run left it: each
// name quarantined in it renames an entry, and the next name there gets the
// quarantine name it would get had the names come in their directory's
// order. The tree is left to settle first, so that its listings are kept
// between visits.
TEST(FilesFromOrder, ADirectoryNamedAgainIsSeenAsItIsNow) {
    std::vector<uint8_t> stub = testpe::Build(testpe::SmallProgram());
    testinfect::InfectOptions o;
    o.fragments = {{64}};
    o.entrySize = 60;  // no room for the host's entry point: quarantined
    std::string why;
    ASSERT_TRUE(testinfect::Infect(stub, o, &why)) << why;
    const std::vector<std::string> programs = {"A/Long name of a program 1.exe", "A/Long name of a program 2.exe",
                                               "A/Long name of a program 3.exe"};
    const std::vector<std::vector<std::string>> lists = {
        {programs[0], programs[1], programs[2], "B/X.EXE"},
        {programs[0], "B/X.EXE", programs[1], "B/X.EXE", programs[2]},
        {programs[2], "B/X.EXE", programs[0], "B/X.EXE", programs[1]},
    };
    std::vector<std::string> renamed[3];
    for (size_t c = 0; c < lists.size(); c++) {
        testfs::TempDir tmp;
        testfs::MakeDirs(tmp.path + "/A");
        testfs::MakeDirs(tmp.path + "/B");
        for (const std::string& p : programs) testfs::WriteFile(tmp.path + "/" + p, stub);
        testfs::WriteFile(tmp.path + "/B/X.EXE", testpe::Build(testpe::SmallProgram()));
        struct timespec settle = {0, 150000000};
        nanosleep(&settle, nullptr);
        std::string list;
        for (const std::string& n : lists[c]) list += n + "\n";
        testfs::RunResult r = testprog::VirazapWithInput({"/REPAIR", "--files-from=-"}, list, tmp.path);
        EXPECT_EQ(r.status, 1) << r.out;
        for (size_t at = r.out.find("Renamed to "); at != std::string::npos; at = r.out.find("Renamed to ", at + 1))
            renamed[c].push_back(r.out.substr(at, r.out.find('\n', at) - at));
        std::sort(renamed[c].begin(), renamed[c].end());
        EXPECT_EQ(renamed[c].size(), 3u) << r.out;
        EXPECT_EQ(testfs::Count(r.out, "Error"), 0) << r.out;
        if (c > 0) {
            EXPECT_EQ(renamed[c], renamed[0]) << r.out;
        }
    }
}

}  // namespace
