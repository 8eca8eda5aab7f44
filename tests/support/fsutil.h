// Temporary trees and runs of the built program, for the tests.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testfs {

// A fresh directory under $TMPDIR (or /tmp), or under base, removed with
// its contents when the object goes away.
struct TempDir {
    std::string path;
    TempDir();
    explicit TempDir(const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// The test binary's own directory, in the build tree, when it may be
// written; $TMPDIR (or /tmp) otherwise. For what is large or kept.
std::string BesideTests();
// The bytes free for an unprivileged writer on path's filesystem, or -1.
int64_t FreeBytes(const std::string& path);

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);

// Every entry below a root, by its name relative to the root ("/SUB/A.EXE"):
// its mode and, for a file, its contents. Links are listed, not followed.
struct Node {
    mode_t mode;
    std::vector<uint8_t> bytes;
    bool operator==(const Node& o) const { return mode == o.mode && bytes == o.bytes; }
};
using Tree = std::map<std::string, Node>;
Tree Snapshot(const std::string& root);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error, from RunWithInput only
};
// Runs argv (argv[0] a path) in directory cwd (empty: the current one) with
// standard output captured through a pipe; extra environment as NAME=VALUE.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd = "",
              const std::vector<std::string>& env = {});

// As Run, with input on standard input and standard error captured too.
RunResult RunWithInput(const std::vector<std::string>& argv, const std::string& input,
                       const std::string& cwd = "", const std::vector<std::string>& env = {});

// Starts argv (argv[0] a path) in cwd with standard output on fd and extra
// environment as NAME=VALUE; its pid, for the caller to wait for.
pid_t Start(const std::vector<std::string>& argv, const std::string& cwd, int fd,
          const std::vector<std::string>& env = {});

// An open-file-description write lock on the whole of path, as another run
// repairing the file holds it: a run that wants the file waits. The
// descriptor (not inherited by programs started since), whose close lets go.
int HoldWriteLock(const std::string& path);

// How often what occurs in text.
int Count(const std::string& text, const std::string& what);

// True when a program of this name is on PATH.
bool HaveTool(const std::string& name);
// True when running in CI (CI=true), where a missing tool is a failure.
bool InCI();

}  // namespace testfs

// In a test body: fails in CI when the tool is missing, skips elsewhere.
#define REQUIRE_TOOL(name)                                                          \
    do {                                                                            \
        if (!testfs::HaveTool(name)) {                                              \
            if (testfs::InCI()) FAIL() << (name) << " is missing (.ci/run installs it)"; \
            GTEST_SKIP() << (name) << " is not installed; .ci/run installs it";     \
        }                                                                           \
    } while (0)
