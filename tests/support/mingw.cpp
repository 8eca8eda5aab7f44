#include "support/mingw.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "support/fsutil.h"

namespace testmingw {

std::string CompilerFor(Kind kind) {
    return kind == Kind::Exe32 || kind == Kind::Dll32 ? "i686-w64-mingw32-gcc"
                                                      : "x86_64-w64-mingw32-gcc";
}

static bool IsDll(Kind kind) { return kind == Kind::Dll32 || kind == Kind::Dll64; }

static const char* Bits(Kind kind) {
    return kind == Kind::Exe32 || kind == Kind::Dll32 ? "32" : "64";
}

// The tests/ source directory: this file lies in its support/.
static std::string TestDir() {
#ifdef VIRAZAP_TEST_DIR
    return VIRAZAP_TEST_DIR;
#else
    std::string here = __FILE__;
    here = here.substr(0, here.rfind('/'));
    return here.substr(0, here.rfind('/'));
#endif
}

static std::string CacheDir() {
    std::string dir = testfs::BesideTests() + "/mingw-cache";
    testfs::MakeDirs(dir);
    return dir;
}

std::string Build(const std::string& program, Kind kind) {
    static std::mutex lock;
    static std::map<std::string, std::string> built;
    std::lock_guard<std::mutex> hold(lock);

    const std::string out = CacheDir() + "/" + program + Bits(kind) + (IsDll(kind) ? ".dll" : ".exe");
    auto it = built.find(out);
    if (it != built.end()) return it->second;

    // Other test processes may build the same file at the same time: each
    // writes a name of its own and renames it into place, so a reader never
    // sees a half-written file.
    const std::string tmp = out + ".tmp." + std::to_string(getpid());
    std::vector<std::string> argv = {CompilerFor(kind), "-O1", "-s"};
    if (IsDll(kind)) argv.push_back("-shared");
    argv.insert(argv.end(), {"-o", tmp, TestDir() + "/programs/" + program + ".c"});
    testfs::RunResult r = testfs::Run(argv);
    std::string result;
    if (r.status == 0 && rename(tmp.c_str(), out.c_str()) == 0) {
        result = out;
    } else {
        fprintf(stderr, "%s could not build %s.c (status %d)\n", argv[0].c_str(), program.c_str(),
                r.status);
        unlink(tmp.c_str());
    }
    built[out] = result;
    return result;
}

}  // namespace testmingw
