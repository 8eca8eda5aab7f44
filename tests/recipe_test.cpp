// README's recipe for scanning an archive with GNU parallel, run as README
// gives it on trees of our own, in small jobs so there are many, two at a
// time: every file in exactly one job, and the reports name every infected
// file once.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"
#include "support/readme.h"

namespace {

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
    return text;
}

std::string Dirname(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    return parts;
}

std::vector<uint8_t> Clean() { return testpe::Build(testpe::SmallProgram()); }

std::vector<uint8_t> Infected() {
    std::vector<uint8_t> image = Clean();
    testinfect::InfectOptions o;
    o.fragments = {{64}};
    std::string why;
    EXPECT_TRUE(testinfect::Infect(image, o, &why)) << why;
    return image;
}

// One run of the recipe over an archive, and what its jobs left.
struct Outcome {
    int status = -1;
    int jobs = 0;                              // rows of the job log
    std::vector<std::string> reports;          // scans/N.jsonl, by N
    std::map<std::string, int> found;          // host path of each find, how often
    long scanned = 0, infected = 0;            // summed over the summaries
    long transcriptFinds = 0;                  // "Found strain" rows of the transcripts
};

// Prints what a jq filter (raw, each result ended by a NUL) gives for a file.
std::vector<std::string> Jq(const std::string& filter, const std::string& file) {
    testfs::RunResult r = testfs::Run({"jq", "-j", filter + ", \"\\u0000\"", file});
    EXPECT_EQ(r.status, 0) << file << ": not JSON Lines";
    return Split(r.out, '\0');
}

Outcome RunRecipe(const std::string& archive, const std::string& work) {
    std::string recipe = testreadme::Block("Scan an archive too large for one run");
    EXPECT_NE(recipe.find("-N 1000"), std::string::npos) << recipe;
    recipe = Replaced(Replaced(recipe, "/mnt/archive", "'" + archive + "'"), "-N 1000", "-N 7");
    testfs::MakeDirs(work);
    Outcome o;
    o.status = testfs::Run({"bash", "-c", recipe}, work,
                           {"PARALLEL=--jobs 2", "PATH=" + Dirname(VIRAZAP_BIN) + ":" + getenv("PATH")})
                   .status;
    std::vector<uint8_t> log = testfs::ReadFile(work + "/scans/jobs.tsv");
    o.jobs = int(std::count(log.begin(), log.end(), '\n')) - 1;
    for (int n = 1; testfs::Exists(work + "/scans/" + std::to_string(n) + ".jsonl"); n++) {
        std::string report = work + "/scans/" + std::to_string(n) + ".jsonl";
        o.reports.push_back(report);
        for (const std::string& host : Jq("select(.event == \"found\") | .host", report)) o.found[host]++;
        for (const std::string& n : Jq("select(.event == \"summary\") | .files_scanned", report)) o.scanned += std::stol(n);
        for (const std::string& n : Jq("select(.event == \"summary\") | .found", report)) o.infected += std::stol(n);
        std::vector<uint8_t> transcript = testfs::ReadFile(report + ".err");
        o.transcriptFinds += testfs::Count(std::string(transcript.begin(), transcript.end()), "\nFound strain of ");
    }
    return o;
}

TEST(Recipe, EveryFileOfTheArchiveIsScannedOnceAndEachFindReportedOnce) {
    REQUIRE_TOOL("parallel");
    REQUIRE_TOOL("jq");
    testfs::TempDir tmp;
    std::string archive = tmp.path + "/archive";
    // Files at the top, a hidden directory at the top, a directory 20
    // levels of 8 characters deep, names with a blank, a line feed, non-ASCII
    // letters and a leading "-", and one name at several depths.
    std::string deep = archive;
    for (int i = 0; i < 20; i++) deep += "/LEVEL" + std::to_string(10 + i);
    std::vector<std::string> infected = {
        archive + "/ROOT.EXE",
        archive + "/.hidden/HIDDEN.EXE",
        archive + "/.hidden/sub dir/SETUP.EXE",
        deep + "/DEEP.EXE",
        deep + "/SETUP.EXE",
        archive + "/Program Files/Some Game/setup.exe",
        archive + "/Program Files/nl\nname.exe",
        archive + "/Spiele/\xc3\xa9t\xc3\xa9.exe",
        archive + "/-rf.exe",
    };
    std::vector<std::string> clean = {archive + "/CLEAN.EXE", archive + "/.hidden/CLEAN.EXE",
                                      deep + "/CLEAN.EXE"};
    for (int i = 0; i < 20; i++) clean.push_back(archive + "/MANY/F" + std::to_string(i) + ".EXE");
    for (const std::string& f : infected) {
        testfs::MakeDirs(Dirname(f));
        testfs::WriteFile(f, Infected());
    }
    for (const std::string& f : clean) {
        testfs::MakeDirs(Dirname(f));
        testfs::WriteFile(f, Clean());
    }
    testfs::WriteText(archive + "/Spiele/README.TXT", "read, but no PE file");
    Outcome o = RunRecipe(archive, tmp.path + "/work");
    EXPECT_EQ(o.status, 1);
    std::map<std::string, int> once;
    for (const std::string& f : infected) once[f] = 1;
    EXPECT_EQ(o.found, once);
    // Every PE file once; the text file is read, but is no PE file.
    EXPECT_EQ(o.scanned, long(infected.size() + clean.size()));
    EXPECT_EQ(o.infected, long(infected.size()));
    EXPECT_EQ(o.transcriptFinds, long(infected.size()));
    // One report per job, jobs of the same size: 33 files in jobs of 7.
    EXPECT_EQ(int(o.reports.size()), o.jobs);
    EXPECT_EQ(o.jobs, 5);
}

// The statuses combine as a single run's would: infected files only at the
// top of the archive are found; a clean archive is 0.
TEST(Recipe, TheStatusesCombine) {
    REQUIRE_TOOL("parallel");
    REQUIRE_TOOL("jq");
    testfs::TempDir tmp;
    testfs::MakeDirs(tmp.path + "/top/SUB");
    testfs::WriteFile(tmp.path + "/top/BAD.EXE", Infected());
    testfs::WriteFile(tmp.path + "/top/SUB/GOOD.EXE", Clean());
    testfs::MakeDirs(tmp.path + "/clean/SUB");
    for (int i = 0; i < 10; i++) testfs::WriteFile(tmp.path + "/clean/SUB/F" + std::to_string(i) + ".EXE", Clean());
    EXPECT_EQ(RunRecipe(tmp.path + "/top", tmp.path + "/top.work").status, 1);
    EXPECT_EQ(RunRecipe(tmp.path + "/clean", tmp.path + "/clean.work").status, 0);
}

}  // namespace
