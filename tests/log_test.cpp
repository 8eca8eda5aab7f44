// The transcript of a run kept as a log (a file or a pipe): a row that
// tells of a find, a repair or an error is written out before the run goes
// on, so a run killed outright leaves a log that names every file it changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"

namespace {

std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, size_t(n));
    return text;
}

// 40 infected files repaired one after another, then a 41st that another
// run holds locked: the run waits there, so it is killed (SIGKILL) with
// exactly 40 repairs made, as soon as the 40th is on disk. Every repaired
// file has its two rows in the log, but at most the one whose rows were
// being written when the kill came.
TEST(Log, AKilledRunsLogNamesEveryFileItRepaired) {
    std::vector<uint8_t> clean = testpe::Build(testpe::SmallProgram());
    std::vector<uint8_t> infected = clean;
    testinfect::InfectOptions o;
    o.fragments = {{64}};
    std::string why;
    ASSERT_TRUE(testinfect::Infect(infected, o, &why)) << why;
    const int kRepaired = 40;
    for (const char* to : {"file", "pipe"}) {
        SCOPED_TRACE(to);
        testfs::TempDir tmp;
        testfs::MakeDirs(tmp.path + "/TREE");
        auto name = [](int i) { return std::string("P") + (i < 10 ? "0" : "") + std::to_string(i) + ".EXE"; };
        for (int i = 0; i <= kRepaired; i++) testfs::WriteFile(tmp.path + "/TREE/" + name(i), infected);
        int locked = testfs::HoldWriteLock(tmp.path + "/TREE/" + name(kRepaired));

        int ends[2] = {-1, -1};
        if (std::string(to) == "pipe") {
            ASSERT_EQ(pipe(ends), 0);
        } else {
            ends[1] = open((tmp.path + "/LOG").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ends[0] = open((tmp.path + "/LOG").c_str(), O_RDONLY);
        }
        pid_t pid = testfs::Start({VIRAZAP_BIN, "TREE", "/REPAIR"}, tmp.path, ends[1]);
        close(ends[1]);
        // The 40th repair on disk, or the run over (it cannot get past the
        // locked file for 10 s; once past it, nothing is left to repair).
        std::string last = tmp.path + "/TREE/" + name(kRepaired - 1);
        int status = 0;
        while (testfs::ReadFile(last) != clean && waitpid(pid, &status, WNOHANG) == 0) usleep(1000);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        std::string log = ReadAll(ends[0]);
        close(ends[0]);
        close(locked);

        int missing = 0;
        for (int i = 0; i < kRepaired; i++) {
            ASSERT_EQ(testfs::ReadFile(tmp.path + "/TREE/" + name(i)), clean) << name(i);
            std::string rows = "\nScanning : TREE\\" + name(i) + "\nFound strain of W95.CIH1.x !   Removed\n";
            if (log.find(rows) == std::string::npos) missing++;
        }
        EXPECT_LE(missing, 1) << log;
        EXPECT_EQ(testfs::ReadFile(tmp.path + "/TREE/" + name(kRepaired)), infected);
    }
}

}  // namespace
