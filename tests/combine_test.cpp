// --combine: job reports read as the one run over all of their files, each
// job by its last complete run, and a job that did not finish named with
// its files.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"
#include "support/program.h"
#include "support/transcript.h"

namespace {

using testtext::kHeader;

std::vector<uint8_t> Clean() { return testpe::Build(testpe::SmallProgram()); }

std::vector<uint8_t> Cih() {
    std::vector<uint8_t> image = Clean();
    testinfect::InfectOptions o;
    o.fragments = {{64}};
    std::string why;
    EXPECT_TRUE(testinfect::Infect(image, o, &why)) << why;
    return image;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The report without its last line: a job whose host went away before its
// summary came back.
std::string Cut(const std::string& report) {
    size_t last = report.rfind('\n', report.size() - 2);
    return last == std::string::npos ? std::string() : report.substr(0, last + 1);
}

struct Combine : ::testing::Test {
    testfs::TempDir tmp;
    // A job's report: virazap over the listed files (names below tmp), as
    // the recipe runs it.
    std::string Job(const std::vector<std::string>& names, const std::vector<std::string>& options = {}) {
        std::string list;
        for (const std::string& n : names) list += tmp.path + "/" + n + '\0';
        std::vector<std::string> args = options;
        args.push_back("--files-from=-");
        args.push_back("--report=-");
        testfs::RunResult r = testprog::VirazapWithInput(args, list, tmp.path);
        EXPECT_NE(r.out.find("\"event\":\"summary\""), std::string::npos) << r.out;
        return r.out;
    }
    std::string Put(const std::string& name, const std::string& report) {
        testfs::WriteText(tmp.path + "/" + name, report);
        return name;
    }
    testfs::RunResult Combined(const std::vector<std::string>& reports) {
        std::vector<std::string> args = {"--combine"};
        args.insert(args.end(), reports.begin(), reports.end());
        return testprog::VirazapWithInput(args, "", tmp.path);
    }
};

std::string Totals(const std::string& head, int scanned, int found, int cleaned = -1) {
    std::string t = head + "\n" + std::to_string(scanned) + " files scanned.\n" + std::to_string(found) +
                    " files were found infected.\n";
    if (cleaned >= 0) t += std::to_string(cleaned) + " files were cleaned.\n";
    return t;
}

// Complete jobs add up, and their statuses combine as one run's would: a
// find wins over a file that could not be read, not over a failed repair.
TEST_F(Combine, CompleteJobsAddUpAsOneRun) {
    testfs::WriteFile(tmp.path + "/BAD.EXE", Cih());
    testfs::WriteFile(tmp.path + "/GOOD.EXE", Clean());
    testfs::WriteFile(tmp.path + "/RO.EXE", Cih());
    testfs::MakeDirs(tmp.path + "/DIR");
    std::string clean = Put("clean.jsonl", Job({"GOOD.EXE"}));
    std::string found = Put("found.jsonl", Job({"BAD.EXE", "GOOD.EXE"}));
    std::string unreadable = Put("unreadable.jsonl", Job({"DIR", "GOOD.EXE"}));
    struct Case {
        std::vector<std::string> reports;
        int status, scanned, found;
    } cases[] = {
        {{clean}, 0, 1, 0},
        {{clean, clean}, 0, 2, 0},
        {{clean, found}, 1, 3, 1},
        {{unreadable}, 2, 1, 0},
        {{unreadable, found}, 1, 3, 1},
    };
    for (const Case& c : cases) {
        testfs::RunResult r = Combined(c.reports);
        std::string head = "Combined : " + std::to_string(c.reports.size()) +
                           (c.reports.size() == 1 ? " report" : " reports") + ", all complete";
        EXPECT_EQ(r.out, kHeader + Totals(head, c.scanned, c.found)) << c.reports[0];
        EXPECT_EQ(r.status, c.status) << c.reports[0];
    }
    // A repair that could not write is 2 whatever else was found.
    if (testprog::WindowsBuild().empty() && geteuid() != 0) {
        chmod((tmp.path + "/RO.EXE").c_str(), 0444);
        std::string failed = Put("failed.jsonl", Job({"RO.EXE"}, {"/REPAIR"}));
        std::string repaired = Put("repaired.jsonl", Job({"BAD.EXE"}, {"/REPAIR"}));
        testfs::RunResult r = Combined({repaired, failed});
        EXPECT_EQ(r.out, kHeader + Totals("Combined : 2 reports, all complete", 2, 2, 1));
        EXPECT_EQ(r.status, 2);
    }
}

// A job whose last run has no summary is named with every file it was
// given, and the whole is 2 however much the other jobs found. A report
// appended to by a rerun counts by its last complete run.
TEST_F(Combine, AJobThatDidNotFinishIsNamedWithItsFiles) {
    testfs::WriteFile(tmp.path + "/BAD.EXE", Cih());
    testfs::WriteFile(tmp.path + "/GOOD.EXE", Clean());
    testfs::MakeDirs(tmp.path + "/sub dir");
    testfs::WriteFile(tmp.path + "/sub dir/SETUP.EXE", Cih());
    std::string found = Put("found.jsonl", Job({"BAD.EXE"}));
    std::string whole = Job({"GOOD.EXE", "sub dir/SETUP.EXE"});
    std::string cut = Put("cut.jsonl", Cut(whole));
    std::string unscanned = "Incomplete : cut.jsonl\nUnscanned : " + tmp.path + "/GOOD.EXE\nUnscanned : " +
                            tmp.path + "/sub dir/SETUP.EXE\n";
    testfs::RunResult r = Combined({found, cut});
    EXPECT_EQ(r.out, kHeader + unscanned + Totals("Combined : 2 reports, not all complete", 1, 1));
    EXPECT_EQ(r.status, 2);
    // A job that left nothing at all (its program never ran) is named too.
    std::string empty = Put("empty.jsonl", "");
    r = Combined({empty, found});
    EXPECT_EQ(r.out, kHeader + "Incomplete : empty.jsonl\n" + Totals("Combined : 2 reports, not all complete", 1, 1));
    EXPECT_EQ(r.status, 2);
    // The rerun appended: the last run is complete, and counts alone.
    std::string rerun = Put("rerun.jsonl", Cut(whole) + Job({"GOOD.EXE", "sub dir/SETUP.EXE"}));
    r = Combined({found, rerun});
    EXPECT_EQ(r.out, kHeader + Totals("Combined : 2 reports, all complete", 3, 2));
    EXPECT_EQ(r.status, 1);
    // A rerun cut after a complete run: the job did not finish, and the
    // complete run's totals still count.
    std::string again = Put("again.jsonl", whole + Cut(Job({"GOOD.EXE", "sub dir/SETUP.EXE"})));
    r = Combined({found, again});
    EXPECT_EQ(r.out, kHeader + "Incomplete : again.jsonl\nUnscanned : " + tmp.path + "/GOOD.EXE\nUnscanned : " +
                         tmp.path + "/sub dir/SETUP.EXE\n" + Totals("Combined : 2 reports, not all complete", 3, 2));
    EXPECT_EQ(r.status, 2);
    // Given the whole list the jobs were handed out from, every file that no
    // finished job had is named: also those of a job that left no report.
    std::string all = tmp.path + "/BAD.EXE\n" + tmp.path + "/GOOD.EXE\n" + tmp.path + "/sub dir/SETUP.EXE\n";
    testfs::WriteText(tmp.path + "/all", all);
    r = Combined({"--files-from=all", found});
    EXPECT_EQ(r.out, kHeader + "Unscanned : " + tmp.path + "/GOOD.EXE\nUnscanned : " + tmp.path +
                         "/sub dir/SETUP.EXE\n" + Totals("Combined : 1 report, not all complete", 1, 1));
    EXPECT_EQ(r.status, 2);
    r = Combined({"--files-from=all", found, empty});
    EXPECT_EQ(r.out, kHeader + "Unscanned : " + tmp.path + "/GOOD.EXE\nUnscanned : " + tmp.path +
                         "/sub dir/SETUP.EXE\n" + Totals("Combined : 2 reports, not all complete", 1, 1));
    r = Combined({"--files-from=all", found, rerun, empty});
    EXPECT_EQ(r.out, kHeader + Totals("Combined : 3 reports, all complete", 3, 2));
    EXPECT_EQ(r.status, 1);
    // A report that is not there is a job that cannot be counted.
    r = Combined({found, "missing.jsonl"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Error : Cannot read missing.jsonl"), std::string::npos) << r.out;
}

// The names are the report's as typed, in any letter case, and no report
// is none: a usage error.
TEST_F(Combine, ReportNamesAreTakenAsTyped) {
    testfs::WriteFile(tmp.path + "/GOOD.EXE", Clean());
    std::string lower = Put("lower.jsonl", Job({"GOOD.EXE"}));
    testfs::RunResult r = Combined({lower, "--", "-dash.jsonl"});
    EXPECT_NE(r.out.find("Error : Cannot read -dash.jsonl"), std::string::npos) << r.out;
    Put("-dash.jsonl", Text(testfs::ReadFile(tmp.path + "/lower.jsonl")));
    r = Combined({lower, "--", "-dash.jsonl"});
    EXPECT_EQ(r.out, kHeader + Totals("Combined : 2 reports, all complete", 2, 0));
    EXPECT_EQ(r.status, 0);
    r = Combined({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.find("Combined"), std::string::npos) << r.out;
}

}  // namespace
