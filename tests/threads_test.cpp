// Runs with read-ahead threads give what a run without them gives: the
// same transcript, exit status and files, byte for byte, names and modes
// included, over a generated tree with infections, repairs, quarantines and
// hard links to infected files (so a file repaired under one name comes
// again under another).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/posix/host.h"
#include "support/fsutil.h"
#include "support/gentree.h"
#include "support/infect.h"
#include "support/peimage.h"

namespace {

// Every entry below root: relative path -> mode and contents.
void Snapshot(const std::string& root, const std::string& rel, std::map<std::string, std::string>* out) {
    DIR* d = opendir((root + rel).c_str());
    ASSERT_NE(d, nullptr) << root + rel;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = rel + "/" + name;
        struct stat st;
        ASSERT_EQ(lstat((root + path).c_str(), &st), 0);
        std::string& v = (*out)[path];
        v = std::to_string(st.st_mode) + ":";
        if (S_ISDIR(st.st_mode)) {
            Snapshot(root, path, out);
        } else {
            std::vector<uint8_t> bytes = testfs::ReadFile(root + path);
            v.append(bytes.begin(), bytes.end());
        }
    }
    closedir(d);
}

struct Outcome {
    testfs::RunResult run;
    std::map<std::string, std::string> files;
};

// A run on the tree T in dir, named so, so that every run prints the same names.
Outcome RunOn(const std::string& dir, const std::vector<std::string>& args, int threads) {
    Outcome o;
    std::vector<std::string> argv = {VIRAZAP_BIN, "T"};
    argv.insert(argv.end(), args.begin(), args.end());
    o.run = testfs::Run(argv, dir, {"VIRAZAP_THREADS=" + std::to_string(threads)});
    Snapshot(dir + "/T", "", &o.files);
    return o;
}

TEST(Threads, RunsWithReadAheadEqualTheRunWithout) {
    testtree::TreeOptions t;
    t.files = 1200;
    t.infectEvery = 12;
    t.linkInfected = true;
    for (bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "/REPAIR" : "scan");
        std::vector<std::string> args;
        if (repair) args.push_back("/REPAIR");
        std::map<int, Outcome> runs;
        for (int threads : {1, 2, 8}) {
            testfs::TempDir dir;
            std::string why;
            testtree::TreeReport report;
            ASSERT_TRUE(testtree::WriteTree(dir.path + "/T", t, &report, &why)) << why;
            ASSERT_GT(report.quarantined, 0u);
            ASSERT_GT(report.infected, report.quarantined);
            runs[threads] = RunOn(dir.path, args, threads);
        }
        const Outcome& one = runs[1];
        EXPECT_EQ(one.run.status, 1);
        EXPECT_GT(testfs::Count(one.run.out, "Found strain"), 20);
        if (repair) {
            EXPECT_GT(testfs::Count(one.run.out, "Removed"), 10) << one.run.out;
            int quarantined = 0;  // renamed in silence
            for (auto& f : one.files) quarantined += testfs::Count(f.first, ".VXE");
            EXPECT_GT(quarantined, 0);
        }
        for (int threads : {2, 8}) {
            SCOPED_TRACE(threads);
            const Outcome& other = runs[threads];
            EXPECT_EQ(other.run.status, one.run.status);
            EXPECT_EQ(other.run.out, one.run.out);
            EXPECT_TRUE(other.files == one.files) << "the trees differ";
        }
    }
}

// In one process: a file read ahead under one name is written through
// another (a hard link) before the walk reaches it; the walk sees the write.
TEST(Threads, NothingReadAheadIsOlderThanTheRunsLastWrite) {
    testfs::TempDir dir;
    host::reset_for_test();
    host::set_threads_for_test(4);
    std::vector<std::string> names;
    for (char c = 'A'; c <= 'H'; c++) {
        std::string name = std::string(1, c) + ".DAT";
        testfs::WriteText(dir.path + "/" + name, "old " + name);
        names.push_back(name);
    }
    ASSERT_EQ(link((dir.path + "/A.DAT").c_str(), (dir.path + "/Z.DAT").c_str()), 0);
    dos::ffblk f;
    std::vector<std::string> seen;
    for (int16_t r = dos::findfirst((dir.path + "/*.*").c_str(), &f, 0x27); r == 0; r = dos::findnext(&f)) {
        std::string path = dir.path + "/" + f.ff_name;
        int16_t h = dos::open(path.c_str(), 0x8021);
        ASSERT_GE(h, 0) << path;
        char buf[64];
        int16_t n = dos::read(h, buf, sizeof buf);
        dos::close(h);
        ASSERT_GE(n, 0);
        seen.push_back(std::string(buf, size_t(n)));
        if (std::string(f.ff_name) == "B.DAT") {
            usleep(200000);  // time for the helpers to read Z.DAT ahead
            int16_t w = dos::open((dir.path + "/A.DAT").c_str(), 0x8004);
            ASSERT_GE(w, 0);
            ASSERT_EQ(dos::write(w, "new", 3), 3);
            dos::close(w);
        }
    }
    host::reset_for_test();
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen[0], "old A.DAT");
    EXPECT_EQ(seen[2], "old C.DAT");
    EXPECT_EQ(seen[8], "new A.DAT");
}

// In one process: what a file's first block says as a container is told of
// that file only, whether the walk or a helper read it; memory once given
// to one file is given to others after it.
TEST(Threads, EachFileReadAheadIsToldAContainerOfItsOwnBytes) {
    testfs::TempDir dir;
    host::reset_for_test();
    host::set_threads_for_test(8);
    // Past the files the walk times before it lets helpers read ahead.
    const int files = 800;
    for (int i = 0; i < files; i++) {
        char name[16];
        snprintf(name, sizeof name, "F%04d.%s", i, i % 3 == 0 ? "ZIP" : "TXT");
        testfs::WriteText(dir.path + "/" + name, i % 3 == 0 ? std::string("PK\3\4") + std::string(60, 'z')
                                                           : "plain text of " + std::string(name));
    }
    dos::ffblk f;
    int seen = 0;
    for (int16_t r = dos::findfirst((dir.path + "/*.*").c_str(), &f, 0x27); r == 0; r = dos::findnext(&f)) {
        std::string path = dir.path + "/" + f.ff_name;
        int16_t h = dos::open(path.c_str(), 0x8021);
        ASSERT_GE(h, 0) << path;
        char buf[64];
        ASSERT_GT(dos::read(h, buf, sizeof buf), 0) << path;
        dos::close(h);
        bool zip = std::string(f.ff_name).substr(6) == "ZIP";
        EXPECT_EQ(dos::_dos_container(path.c_str()), zip ? 1 : 0) << f.ff_name;
        seen++;
    }
    host::reset_for_test();
    EXPECT_EQ(seen, files);
}

}  // namespace

