// Two runs at once: an open for writing holds an exclusive lock on the file
// until its close, so repairs of the same file take turns; scans take none.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "platform/posix/host.h"
#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"

namespace {

constexpr uint16_t OPEN_REPAIR = 0x8004;
constexpr uint16_t OPEN_SCAN = 0x8021;

int sleeps = 0;
int64_t slept_ns = 0;
int locks = 0;
int CountedSleep(const struct timespec* wait, struct timespec*) {
    slept_ns += int64_t(wait->tv_sec) * 1000000000 + wait->tv_nsec;
    return ++sleeps, 0;
}
int CountedFcntl(int fd, int cmd, struct flock* lock) {
    locks++;
    return host::real.fcntl(fd, cmd, lock);
}
int NoLocks(int, int, struct flock*) { return errno = EINVAL, -1; }

class Lock : public ::testing::Test {
  protected:
    testfs::TempDir tmp;
    std::string file;
    void SetUp() override {
        host::reset_for_test();
        file = tmp.path + "/SETUP.EXE";
        testfs::WriteText(file, "MZ and more");
        sleeps = locks = 0;
        slept_ns = 0;
        host::sys.nanosleep = CountedSleep;
        host::sys.fcntl = CountedFcntl;
    }
    void TearDown() override {
        host::reset_for_test();
        host::sys = host::real;
    }
};

// The second writer waits 10 s in steps (here not slept) and is refused as
// DOS refuses a sharing violation; readers pass; the close lets go.
TEST_F(Lock, AWriterWaitsForTheOtherThenFailsAsASharingViolation) {
    int16_t first = dos::open(file.c_str(), OPEN_REPAIR);
    ASSERT_NE(first, -1);
    dos::_doserrno = 0;
    EXPECT_EQ(dos::open(file.c_str(), OPEN_REPAIR), -1);
    EXPECT_EQ(dos::_doserrno, dos::DOSERR_SHARING);
    EXPECT_EQ(sleeps, 499);  // 500 tries, 20 ms apart
    EXPECT_EQ(slept_ns, 499 * int64_t(20000000)) << "about 10 s in all";

    locks = 0;
    int16_t reader = dos::open(file.c_str(), OPEN_SCAN);
    EXPECT_NE(reader, -1);
    EXPECT_EQ(locks, 0) << "a scan takes no lock";
    dos::close(reader);

    dos::close(first);
    int16_t second = dos::open(file.c_str(), OPEN_REPAIR);
    EXPECT_NE(second, -1);
    dos::close(second);
}

// Where the host cannot lock, a writer gets the file as before.
TEST_F(Lock, WithoutLocksAWriterStillOpens) {
    host::sys.fcntl = NoLocks;
    int16_t first = dos::open(file.c_str(), OPEN_REPAIR);
    int16_t second = dos::open(file.c_str(), OPEN_REPAIR);
    EXPECT_NE(first, -1);
    EXPECT_NE(second, -1);
    dos::close(first);
    dos::close(second);
}

// Tried as a user whose cron job overlaps a manual run would: four /REPAIR
// runs started together over the same 1,500 infected files. Each file ends
// exactly repaired and the cleanings add up to 1,500: no two runs repair
// one file, though several may report it found.
TEST(TwoRunsAtOnce, FourRepairRunsRepairEachFileOnce) {
    testfs::TempDir tmp;
    std::vector<uint8_t> clean = testpe::Build(testpe::SmallProgram());
    std::vector<std::vector<uint8_t>> infected;
    for (int v = 0; v < 4; v++) {
        testinfect::InfectOptions o;
        o.strain = v % 2 ? testinfect::Strain::Remix : testinfect::Strain::Cih1;
        if (v >= 2) o.fragments = {{40}};
        std::vector<uint8_t> b = clean;
        std::string why;
        ASSERT_TRUE(testinfect::Infect(b, o, &why)) << why;
        infected.push_back(b);
    }
    const int kFiles = 1500, kPerDir = 50;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; i++) {
        std::string dir = tmp.path + "/TREE/D" + std::to_string(i / kPerDir);
        if (i % kPerDir == 0) testfs::MakeDirs(dir);
        paths.push_back(dir + "/P" + std::to_string(i) + ".EXE");
        testfs::WriteFile(paths.back(), infected[size_t(i) % infected.size()]);
    }

    std::vector<testfs::RunResult> runs(4);
    std::vector<std::thread> threads;
    for (auto& r : runs)
        threads.emplace_back([&r, &tmp] { r = testfs::Run({VIRAZAP_BIN, "TREE", "/REPAIR"}, tmp.path); });
    for (auto& t : threads) t.join();

    int cleaned = 0;
    for (const auto& r : runs) {
        EXPECT_EQ(r.status, 1) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        size_t at = r.out.find(" files were cleaned.");
        ASSERT_NE(at, std::string::npos);
        size_t from = r.out.rfind('\n', at) + 1;
        cleaned += std::stoi(r.out.substr(from, at - from));
        EXPECT_EQ(testfs::Count(r.out, "Cannot open skipped"), 0);
    }
    EXPECT_EQ(cleaned, kFiles);
    int damaged = 0;
    for (const std::string& p : paths)
        if (testfs::ReadFile(p) != clean) damaged++;
    EXPECT_EQ(damaged, 0);
}

}  // namespace
