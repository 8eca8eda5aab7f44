#include "support/program.h"

#include <cstdlib>

namespace testprog {

std::string WindowsBuild() {
    const char* exe = getenv("VIRAZAP_EXE");
    return exe && *exe ? exe : "";
}

// A prefix of our own when the caller gave none, as its first start takes
// long; its wineserver is stopped before the prefix is removed.
struct OwnPrefix {
    testfs::TempDir dir;
    ~OwnPrefix() { testfs::Run({"wineserver", "-k"}, "", {"WINEPREFIX=" + dir.path}); }
};

testfs::RunResult RunUnderWine(const std::vector<std::string>& argv, const std::string& cwd,
                               const std::vector<std::string>& env) {
    std::vector<std::string> all = {"WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
    const char* given = getenv("WINEPREFIX");
    if (!given || !*given) {
        static OwnPrefix prefix;
        all.push_back("WINEPREFIX=" + prefix.dir.path);
    }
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

testfs::RunResult Windows(const std::vector<std::string>& args, const std::string& cwd,
                          bool keep_cr) {
    std::vector<std::string> argv = {WindowsBuild()};
    argv.insert(argv.end(), args.begin(), args.end());
    testfs::RunResult r = RunUnderWine(argv, cwd);
    if (keep_cr) return r;
    std::string out;
    for (char c : r.out)
        if (c != '\r') out += c;
    r.out = out;
    return r;
}

testfs::RunResult Virazap(const std::vector<std::string>& args, const std::string& cwd) {
    return WindowsBuild().empty() ? Linux(args, cwd) : Windows(args, cwd);
}

std::string ShellCommand() {
    if (WindowsBuild().empty()) return std::string("'") + VIRAZAP_BIN + "'";
    const char* prefix = getenv("WINEPREFIX");
    std::string env = "WINEDEBUG=-all ";
    if (prefix && *prefix) env += std::string("WINEPREFIX='") + prefix + "' ";
    return env + "wine '" + WindowsBuild() + "'";
}

}  // namespace testprog