namespace {

// A program of `size` bytes, one section from 0x400 to its end, filler up
// to `filled` and zero after, infected in that zero tail: its entry point
// lies just past `filled`. With `to_end` the entry fragment runs to the
// file's last byte.
std::vector<uint8_t> InfectedAt(uint32_t size, uint32_t filled, bool to_end, int n) {
    testpe::Layout l;
    uint32_t raw = size - 0x400;
    l.sections = {{".text", 0x1000, raw, raw, 0x400, 0x60000020}};
    l.AddressOfEntryPoint = 0x1000;
    std::vector<uint8_t> image = testpe::Build(l);
    for (uint32_t i = 0x400; i < filled; i++) image[i] = uint8_t(0xC3 + (i * 7 + uint32_t(n)) % 50);
    testinfect::InfectOptions o;
    o.strain = n % 2 ? testinfect::Strain::Remix : testinfect::Strain::Cih1;
    o.entryPlace = testinfect::Place::SectionSlack;
    uint32_t entry = ((filled + 8 + 15) & ~15u) + 8;  // where the infector puts it: past the filler, aligned
    if (to_end) o.entrySize = size - entry;
    std::string why;
    testinfect::InfectReport report;
    EXPECT_TRUE(testinfect::Infect(image, o, &why, &report)) << why;
    EXPECT_EQ(report.entryOffset, entry);
    if (to_end) {
        EXPECT_EQ(report.entryOffset + o.entrySize, size);
    }
    return image;
}

// Read ahead, a file's first 4096 bytes answer every read only when the
// file is shorter: a default threaded run over a few thousand files (the
// walk lets helpers read ahead once it has timed them) finds every program
// whose entry point lies past the first block, past 64 KiB, or whose entry
// code runs to its last byte, programs of 4095, 4096 and 4097 bytes among
// them, as one thread does.
TEST(Threads, ProgramsInfectedPastTheFirstBlockAreFoundReadAhead) {
    struct Kind {
        const char* what;
        uint32_t size, filled;
        bool to_end;
    };
    const Kind kinds[] = {
        {"entry just past 4 KiB", 0x2400, 0x1000, false},
        {"entry past 64 KiB", 0x11400, 0x10400, false},
        {"entry code to the last byte", 0x3400, 0x3400 - 200, true},
        {"4095 bytes, entry code to the last byte", 4095, 4095 - 200, true},
        {"4096 bytes, entry code to the last byte", 4096, 4096 - 200, true},
        {"4097 bytes, entry code to the last byte", 4097, 4097 - 200, true},
    };
    const int files = 3000, per = 150, every = 25;
    std::vector<std::string> infected;
    testfs::TempDir tree;
    std::string t = tree.path + "/T";
    for (int n = 0; n < files; n++) {
        char dir[8], name[32];
        snprintf(dir, sizeof dir, "D%02d", n / per);
        if (n % per == 0) testfs::MakeDirs(t + "/" + dir);
        int k = n % every;
        std::vector<uint8_t> bytes;
        if (k < int(sizeof kinds / sizeof kinds[0])) {
            bytes = InfectedAt(kinds[k].size, kinds[k].filled, kinds[k].to_end, n);
            snprintf(name, sizeof name, "N%04d.EXE", n);
            infected.push_back(std::string("T\\") + dir + "\\" + name);
        } else if (k < 9) {  // plain files at the block's edge
            bytes.assign(size_t(4095 + k - 6), uint8_t('a' + k));
            snprintf(name, sizeof name, "N%04d.TXT", n);
        } else {
            bytes = testpe::Build(testpe::SmallProgram());
            bytes[0x400 + n % 200] = uint8_t(n);
            snprintf(name, sizeof name, "N%04d.%s", n, n % 2 ? "EXE" : "DAT");
        }
        testfs::WriteFile(t + "/" + dir + "/" + name, bytes);
    }
    ASSERT_EQ(infected.size(), size_t(files / every * 6));
    for (bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "/REPAIR" : "scan");
        std::map<int, Outcome> runs;
        for (int threads : {1, 8}) {
            testfs::TempDir dir;
            ASSERT_EQ(testfs::Run({"cp", "-a", t, dir.path + "/T"}).status, 0);
            runs[threads] = RunOn(dir.path, repair ? std::vector<std::string>{"/REPAIR"} : std::vector<std::string>{},
                                  threads);
        }
        const Outcome& one = runs[1];
        EXPECT_EQ(testfs::Count(one.run.out, "Found strain"), int(infected.size())) << one.run.out;
        for (const std::string& name : infected)
            EXPECT_EQ(testfs::Count(one.run.out, name + "\nFound strain"), 1) << name;
        if (repair) {
            EXPECT_EQ(testfs::Count(one.run.out, "Removed"), int(infected.size())) << one.run.out;
        }
        const Outcome& eight = runs[8];
        EXPECT_EQ(eight.run.status, one.run.status);
        EXPECT_EQ(testfs::Count(eight.run.out, "Found strain"), int(infected.size()));
        EXPECT_TRUE(eight.run.out == one.run.out) << eight.run.out;
        EXPECT_TRUE(eight.files == one.files) << "the trees differ";
    }
}

// A run in a shell that allows it `limit` descriptors, none of them taken
// by what the test's own runner left open. A leak check at exit needs
// descriptors of its own: in a sanitizer's build it is left out.
testfs::RunResult RunLimited(const std::string& dir, const std::vector<std::string>& args, int threads,
                             int limit) {
    std::string shell = "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n " + std::to_string(limit) +
                        " && exec \"$0\" \"$@\"";
    std::vector<std::string> argv = {"/bin/sh", "-c", shell, VIRAZAP_BIN, "T"};
    argv.insert(argv.end(), args.begin(), args.end());
    const char* asan = getenv("ASAN_OPTIONS");
    std::string no_leak_check = std::string("ASAN_OPTIONS=") + (asan && *asan ? asan + std::string(":") : "") +
                                "detect_leaks=0";
    return testfs::Run(argv, dir, {"VIRAZAP_THREADS=" + std::to_string(threads), no_leak_check});
}

// With few descriptors, helpers meet EMFILE before the walk does: they give
// back what they hold and the walk's own opens succeed, run after run.
TEST(Threads, FewDescriptorsGiveTheOneThreadResultsEveryTime) {
    testtree::TreeOptions t;
    t.files = 700;
    t.infectEvery = 10;
    t.linkInfected = true;
    for (bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "/REPAIR" : "scan");
        std::vector<std::string> args;
        if (repair) args.push_back("/REPAIR");
        Outcome one;
        for (int round = 0; round <= 8; round++) {
            SCOPED_TRACE(round);
            testfs::TempDir dir;
            std::string why;
            testtree::TreeReport report;
            ASSERT_TRUE(testtree::WriteTree(dir.path + "/T", t, &report, &why)) << why;
            Outcome o;
            o.run = RunLimited(dir.path, args, round == 0 ? 1 : 8, 32);
            Snapshot(dir.path + "/T", "", &o.files);
            if (round == 0) {
                one = o;
                ASSERT_EQ(testfs::Count(one.run.out, "Error"), 0) << one.run.out;
                ASSERT_GT(testfs::Count(one.run.out, "Found strain"), 20);
                continue;
            }
            EXPECT_EQ(o.run.status, one.run.status);
            EXPECT_EQ(o.run.out, one.run.out);
            EXPECT_TRUE(o.files == one.files) << "the trees differ";
        }
    }
}

