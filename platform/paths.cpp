#include "platform/internal.h"

namespace plat {

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The path below a substituted drive's root, appended to what it stands
// for; a ".." at that root is the root, as at any drive's.
static DosPath Below(const DosPath& root, const DosPath& rest) {
    DosPath p = root;
    size_t depth = 0;
    for (const std::string& part : rest.parts) {
        if (part == ".." && depth == 0) continue;
        depth = part == ".." ? depth - 1 : depth + 1;
        p.parts.push_back(part);
    }
    p.trailing = rest.parts.empty() || rest.trailing;
    return p;
}

DosPath ParsePath(const char* path) {
    DosPath p;
    const char* s = path;
    if (s[0] && s[1] == ':') {
        p.base = Base::Drive;
        p.drive = char(s[0] >= 'a' && s[0] <= 'z' ? s[0] - 'a' + 'A' : s[0]);
        s += 2;  // "C:NAME" counts from the drive's current directory, its root
    } else if (IsSeparator(s[0])) {
        p.base = Base::HostRoot;
    }
    std::string part;
    for (;; s++) {
        if (*s == 0 || IsSeparator(*s)) {
            if (!part.empty() && part != ".") p.parts.push_back(part);
            part.clear();
            if (*s == 0) break;
            p.trailing = s[1] == 0;
        } else {
            part += *s;
        }
    }
    if (p.base == Base::Drive)
        if (const DosPath* root = Substituted(p.drive)) return Below(*root, p);
    return p;
}

}  // namespace plat
