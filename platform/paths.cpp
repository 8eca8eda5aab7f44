#include "platform/internal.h"

namespace plat {

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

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
    return p;
}

}  // namespace plat
