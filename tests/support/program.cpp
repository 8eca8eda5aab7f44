#include "support/program.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace testprog {

std::string WindowsBuild() {
    const char* exe = getenv("VIRAZAP_EXE");
    return exe && *exe ? exe : "";
}

// A prefix of our own when the caller gave none, made once, before its first
// program, as its first start takes long. It takes over a gigabyte, so it is
// made in the build tree rather than in a temporary directory that may be
// small. A wineserver is found by its prefix's device and inode: one still
// ending for a removed prefix whose inode the new directory took would be
// taken for ours (and its programs fail to load kernel32.dll). So any such
// server is stopped, and waited for, before the prefix is made, and ours
// before the prefix is removed.
static void StopServer(const std::string& prefix) {
    testfs::Run({"wineserver", "-k"}, "", {"WINEPREFIX=" + prefix});
    testfs::Run({"wineserver", "-w"}, "", {"WINEPREFIX=" + prefix});
}
static const char* const kQuietWine[] = {"WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
                                         "LC_ALL=C.UTF-8"};

// Makes a prefix in an empty directory; true when it holds the kernel32 a
// 32-bit program loads (syswow64 beside a 64-bit Wine, else system32).
static bool MakePrefix(const std::string& prefix) {
    std::vector<std::string> env(std::begin(kQuietWine), std::end(kQuietWine));
    env.push_back("WINEPREFIX=" + prefix);
    testfs::Run({"wine", "wineboot", "--init"}, "", env);
    const std::string windows = prefix + "/drive_c/windows/";
    return testfs::Exists(windows + "syswow64/kernel32.dll") ||
           testfs::Exists(windows + "system32/kernel32.dll");
}

// A prefix that came out without kernel32 is emptied but its directory
// kept, so that the next one, made while it is held, has an inode of its
// own; three tries, each said with the room the filesystem had left.
struct OwnPrefix {
    std::vector<std::unique_ptr<testfs::TempDir>> dirs;
    std::string path;
    OwnPrefix() {
        for (int tries = 0; tries < 3; tries++) {
            dirs.emplace_back(new testfs::TempDir(testfs::BesideTests()));
            path = dirs.back()->path;
            StopServer(path);
            if (MakePrefix(path)) return;
            fprintf(stderr, "Wine made no kernel32 in the prefix %s (%lld MiB free there)\n", path.c_str(),
                    static_cast<long long>(testfs::FreeBytes(path) >> 20));
            StopServer(path);
            testfs::Run({"find", path, "-mindepth", "1", "-delete"});
        }
    }
    ~OwnPrefix() {
        for (const auto& dir : dirs) StopServer(dir->path);
    }
};

// Quiet Wine, in the caller's prefix or one of our own. Wine turns the
// host's argument and file name bytes into UTF-16 by the locale's charset:
// UTF-8 always, so a run does not depend on the locale the tests run in.
static std::vector<std::string> WineEnvironment() {
    std::vector<std::string> all(std::begin(kQuietWine), std::end(kQuietWine));
    const char* given = getenv("WINEPREFIX");
    if (!given || !*given) {
        static OwnPrefix prefix;
        all.push_back("WINEPREFIX=" + prefix.path);
    }
    return all;
}

testfs::RunResult RunUnderWine(const std::vector<std::string>& argv, const std::string& cwd,
                               const std::vector<std::string>& env) {
    std::vector<std::string> all = WineEnvironment();
    all.insert(all.end(), env.begin(), env.end());
    std::vector<std::string> command = {"wine"};
    command.insert(command.end(), argv.begin(), argv.end());
    return testfs::Run(command, cwd, all);
}

testfs::RunResult Linux(const std::vector<std::string>& args, const std::string& cwd,
                        const std::vector<std::string>& env) {
    std::vector<std::string> argv = {VIRAZAP_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return testfs::Run(argv, cwd, env);
}

static std::string WithoutCr(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

testfs::RunResult Windows(const std::vector<std::string>& args, const std::string& cwd,
                          bool keep_cr) {
    std::vector<std::string> argv = {WindowsBuild()};
    argv.insert(argv.end(), args.begin(), args.end());
    testfs::RunResult r = RunUnderWine(argv, cwd);
    if (!keep_cr) r.out = WithoutCr(r.out);
    return r;
}

testfs::RunResult Virazap(const std::vector<std::string>& args, const std::string& cwd) {
    return WindowsBuild().empty() ? Linux(args, cwd) : Windows(args, cwd);
}

testfs::RunResult VirazapWithInput(const std::vector<std::string>& args, const std::string& input,
                                   const std::string& cwd) {
    std::vector<std::string> argv = {WindowsBuild().empty() ? VIRAZAP_BIN : WindowsBuild()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (WindowsBuild().empty()) return testfs::RunWithInput(argv, input, cwd);
    argv.insert(argv.begin(), "wine");
    testfs::RunResult r = testfs::RunWithInput(argv, input, cwd, WineEnvironment());
    r.out = WithoutCr(r.out);
    // Wine's own lines (a prefix made or updated) are not the program's.
    std::string err;
    for (size_t at = 0, end; at < r.err.size(); at = end + 1) {
        end = r.err.find('\n', at);
        if (end == std::string::npos) end = r.err.size();
        if (r.err.compare(at, 6, "wine: ") != 0) err += r.err.substr(at, end + 1 - at);
    }
    r.err = WithoutCr(err);
    return r;
}

std::string ShellCommand() {
    if (WindowsBuild().empty()) return std::string("'") + VIRAZAP_BIN + "'";
    const char* prefix = getenv("WINEPREFIX");
    std::string env = "WINEDEBUG=-all LC_ALL=C.UTF-8 ";
    if (prefix && *prefix) env += std::string("WINEPREFIX='") + prefix + "' ";
    return env + "wine '" + WindowsBuild() + "'";
}

}  // namespace testprog