// At every limit at which one thread completes a run, eight give its
// transcript, files and exit status: trees of about 200 directories, so the
// descriptors held for a directory entered are given back whenever the host
// has none left. The lowest limit one thread works at is found, not assumed:
// 8 for the flat tree (three standard streams, the base, the tree, one
// directory, one file), more for the deep one.
TEST(Threads, EightThreadsCompleteAtEveryLimitOneThreadDoes) {
    for (bool flat : {true, false}) {
        SCOPED_TRACE(flat ? "flat" : "three deep");
        testtree::TreeOptions t;
        t.files = 1700;
        t.perDirectory = 8;
        t.infectEvery = 10;
        t.flat = flat;
        for (bool repair : {false, true}) {
            SCOPED_TRACE(repair ? "/REPAIR" : "scan");
            std::vector<std::string> args;
            if (repair) args.push_back("/REPAIR");
            auto RunAt = [&](int threads, int limit) {
                testfs::TempDir dir;
                std::string why;
                testtree::TreeReport report;
                EXPECT_TRUE(testtree::WriteTree(dir.path + "/T", t, &report, &why)) << why;
                EXPECT_GE(report.directories, 200u);
                Outcome o;
                o.run = RunLimited(dir.path, args, threads, limit);
                Snapshot(dir.path + "/T", "", &o.files);
                return o;
            };
            auto Same = [](const Outcome& a, const Outcome& b) {
                return a.run.status == b.run.status && a.run.out == b.run.out && a.files == b.files;
            };
            Outcome unlimited = RunAt(1, 1024);
            ASSERT_EQ(testfs::Count(unlimited.run.out, "Error"), 0) << unlimited.run.out;
            ASSERT_GT(testfs::Count(unlimited.run.out, "Found strain"), 20);
            int lowest = 0;
            for (int limit = 4; limit <= 16 && !lowest; limit++)
                if (Same(RunAt(1, limit), unlimited)) lowest = limit;
            ASSERT_GT(lowest, 0) << "one thread completes at no limit up to 16";
            if (flat) {
                EXPECT_LE(lowest, 8);
            }
            for (int limit = lowest; limit <= std::max(lowest, 10); limit++) {
                SCOPED_TRACE("ulimit -n " + std::to_string(limit));
                if (limit > lowest && !Same(RunAt(1, limit), unlimited)) continue;
                Outcome eight = RunAt(8, limit);
                EXPECT_EQ(eight.run.status, unlimited.run.status);
                EXPECT_TRUE(eight.run.out == unlimited.run.out)
                    << testfs::Count(eight.run.out, "Error") << " errors:\n" << eight.run.out;
                EXPECT_TRUE(eight.files == unlimited.files) << "the trees differ";
            }
        }
    }
}

// ---- what the helpers open, watched through the host table -------------------

// Which thread is the walk's, and the descriptors helper threads opened that
// are not closed yet.
struct Watch {
    pthread_t walk;
    std::mutex m;
    std::set<int> helper_fds;
    size_t most = 0;
    std::vector<std::pair<dev_t, ino_t>> outside;  // no helper may open these
    bool opened_outside = false;
    std::string swap_name;  // swapped for swap_link when a helper first opens it
    std::string swap_link;
    std::string swap_dir;   // the directory it is in
    bool swapped = false;
    int walk_calls = 0;  // the walk's calls on descriptors a helper opened
    std::map<std::string, int> opened_by;  // name -> 1: by the walk, 2: by a helper, 3: by both
    std::string held_name;  // a helper's open of it waits until `let_go` (10 s at most)
    std::string fail_below;  // helpers' opens of names before it fail (gone since listed)
    std::condition_variable held_cv;
    bool holding = false;  // a helper waits in the open of held_name
    bool let_go = false;
};
Watch* watch = nullptr;

bool IsHelper() { return !pthread_equal(pthread_self(), watch->walk); }

int WatchedOpenat(int dirfd, const char* name, int flags, mode_t mode) {
    if (IsHelper()) {
        std::lock_guard<std::mutex> g(watch->m);
        if (!watch->swapped && name == watch->swap_name) {
            // The entry listed as a file or directory is now a link.
            std::string at = watch->swap_dir + "/" + name;
            EXPECT_EQ(rename(at.c_str(), (at + ".was").c_str()), 0);
            EXPECT_EQ(symlink(watch->swap_link.c_str(), at.c_str()), 0);
            watch->swapped = true;
        }
    }
    if (IsHelper() && name == watch->held_name) {
        std::unique_lock<std::mutex> g(watch->m);
        watch->holding = true;
        watch->held_cv.wait_for(g, std::chrono::seconds(10), [] { return watch->let_go; });
    }
    if (IsHelper() && std::string(name) < watch->fail_below) {
        errno = ENOENT;
        return -1;
    }
    int fd = host::real.openat(dirfd, name, flags, mode);
    if (fd >= 0) {
        std::lock_guard<std::mutex> g(watch->m);
        watch->opened_by[name] |= IsHelper() ? 2 : 1;
    }
    if (fd >= 0 && IsHelper()) {
        std::lock_guard<std::mutex> g(watch->m);
        struct stat st;
        if (fstat(fd, &st) == 0)
            for (auto& o : watch->outside)
                if (o.first == st.st_dev && o.second == st.st_ino) watch->opened_outside = true;
        watch->helper_fds.insert(fd);
        watch->most = std::max(watch->most, watch->helper_fds.size());
    }
    return fd;
}

void Forget(int fd) {
    std::lock_guard<std::mutex> g(watch->m);
    watch->helper_fds.erase(fd);
}

int WatchedClose(int fd) {
    if (!IsHelper()) {
        std::lock_guard<std::mutex> g(watch->m);
        watch->walk_calls += int(watch->helper_fds.count(fd));
    }
    Forget(fd);
    return host::real.close(fd);
}

ssize_t WatchedPread(int fd, void* buf, size_t count, off_t offset) {
    if (!IsHelper()) {
        std::lock_guard<std::mutex> g(watch->m);
        watch->walk_calls += int(watch->helper_fds.count(fd));
    }
    return host::real.pread(fd, buf, count, offset);
}

std::pair<dev_t, ino_t> IdOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

// Installs the watch for a test in this process, with read-ahead threads.
struct Watching {
    Watch w;
    explicit Watching(int threads) {
        w.walk = pthread_self();
        watch = &w;
        host::reset_for_test();
        host::sys.openat = WatchedOpenat;
        host::sys.close = WatchedClose;
        host::sys.pread = WatchedPread;
        host::set_threads_for_test(threads);
    }
    ~Watching() {
        host::reset_for_test();
        host::sys = host::real;
        watch = nullptr;
    }
    bool Swapped() {
        std::lock_guard<std::mutex> g(w.m);
        return w.swapped;
    }
};

// Opens and reads every file the search finds, as a scan does; before
// opening `wait_for`, waits until a helper has met the swap (bounded: the
// helpers get to it unless the walk took it back). The contents read, by name.
std::map<std::string, std::string> ReadAll(const std::string& mask, Watching* watching,
                                           const std::string& wait_for = "") {
    std::map<std::string, std::string> seen;
    std::string dir = mask.substr(0, mask.rfind('/'));
    dos::ffblk f;
    for (int16_t r = dos::findfirst(mask.c_str(), &f, 0x27); r == 0; r = dos::findnext(&f)) {
        if (f.ff_name == wait_for)
            for (int i = 0; i < 5000 && !watching->Swapped(); i++) usleep(1000);
        int16_t h = dos::open((dir + "/" + f.ff_name).c_str(), 0x8021);
        if (h < 0) {
            seen[f.ff_name] = "(not opened)";
            continue;
        }
        char buf[64];
        int16_t n = dos::read(h, buf, sizeof buf);
        dos::close(h);
        seen[f.ff_name] = n < 0 ? "(not read)" : std::string(buf, size_t(n));
    }
    return seen;
}

// A host whose last descriptors the helpers hold: once the gate is armed,
// the walk's own opens fail with EMFILE while a descriptor a helper opened
// is open. Helpers' reads of files from `from` on wait at the gate until
// the walk has met that failure, so they still hold descriptors when it
// comes; files before `from` are read at once, for the walk to get to
// where it arms the gate.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool armed = false, open = false;
    std::string from;
    std::set<int> gated;  // helpers' descriptors of files from `from` on
    int waiting = 0;      // helpers waiting at the gate
};
Gate* gate = nullptr;

