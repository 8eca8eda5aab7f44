// The report's last words: a run ended by a signal still writes an
// "interrupted" record and its summary, and every find names its host file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"

namespace {

using testinfect::Strain;

std::vector<uint8_t> Infected(uint32_t entry_size = 160, uint32_t second_at = 0) {
    testpe::Layout l = testpe::SmallProgram();
    l.sections[0].SizeOfRawData = 0x1000;
    l.sections[1].PointerToRawData = 0x1400;
    std::vector<uint8_t> image = testpe::Build(l);
    testinfect::InfectOptions o;
    o.fragments = {{100}};
    o.entrySize = entry_size;
    o.secondSignatureAt = second_at;
    if (second_at) o.entryPlace = testinfect::Place::SectionSlack;
    std::string why;
    EXPECT_TRUE(testinfect::Infect(image, o, &why)) << why;
    return image;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string ReadText(const std::string& path) {
    std::vector<uint8_t> bytes = testfs::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Both strains in a file too short to repair: the first find quarantines
// it, and the second, in the file under its old name, still has the host
// file it was found in.
TEST(ReportEnd, EveryFoundRecordCarriesItsHost) {
    testfs::TempDir tmp;
    testfs::MakeDirs(tmp.path + "/T");
    testfs::WriteFile(tmp.path + "/T/BOTH.EXE", Infected(80, 40));
    testfs::RunResult r = testfs::Run({VIRAZAP_BIN, "T", "/REPAIR", "--report=r.jsonl"}, tmp.path);
    EXPECT_EQ(testfs::Count(r.out, "Found strain"), 2) << r.out;
    EXPECT_EQ(testfs::Count(r.out, "Renamed to BOTH.VXE"), 1) << r.out;
    int found = 0;
    for (const std::string& line : Lines(ReadText(tmp.path + "/r.jsonl"))) {
        if (line.find("\"event\":\"found\"") == std::string::npos) continue;
        found++;
        EXPECT_NE(line.find("\"host\":\"" + tmp.path + "/T/BOTH.EXE\""), std::string::npos) << line;
    }
    EXPECT_EQ(found, 2);
}

// A run waiting for a lock on the file it is to repair is sent a signal:
// it stops there, and its report ends with the interrupted record and a
// summary that says so, the status the signal gives.
TEST(ReportEnd, ASignalEndsTheReportWithAnInterruptedRecordAndItsSummary) {
    const struct {
        int sig;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& c : cases) {
        testfs::TempDir tmp;
        testfs::MakeDirs(tmp.path + "/T");
        testfs::WriteFile(tmp.path + "/T/A.EXE", Infected());
        testfs::WriteFile(tmp.path + "/T/B.EXE", Infected());
        int lock = testfs::HoldWriteLock(tmp.path + "/T/A.EXE");
        ASSERT_GE(lock, 0);
        std::string report = tmp.path + "/r.jsonl";
        int out = open("/dev/null", O_WRONLY);
        pid_t pid = testfs::Start({VIRAZAP_BIN, "T", "/REPAIR", "--report=" + report}, tmp.path, out);
        close(out);
        // The find is written before the repair waits for the lock.
        for (int i = 0; i < 1000 && ReadText(report).find("\"event\":\"found\"") == std::string::npos; i++) {
            struct timespec step = {0, 10000000};
            nanosleep(&step, nullptr);
        }
        kill(pid, c.sig);
        int status = 0;
        waitpid(pid, &status, 0);
        close(lock);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name << " status " << status;
        EXPECT_EQ(WTERMSIG(status), c.sig) << "the shell sees " << 128 + c.sig;
        std::vector<std::string> lines = Lines(ReadText(report));
        ASSERT_GE(lines.size(), 3u) << c.name;
        const std::string& interrupted = lines[lines.size() - 2];
        const std::string& summary = lines.back();
        EXPECT_EQ(interrupted.find(std::string("{\"event\":\"interrupted\",\"signal\":\"") + c.name + "\""), 0u)
            << interrupted;
        EXPECT_EQ(summary.find("{\"event\":\"summary\""), 0u) << summary;
        EXPECT_NE(summary.find("\"files_scanned\":1,"), std::string::npos) << "B.EXE is never scanned: " << summary;
        EXPECT_NE(summary.find("\"exit_status\":" + std::to_string(128 + c.sig) + ",\"interrupted\":true"),
                  std::string::npos)
            << summary;
        EXPECT_EQ(testfs::ReadFile(tmp.path + "/T/A.EXE"), Infected()) << "the locked file untouched";
    }
}

}  // namespace
