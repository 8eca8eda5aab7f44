/*
 * Turns a DOS path into an absolute host path by text alone, so ".." drops the previous name
 * without looking at symbolic links. RealPlace takes the base directory, makes it absolute, then
 * adds the host names one by one through Append. While being built, a path holds the root as an
 * empty string, and "/" is put back at the end.
 */
#include <climits>

#include "platform/imagefile.h"
#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

static void Append(std::string* path, const std::string& part) {
    if (part.empty() || part == ".") return;
    // "/a/b" becomes "/a", and at the root the path stays empty.
    if (part == "..") {
        size_t slash = path->rfind('/');
        path->resize(slash == std::string::npos ? 0 : slash);
        return;
    }
    *path += "/" + part;
}

std::string AbsoluteHostPath(const std::string& given) {
    std::string path;
    if (given.empty() || given[0] != '/') {
        char cwd[PATH_MAX];
        if (host::sys.getcwd(cwd, sizeof cwd)) path = AbsoluteHostPath(cwd);
        // Otherwise the next name would give "//name".
        if (path == "/") path.clear();
    }
    size_t start = 0;
    // "a//b/" yields "a", "", "b" and ""; Append skips the empty pieces.
    while (start <= given.size()) {
        size_t end = given.find('/', start);
        if (end == std::string::npos) end = given.size();
        Append(&path, given.substr(start, end - start));
        start = end + 1;
    }
    return path.empty() ? "/" : path;
}

static std::string BaseOf(const DosPath& p) {
    if (p.base == Base::HostRoot) return "/";
    if (p.base == Base::Drive) return DriveMapping(p.drive) ? DriveMapping(p.drive) : "";
    return ".";
}

}  // namespace plat

namespace tree {

int16_t RealPlace(const plat::DosPath& p, dos::place* where) {
    std::vector<std::string> names;
    if (!plat::HostNamesOf(p, &names)) return -1;
    std::string path = plat::AbsoluteHostPath(plat::BaseOf(p));
    if (path == "/") path.clear();
    for (const std::string& name : names) plat::Append(&path, name);
    where->host = path.empty() ? "/" : path;
    if (!p.parts.empty()) where->name = names.back();
    return 0;
}

}  // namespace tree