int CrowdedOpenat(int dirfd, const char* name, int flags, mode_t mode) {
    bool crowded;
    {
        std::lock_guard<std::mutex> g(gate->m);
        crowded = gate->armed;
    }
    if (IsHelper()) {
        int fd = WatchedOpenat(dirfd, name, flags, mode);
        std::lock_guard<std::mutex> g(gate->m);
        if (fd >= 0 && std::string(name) >= gate->from) gate->gated.insert(fd);
        return fd;
    }
    if (crowded) {
        std::lock_guard<std::mutex> g(watch->m);
        if (!watch->helper_fds.empty()) {
            watch->walk_calls++;  // here: the walk's opens that failed
            std::lock_guard<std::mutex> h(gate->m);
            gate->open = true;
            gate->cv.notify_all();
            errno = EMFILE;
            return -1;
        }
    }
    return WatchedOpenat(dirfd, name, flags, mode);
}

ssize_t GatedPread(int fd, void* buf, size_t count, off_t offset) {
    if (IsHelper()) {
        std::unique_lock<std::mutex> g(gate->m);
        if (gate->gated.count(fd)) {
            gate->waiting++;
            gate->cv.wait_for(g, std::chrono::seconds(10), [] { return gate->open; });
            gate->waiting--;
        }
    }
    return host::real.pread(fd, buf, count, offset);
}

int GatedClose(int fd) {
    {
        std::lock_guard<std::mutex> g(gate->m);
        gate->gated.erase(fd);
    }
    return WatchedClose(fd);
}

bool AHelperWaitsAtTheGate() {
    std::lock_guard<std::mutex> g(gate->m);
    return gate->waiting > 0;
}

int CrowdedDupfd(int fd) {
    bool crowded;
    {
        std::lock_guard<std::mutex> g(gate->m);
        crowded = gate->armed;
    }
    if (crowded && !IsHelper()) {
        std::lock_guard<std::mutex> g(watch->m);
        if (!watch->helper_fds.empty()) {
            watch->walk_calls++;
            std::lock_guard<std::mutex> h(gate->m);
            gate->open = true;
            gate->cv.notify_all();
            errno = EMFILE;
            return -1;
        }
    }
    return host::real.dupfd(fd);
}

// The walk's call that failed for want of descriptors waits until the
// helpers have given back every one they hold, then succeeds: an open for
// writing, as a repair makes, and the duplicate of a directory's descriptor
// a rename makes, as a quarantine does.
void TheWalksCallWaitsForHelpersToGiveBack(bool rename) {
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/T");
    for (int i = 0; i < 60; i++) testfs::WriteText(dir.path + "/T/F" + std::to_string(10 + i) + ".DAT", "inside");
    Gate gt;
    gt.from = "F25.DAT";
    gate = &gt;
    {
        Watching watching(4);
        host::sys.openat = CrowdedOpenat;
        host::sys.dupfd = CrowdedDupfd;
        host::sys.pread = GatedPread;
        host::sys.close = GatedClose;
        dos::ffblk f;
        int files = 0;
        for (int16_t r = dos::findfirst((dir.path + "/T/*.DAT").c_str(), &f, 0x27); r == 0; r = dos::findnext(&f)) {
            std::string path = dir.path + "/T/" + f.ff_name;
            int16_t h = dos::open(path.c_str(), 0x8021);
            ASSERT_GE(h, 0) << path;
            char buf[16];
            EXPECT_EQ(dos::read(h, buf, sizeof buf), 6) << path;
            dos::close(h);
            if (++files != 10) continue;
            {
                std::lock_guard<std::mutex> g(gt.m);
                gt.armed = true;
            }
            for (int i = 0; i < 5000 && !AHelperWaitsAtTheGate(); i++) usleep(1000);
            ASSERT_TRUE(AHelperWaitsAtTheGate()) << "no helper read ahead";
            if (rename) {
                std::string quarantine = path.substr(0, path.size() - 3) + "VXE";
                EXPECT_EQ(dos::rename(path.c_str(), quarantine.c_str()), 0) << path;
                EXPECT_TRUE(testfs::Exists(quarantine));
                continue;
            }
            int16_t w = dos::open(path.c_str(), 0x8004);  // as a repair does
            EXPECT_GE(w, 0) << path;
            if (w >= 0) dos::close(w);
        }
        EXPECT_EQ(files, 60);
        std::lock_guard<std::mutex> g(watching.w.m);
        EXPECT_GT(watching.w.walk_calls, 0) << "the walk's call never met a crowded host";
    }
    gate = nullptr;
}

TEST(Threads, TheWalksOpenWaitsForHelpersToGiveBack) { TheWalksCallWaitsForHelpersToGiveBack(false); }
TEST(Threads, TheWalksRenameWaitsForHelpersToGiveBack) { TheWalksCallWaitsForHelpersToGiveBack(true); }

TEST(Threads, AHelperNeverOpensAFileSwappedForALink) {
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/T");
    testfs::WriteText(dir.path + "/SECRET.DAT", "outside");
    for (int i = 0; i < 40; i++) testfs::WriteText(dir.path + "/T/F" + std::to_string(10 + i) + ".DAT", "inside");
    Watching watching(4);
    watching.w.outside.push_back(IdOf(dir.path + "/SECRET.DAT"));
    watching.w.swap_name = "F30.DAT";
    watching.w.swap_dir = dir.path + "/T";
    watching.w.swap_link = dir.path + "/SECRET.DAT";
    std::map<std::string, std::string> seen = ReadAll(dir.path + "/T/*.*", &watching, "F30.DAT");
    EXPECT_TRUE(watching.Swapped()) << "no helper opened F30.DAT";
    EXPECT_FALSE(watching.w.opened_outside);
    EXPECT_NE(seen["F30.DAT"], "outside");
    EXPECT_EQ(seen["F31.DAT"], "inside");
}

// The files a helper asked the host to read ahead, with what it asked.
struct Hints {
    std::mutex m;
    std::set<std::pair<dev_t, ino_t>> files;
    bool all_first_blocks = true;  // every hint from the start, at least a block, WILLNEED
};
Hints* hints = nullptr;

int WatchedFadvise(int fd, off_t offset, off_t len, int advice) {
    struct stat st;
    if (fstat(fd, &st) == 0) {
        std::lock_guard<std::mutex> g(hints->m);
        hints->files.insert({st.st_dev, st.st_ino});
        hints->all_first_blocks &= offset == 0 && len >= 4096 && advice == POSIX_FADV_WILLNEED;
    }
    return host::real.fadvise(fd, offset, len, advice);
}

bool Hinted(Hints& h, std::pair<dev_t, ino_t> file) {
    std::lock_guard<std::mutex> g(h.m);
    return h.files.count(file) != 0;
}

