// Runs with read-ahead threads give what a run without them gives: the
// same transcript, exit status and files, byte for byte, names and modes
// included, over a generated tree with infections, repairs, quarantines and
// hard links to infected files (so a file repaired under one name comes
// again under another).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/posix/host.h"
#include "support/fsutil.h"
#include "support/gentree.h"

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

}  // namespace