// A subdirectory is warmed once the files before it are all posted: listed,
// and the host asked to read its first files ahead. Neither the
// subdirectory nor a file in it is opened through a link it was swapped
// for meanwhile.
TEST(Threads, WarmingASubdirectoryHintsItsFilesAndNeverFollowsALink) {
    struct Case {
        const char* swapped;  // in T
        const char* in;
    } cases[] = {{"SUB", ""}, {"IN1.DAT", "/SUB"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.swapped);
        testfs::TempDir dir;
        testfs::MakeDirs(dir.path + "/T/SUB");
        testfs::MakeDirs(dir.path + "/OUT");
        for (int i = 0; i < 3; i++) testfs::WriteText(dir.path + "/T/F" + std::to_string(i) + ".DAT", "inside");
        for (int i = 0; i < 3; i++) testfs::WriteText(dir.path + "/T/SUB/IN" + std::to_string(i) + ".DAT", "inside");
        std::pair<dev_t, ino_t> in0 = IdOf(dir.path + "/T/SUB/IN0.DAT"), in2 = IdOf(dir.path + "/T/SUB/IN2.DAT");
        Hints h;
        hints = &h;
        Watching watching(4);
        host::sys.fadvise = WatchedFadvise;
        watching.w.outside.push_back(IdOf(dir.path + "/OUT"));
        for (const char* name : {"A.DAT", "IN1.DAT"}) {
            testfs::WriteText(dir.path + "/OUT/" + name, "outside");
            watching.w.outside.push_back(IdOf(dir.path + "/OUT/" + name));
        }
        watching.w.swap_name = c.swapped;
        watching.w.swap_dir = dir.path + "/T" + c.in;
        watching.w.swap_link = dir.path + "/OUT" + (*c.in ? "/IN1.DAT" : "");
        ReadAll(dir.path + "/T/*.*", &watching, "F2.DAT");
        for (int i = 0; i < 5000 && !watching.Swapped(); i++) usleep(1000);
        EXPECT_TRUE(watching.Swapped()) << "no helper warmed SUB";
        for (int i = 0; *c.in && i < 5000 && !Hinted(h, in2); i++) usleep(1000);  // the files after it too
        host::reset_for_test();  // every helper done, and what the walk kept closed
        EXPECT_FALSE(watching.w.opened_outside);
        std::lock_guard<std::mutex> g(h.m);
        for (const auto& o : watching.w.outside) EXPECT_EQ(h.files.count(o), 0u);
        if (*c.in) {
            EXPECT_EQ(h.files.count(in0), 1u);
            EXPECT_EQ(h.files.count(in2), 1u);
        }
        EXPECT_TRUE(h.all_first_blocks);
        EXPECT_TRUE(watching.w.helper_fds.empty()) << watching.w.helper_fds.size() << " left open";
        hints = nullptr;
    }
}

// Listings of one directory, by the walk and by helpers; a helper's first
// read of it can be held until the test lets it go.
struct Listings {
    ino_t dir = 0;
    std::mutex m;
    std::condition_variable cv;
    int by_walk = 0;
    bool helper_done = false;  // a helper read it to its end
    bool hold = false, holding = false, let_go = false;
};
Listings* listings = nullptr;

ssize_t WatchedGetdents(int fd, void* buf, size_t len) {
    ssize_t got = host::real.getdents(fd, buf, len);
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_ino != listings->dir) return got;
    std::unique_lock<std::mutex> g(listings->m);
    if (!IsHelper()) {
        listings->by_walk++;
    } else if (got == 0) {
        listings->helper_done = true;
    } else if (listings->hold && !listings->holding) {
        listings->holding = true;
        listings->cv.wait_for(g, std::chrono::seconds(10), [] { return listings->let_go; });
    }
    return got;
}

template <typename F>
bool WaitUntil(F done) {
    for (int i = 0; i < 5000; i++) {
        {
            std::lock_guard<std::mutex> g(listings->m);
            if (done()) return true;
        }
        usleep(1000);
    }
    return false;
}

std::set<std::string> FilesIn(const std::string& mask) {
    std::set<std::string> names;
    dos::ffblk f;
    for (int16_t r = dos::findfirst(mask.c_str(), &f, 0x27); r == 0; r = dos::findnext(&f)) names.insert(f.ff_name);
    return names;
}

// A subdirectory is listed ahead by a helper once the files before it are
// posted, and the walk takes that listing (no call of its own) when it gets
// there, unless the run wrote since the listing began: then it lists it
// anew. Another process removes IN1.DAT before the run's write. A listing
// longer than one buffer is the walk's to make.
TEST(Threads, AListingMadeAheadServesTheWalkUntilTheRunWrites) {
    struct Case {
        const char* what;
        bool write, during;
        int more;  // files besides IN0 to IN2
    } cases[] = {{"no write", false, false, 0},
                 {"a write after it", true, false, 0},
                 {"a write while it is made", true, true, 0},
                 {"more than one buffer", false, false, 1500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testfs::TempDir dir;
        testfs::MakeDirs(dir.path + "/T/SUB");
        for (int i = 0; i < 3; i++) testfs::WriteText(dir.path + "/T/F" + std::to_string(i) + ".DAT", "x");
        for (int i = 0; i < 3; i++) testfs::WriteText(dir.path + "/T/SUB/IN" + std::to_string(i) + ".DAT", "y");
        std::set<std::string> want = {"IN0.DAT", "IN2.DAT"};
        if (!c.write) want.insert("IN1.DAT");
        for (int i = 0; i < c.more; i++) {
            std::string name = "M" + std::to_string(1000 + i) + ".DAT";
            testfs::WriteText(dir.path + "/T/SUB/" + name, "");
            want.insert(name);
        }
        Listings l;
        l.dir = IdOf(dir.path + "/T/SUB").second;
        l.hold = c.during;
        listings = &l;
        Watching watching(4);
        host::sys.getdents = WatchedGetdents;
        ReadAll(dir.path + "/T/*.*", &watching);
        ASSERT_TRUE(WaitUntil([&] { return c.during ? l.holding : l.helper_done; })) << "no helper listed SUB";
        if (!c.during) usleep(50000);  // for it to be kept
        if (c.write) {
            ASSERT_EQ(unlink((dir.path + "/T/SUB/IN1.DAT").c_str()), 0);
            ASSERT_EQ(dos::rename((dir.path + "/T/F0.DAT").c_str(), (dir.path + "/T/F9.DAT").c_str()), 0);
        }
        {
            std::lock_guard<std::mutex> g(l.m);
            l.let_go = true;
            l.cv.notify_all();
        }
        if (c.during) {
            ASSERT_TRUE(WaitUntil([&] { return l.helper_done; }));
        }
        usleep(50000);
        EXPECT_EQ(FilesIn(dir.path + "/T/SUB/*.*"), want);
        int by_walk;
        {
            std::lock_guard<std::mutex> g(l.m);
            by_walk = l.by_walk;
        }
        EXPECT_EQ(by_walk > 0, c.write || c.more) << by_walk << " listings by the walk";
        // The listing serves once: a name made since is looked for anew.
        testfs::WriteText(dir.path + "/T/SUB/NEW.DAT", "n");
        int16_t h = dos::open((dir.path + "/T/SUB/NEW.DAT").c_str(), 0x8021);
        EXPECT_GE(h, 0) << "NEW.DAT not found";
        if (h >= 0) dos::close(h);
        host::reset_for_test();
        listings = nullptr;
    }
}

// A helper's listing that the host fails (EIO) is no listing: the walk
// lists the directory itself and finds its files.
std::atomic<ino_t> failing_dir{0};
std::atomic<int> helper_failures{0};

ssize_t FailingGetdents(int fd, void* buf, size_t len) {
    struct stat st;
    if (IsHelper() && fstat(fd, &st) == 0 && st.st_ino == failing_dir) {
        helper_failures++;
        errno = EIO;
        return -1;
    }
    return host::real.getdents(fd, buf, len);
}

TEST(Threads, AListingAHelperCouldNotMakeIsTheWalksToMake) {
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/T/SUB");
    for (int i = 0; i < 3; i++) testfs::WriteText(dir.path + "/T/F" + std::to_string(i) + ".DAT", "x");
    for (int i = 0; i < 3; i++) testfs::WriteText(dir.path + "/T/SUB/IN" + std::to_string(i) + ".DAT", "y");
    failing_dir = IdOf(dir.path + "/T/SUB").second;
    helper_failures = 0;
    Watching watching(4);
    host::sys.getdents = FailingGetdents;
    ReadAll(dir.path + "/T/*.*", &watching);
    for (int i = 0; i < 5000 && helper_failures == 0; i++) usleep(1000);
    ASSERT_GT(helper_failures.load(), 0) << "no helper listed SUB";
    usleep(20000);  // for what it made of it to be kept, if anything
    EXPECT_EQ(FilesIn(dir.path + "/T/SUB/*.*"), (std::set<std::string>{"IN0.DAT", "IN1.DAT", "IN2.DAT"}));
    host::reset_for_test();
}

// Directories the walk's own thread listed, and those helpers listed to
// their end.
std::mutex walk_listed_m;
std::set<ino_t> walk_listed, helper_listed;

ssize_t CountedGetdents(int fd, void* buf, size_t len) {
    ssize_t got = host::real.getdents(fd, buf, len);
    struct stat st;
    if (fstat(fd, &st) == 0 && (!IsHelper() || got == 0)) {
        std::lock_guard<std::mutex> g(walk_listed_m);
        (IsHelper() ? helper_listed : walk_listed).insert(st.st_ino);
    }
    return got;
}

// Gives helpers time (0.2 s at most) to list a directory before the walk
// goes there, so what it finds does not hang on how busy the host is.
void AwaitHelperListing(const std::string& path) {
    ino_t ino = IdOf(path).second;
    for (int i = 0; i < 200; i++) {
        {
            std::lock_guard<std::mutex> g(walk_listed_m);
            if (helper_listed.count(ino)) break;
        }
        usleep(1000);
    }
    usleep(5000);  // for the listing to be kept
}

// Walks dir as the walker does: its files, then each subdirectory in turn,
// each once a helper has listed it or 0.2 s on.
void WalkAll(const std::string& dir, Watching* watching) {
    ReadAll(dir + "/*.*", watching);
    std::vector<std::string> subdirs;
    dos::ffblk f;
    for (int16_t r = dos::findfirst((dir + "/*.*").c_str(), &f, 0x16); r == 0; r = dos::findnext(&f))
        if ((f.ff_attrib & 0x10) && f.ff_name[0] != '.') subdirs.push_back(f.ff_name);
    for (const std::string& s : subdirs) {
        AwaitHelperListing(dir + "/" + s);
        WalkAll(dir + "/" + s, watching);
    }
}

// A directory of four small files.
void MakeLeaf(const std::string& sub) {
    testfs::MakeDirs(sub);
    for (int i = 0; i < 4; i++) testfs::WriteText(sub + "/F" + std::to_string(i) + ".DAT", "z");
}

// Every listing the walk takes from a helper gives its descriptor's room in
// the window back: listings many times the window long go on being made
// ahead, and the walk lists few of the 72 directories itself (once the
// room was gone, helpers would stop after about 19). T and the D
// directories hold no file: their subdirectories are listed ahead all the
// same.
TEST(Threads, ListingsTakenFromHelpersLeaveTheWindowWhole) {
    testfs::TempDir dir;
    std::vector<ino_t> subdirs;
    for (int a = 0; a < 8; a++)
        for (int b = 0; b < 8; b++) {
            std::string sub = dir.path + "/T/D" + std::to_string(a) + "/E" + std::to_string(b);
            MakeLeaf(sub);
            subdirs.push_back(IdOf(sub).second);
            if (b == 0) subdirs.push_back(IdOf(dir.path + "/T/D" + std::to_string(a)).second);
        }
    walk_listed.clear();
    helper_listed.clear();
    Watching watching(4);
    host::sys.getdents = CountedGetdents;
    ASSERT_LT(2 * host::read_ahead_window_for_test(), 72) << "listings: not many times the window";
    WalkAll(dir.path + "/T", &watching);
    host::reset_for_test();
    std::lock_guard<std::mutex> g(walk_listed_m);
    size_t by_walk = 0;
    for (ino_t d : subdirs) by_walk += walk_listed.count(d);
    EXPECT_LT(by_walk, 20u) << "the walk listed many directories itself";
}

// Listings made ahead that a write of the run drops give their room in the
// window back as well: a write in the first subdirectory of each of 8
// directories drops the listings of the 7 after it (56 in all, over twice
// the window), and helpers still list the subdirectories of Y, walked last.
TEST(Threads, ListingsDroppedByTheRunsWritesLeaveTheWindowWhole) {
    testfs::TempDir dir;
    for (int a = 0; a < 8; a++)
        for (int b = 0; b < 8; b++) {
            std::string sub = dir.path + "/T/D" + std::to_string(a) + "/E" + std::to_string(b);
            MakeLeaf(sub);
        }
    std::vector<ino_t> last;
    for (int b = 0; b < 8; b++) {
        std::string sub = dir.path + "/T/Y/E" + std::to_string(b);
        MakeLeaf(sub);
        last.push_back(IdOf(sub).second);
    }
    walk_listed.clear();
    helper_listed.clear();
    Watching watching(4);
    host::sys.getdents = CountedGetdents;
    ASSERT_LT(2 * host::read_ahead_window_for_test(), 56) << "dropped listings: not twice the window";
    ReadAll(dir.path + "/T/*.*", &watching);
    for (int a = 0; a < 8; a++) {
        std::string d = dir.path + "/T/D" + std::to_string(a);
        AwaitHelperListing(d);
        ReadAll(d + "/*.*", &watching);
        for (int b = 0; b < 8; b++) {
            std::string sub = d + "/E" + std::to_string(b);
            AwaitHelperListing(sub);
            ReadAll(sub + "/*.*", &watching);
            if (b == 0) {
                AwaitHelperListing(d + "/E7");  // the listings the write drops are made
                ASSERT_EQ(dos::rename((sub + "/F0.DAT").c_str(), (sub + "/G0.DAT").c_str()), 0);
            }
        }
    }
    AwaitHelperListing(dir.path + "/T/Y");
    WalkAll(dir.path + "/T/Y", &watching);
    host::reset_for_test();
    std::lock_guard<std::mutex> g(walk_listed_m);
    size_t by_walk = 0;
    for (ino_t d : last) by_walk += walk_listed.count(d);
    EXPECT_LT(by_walk, 4u) << "the walk listed Y's subdirectories itself";
}

// Also: what a helper opened and read costs the walk's thread no call, the
// close included (helpers close what the walk gives back).
TEST(Threads, HelpersNeverHoldMoreDescriptorsThanTheWindow) {
    testfs::TempDir dir;
    for (int d = 0; d < 3; d++) {
        std::string sub = dir.path + "/T/D" + std::to_string(d);
        testfs::MakeDirs(sub);
        for (int i = 0; i < 150; i++) testfs::WriteText(sub + "/F" + std::to_string(100 + i) + ".DAT", "x");
        for (int k = 0; k < 4; k++) {  // warmed: a listing and a file open at once
            testfs::MakeDirs(sub + "/S" + std::to_string(k));
            for (int i = 0; i < 10; i++) testfs::WriteText(sub + "/S" + std::to_string(k) + "/G" + std::to_string(i), "y");
        }
    }
    size_t most = 0;
    {
        Watching watching(8);
        int window = host::read_ahead_window_for_test();
        ASSERT_GT(window, 0);
        for (int round = 0; round < 3; round++)
            for (int d = 0; d < 3; d++) {
                std::map<std::string, std::string> seen =
                    ReadAll(dir.path + "/T/D" + std::to_string(d) + "/*.*", &watching);
                EXPECT_EQ(seen.size(), 150u);
            }
        {
            std::lock_guard<std::mutex> g(watching.w.m);
            EXPECT_EQ(watching.w.walk_calls, 0);
        }
        host::reset_for_test();  // the walk's kept descriptor is closed too
        std::lock_guard<std::mutex> g(watching.w.m);
        most = watching.w.most;
        EXPECT_LE(most, size_t(window));
        EXPECT_GT(most, 0u) << "no helper opened anything";
        EXPECT_TRUE(watching.w.helper_fds.empty()) << watching.w.helper_fds.size() << " left open";
    }
}

// Listings kept for the walk hold their directories' descriptors, and those
// count in the window as the files' do: the walk waits at F127, when all of
// T is posted, while helpers read the 12 files after it and list as many
// of its 16 subdirectories as the window leaves room for.
TEST(Threads, ListingsKeptCountInTheWindow) {
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/T");
    for (int i = 0; i < 40; i++) testfs::WriteText(dir.path + "/T/F" + std::to_string(100 + i) + ".DAT", "x");
    for (int k = 0; k < 16; k++) testfs::MakeDirs(dir.path + "/T/S" + std::to_string(10 + k));
    Watching watching(4);
    int window = host::read_ahead_window_for_test();
    ASSERT_LT(window, 12 + 16) << "the window holds the files after F127 and every listing: nothing to bound";
    dos::ffblk f;
    for (int16_t r = dos::findfirst((dir.path + "/T/*.*").c_str(), &f, 0x27); r == 0; r = dos::findnext(&f)) {
        std::string name = f.ff_name;
        if (name == "F127.DAT") usleep(300000);
        int16_t h = dos::open((dir.path + "/T/" + name).c_str(), 0x8021);
        if (h >= 0) dos::close(h);
    }
    host::reset_for_test();
    std::lock_guard<std::mutex> g(watching.w.m);
    EXPECT_LE(watching.w.most, size_t(window));
    EXPECT_GT(watching.w.opened_by.count("S10"), 0u) << "no helper listed a subdirectory";
    EXPECT_TRUE(watching.w.helper_fds.empty()) << watching.w.helper_fds.size() << " left open";
}

// Descriptors this process has open.
size_t OpenDescriptors() {
    size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return 0;
    while (struct dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

bool Holding(Watch& w) {
    std::lock_guard<std::mutex> g(w.m);
    return w.holding;
}

// A helper held in the open of the first file of its run: the walk passes
// that file over and opens the next ones of the run itself rather than wait
// (no file is opened by both), and goes on more than a ring's length before
// the helper lets go, so the held file's place is posted again only once it
// is free. Every file read is its own, and every descriptor is closed at
// the end, the directory's duplicates included. Runs are short near the
// walk (1, 1, 2, 4, then 8 files while it waits at the first), so F109
// begins a run of 8.
TEST(Threads, TheWalkTakesOverTheFilesAHeldHelperHasNotBegun) {
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/T");
    for (int i = 0; i < 300; i++) {
        std::string name = "F" + std::to_string(100 + i) + ".DAT";
        testfs::WriteText(dir.path + "/T/" + name, name);
    }
    std::map<std::string, std::string> seen;
    size_t before = OpenDescriptors();
    {
        Watching watching(4);
        watching.w.held_name = "F109.DAT";
        dos::ffblk f;
        int16_t r = dos::findfirst((dir.path + "/T/*.*").c_str(), &f, 0x27);
        for (int i = 0; i < 5000 && !Holding(watching.w); i++) usleep(1000);
        ASSERT_TRUE(Holding(watching.w)) << "no helper opened F109.DAT";
        for (; r == 0; r = dos::findnext(&f)) {
            std::string name = f.ff_name;
            if (name == "F109.DAT") continue;
            if (name == "F200.DAT") {
                std::lock_guard<std::mutex> g(watching.w.m);
                watching.w.let_go = true;
                watching.w.held_cv.notify_all();
            }
            int16_t h = dos::open((dir.path + "/T/" + name).c_str(), 0x8021);
            char buf[64];
            int16_t n = h < 0 ? -1 : dos::read(h, buf, sizeof buf);
            if (h >= 0) dos::close(h);
            seen[name] = n < 0 ? "(not read)" : std::string(buf, size_t(n));
        }
        host::reset_for_test();  // every helper done, the walk's kept descriptor closed too
        std::lock_guard<std::mutex> g(watching.w.m);
        EXPECT_EQ(watching.w.opened_by["F110.DAT"], 1) << "the walk did not open F110.DAT itself";
        for (const auto& o : watching.w.opened_by)
            EXPECT_NE(o.second, 3) << o.first << " opened by the walk and by a helper";
        EXPECT_TRUE(watching.w.helper_fds.empty()) << watching.w.helper_fds.size() << " left open";
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(seen.size(), 299u);
    for (const auto& f : seen) EXPECT_EQ(f.second, f.first);
}

// Helpers' opens that fail (files gone since they were listed) give their
// room in the window back: after many more of them than the window holds,
// helpers still open what comes next (the walk waits for one to, before
// F350.DAT, with files posted ahead of it).
int HelperOpensFrom(const std::string& first) {
    std::lock_guard<std::mutex> g(watch->m);
    int n = 0;
    for (const auto& o : watch->opened_by) n += o.first >= first && o.second == 2;
    return n;
}

// A directory T of count files F100.DAT, F101.DAT, ... each holding "inside".
std::string InsideFiles(const testfs::TempDir& dir, int count) {
    testfs::MakeDirs(dir.path + "/T");
    for (int i = 0; i < count; i++) testfs::WriteText(dir.path + "/T/F" + std::to_string(100 + i) + ".DAT", "inside");
    return dir.path + "/T";
}

// The walk's open and read of one file of InsideFiles.
void ExpectInside(const std::string& where, const std::string& name) {
    int16_t h = dos::open((where + "/" + name).c_str(), 0x8021);
    char buf[16];
    EXPECT_EQ(h < 0 ? -1 : dos::read(h, buf, sizeof buf), 6) << name;
    if (h >= 0) dos::close(h);
}

TEST(Threads, FailedOpensGiveTheirRoomBack) {
    testfs::TempDir dir;
    std::string where = InsideFiles(dir, 300);
    Watching watching(4);
    watching.w.fail_below = "F300.DAT";  // many times the window
    ASSERT_LT(host::read_ahead_window_for_test(), 100);
    int files = 0;
    dos::ffblk f;
    for (int16_t r = dos::findfirst((where + "/*.*").c_str(), &f, 0x27); r == 0; r = dos::findnext(&f)) {
        std::string name = f.ff_name;
        if (name == "F350.DAT")
            for (int i = 0; i < 5000 && HelperOpensFrom("F300.DAT") == 0; i++) usleep(1000);
        ExpectInside(where, name);
        files++;
    }
    host::reset_for_test();
    EXPECT_EQ(files, 300);
    EXPECT_GT(HelperOpensFrom("F300.DAT"), 0) << "no helper opened a file after the failed opens";
}

}  // namespace

// ---- helpers asleep ------------------------------------------------------------

// Whether every thread of the process but the caller is asleep (none
// spinning for work), read from the host's own account of each.
bool OthersAsleep() {
    std::string self = std::to_string(gettid());
    DIR* d = opendir("/proc/self/task");
    if (!d) return false;
    bool asleep = true;
    while (struct dirent* e = readdir(d)) {
        std::string tid = e->d_name;
        if (tid == "." || tid == ".." || tid == self) continue;
        FILE* f = fopen(("/proc/self/task/" + tid + "/stat").c_str(), "r");
        if (!f) continue;  // ended since listed
        char line[512] = {0};
        bool got = fgets(line, sizeof line, f) != nullptr;
        fclose(f);
        const char* close = got ? strrchr(line, ')') : nullptr;  // the name may hold blanks
        if (!close || close[1] != ' ' || close[2] != 'S') asleep = false;
    }
    closedir(d);
    return asleep;
}

// Helpers that found no work for long all sleep: the walk's next batch
// wakes one, and the files after it are read ahead again.
TEST(Threads, HelpersAllAsleepAreWokenForTheNextBatch) {
    testfs::TempDir dir;
    std::string where = InsideFiles(dir, 100);
    Watching watching(4);
    ASSERT_LT(host::read_ahead_window_for_test(), 50);
    int files = 0;
    bool slept = false;
    dos::ffblk f;
    for (int16_t r = dos::findfirst((where + "/*.*").c_str(), &f, 0x27); r == 0; r = dos::findnext(&f)) {
        std::string name = f.ff_name;
        if (name == "F100.DAT") {
            // Twice in a row, apart: a helper spinning for work is never seen asleep.
            for (int i = 0; i < 1000 && !slept; i++) {
                usleep(10000);
                slept = OthersAsleep() && (usleep(20000), OthersAsleep());
            }
            ASSERT_TRUE(slept) << "the helpers never went to sleep";
        }
        if (name == "F160.DAT")
            for (int i = 0; i < 5000 && HelperOpensFrom("F161.DAT") == 0; i++) usleep(1000);
        ExpectInside(where, name);
        files++;
    }
    host::reset_for_test();
    EXPECT_EQ(files, 100);
    EXPECT_GT(HelperOpensFrom("F161.DAT"), 0) << "no helper woke for the files after the sleep";
}

namespace {

// A list of files in any order, its next names made known as a list scan
// makes them: helpers open and read those of the directory at hand, each
// file read is its own, none is opened by both, a write by the run is seen,
// and every descriptor is closed at the end.
TEST(Threads, NamesOfAListAreReadAheadInTheListsOrder) {
    testfs::TempDir dir;
    testfs::MakeDirs(dir.path + "/T");
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++) {
        std::string name = "F" + std::to_string(100 + i) + ".DAT";
        testfs::WriteText(dir.path + "/T/" + name, name);
        names.push_back(dir.path + "/T/" + name);
    }
    // A fixed shuffle, a name twice in a row, and one that is not there.
    for (size_t i = 0; i + 7 < names.size(); i += 7) std::swap(names[i], names[i + 5]);
    std::reverse(names.begin() + 100, names.begin() + 200);
    names.insert(names.begin() + 50, names[50]);
    names.insert(names.begin() + 120, dir.path + "/T/NOSUCH.DAT");
    const std::string written = names[150];
    const size_t WriteAt = 140;
    std::set<std::string> after_write;  // read ahead, then let go of at the write: opened again
    for (size_t i = WriteAt; i < names.size(); i++) after_write.insert(names[i].substr(names[i].rfind('/') + 1));
    std::vector<const char*> list;
    for (const std::string& n : names) list.push_back(n.c_str());
    size_t before = OpenDescriptors();
    std::map<std::string, std::string> seen;
    {
        Watching watching(4);
        dos::hostnamesfirst(1);
        for (size_t i = 0; i < list.size(); i++) {
            if (i == WriteAt) {  // a write by the run: nothing read ahead before it stands
                int16_t w = dos::open(written.c_str(), 0x8004);
                ASSERT_GE(w, 0);
                ASSERT_EQ(dos::write(w, "new", 3), 3);
                dos::close(w);
            }
            int16_t h = dos::open(list[i], 0x8021);
            char buf[64];
            int16_t n = h < 0 ? -1 : dos::read(h, buf, sizeof buf);
            if (h >= 0) dos::close(h);
            std::string name = names[i].substr(names[i].rfind('/') + 1);
            seen[name] = n < 0 ? "(not read)" : std::string(buf, size_t(n));
            size_t next = i + 1;
            if (next < list.size()) dos::_dos_namesahead(next + 1, &list[next], std::min<size_t>(32, list.size() - next));
            for (int wait = 0; i == 0 && wait < 5000 && HelperOpensFrom("F") == 0; wait++) usleep(1000);
        }
        dos::hostnamesfirst(0);
        host::reset_for_test();
        std::lock_guard<std::mutex> g(watching.w.m);
        int by_helpers = 0;
        for (const auto& o : watching.w.opened_by) {
            if (o.second == 3) {
                EXPECT_EQ(after_write.count(o.first), 1u) << o.first << " opened by the walk and by a helper";
            }
            by_helpers += o.second == 2;
        }
        EXPECT_GT(by_helpers, 0) << "the names were not read ahead";
        EXPECT_TRUE(watching.w.helper_fds.empty()) << watching.w.helper_fds.size() << " left open";
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(seen.size(), 301u);
    EXPECT_EQ(seen["NOSUCH.DAT"], "(not read)");
    for (const auto& f : seen) {
        if (f.first == "NOSUCH.DAT") continue;
        std::string want = written.substr(written.rfind('/') + 1) == f.first ? "new" + f.first.substr(3) : f.first;
        EXPECT_EQ(f.second, want);
    }
}

}  // namespace

namespace {

// A list of every file of a generated tree, in an order no listing has, and
// /REPAIR: the run with read-ahead threads gives what the run without gives.
TEST(Threads, AListScannedWithReadAheadEqualsTheRunWithout) {
    testtree::TreeOptions t;
    t.files = 1200;
    t.infectEvery = 12;
    std::map<int, Outcome> runs;
    for (int threads : {1, 8}) {
        testfs::TempDir dir;
        std::string why;
        testtree::TreeReport report;
        ASSERT_TRUE(testtree::WriteTree(dir.path + "/T", t, &report, &why)) << why;
        std::map<std::string, std::string> files;
        Snapshot(dir.path + "/T", "", &files);
        std::vector<std::string> names;
        for (const auto& f : files)  // the value begins with the mode
            if (S_ISREG(mode_t(std::stoul(f.second)))) names.push_back("T" + f.first);
        for (size_t i = 0; i + 3 < names.size(); i += 3) std::swap(names[i], names[i + 2]);
        std::string list;
        for (const std::string& n : names) list += n + "\n";
        testfs::WriteText(dir.path + "/list", list);
        Outcome& o = runs[threads];
        o.run = testfs::Run({VIRAZAP_BIN, "--files-from=list", "/REPAIR"}, dir.path,
                            {"VIRAZAP_THREADS=" + std::to_string(threads)});
        Snapshot(dir.path + "/T", "", &o.files);
    }
    EXPECT_EQ(runs[1].run.status, 1);
    EXPECT_GT(testfs::Count(runs[1].run.out, "Found strain"), 20);
    EXPECT_EQ(runs[8].run.status, runs[1].run.status);
    EXPECT_EQ(runs[8].run.out, runs[1].run.out);
    EXPECT_TRUE(runs[8].files == runs[1].files) << "the trees differ";
}

}  // namespace
