#include <cstring>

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

// Parses into p, whose parts keep their room: components are taken whole,
// and a name on every open costs no allocation.
static void ParseInto(const char* path, DosPath* p) {
    p->base = Base::Cwd;
    p->drive = 0;
    const char* s = path;
    if (s[0] && s[1] == ':') {
        p->base = Base::Drive;
        p->drive = char(s[0] >= 'a' && s[0] <= 'z' ? s[0] - 'a' + 'A' : s[0]);
        s += 2;  // "C:NAME" counts from the drive's current directory, its root
    } else if (IsSeparator(s[0])) {
        p->base = Base::HostRoot;
    }
    size_t used = 0;
    const char* at = s;
    for (; *at;) {
        size_t n = strcspn(at, "\\/");
        const char* end = at + n;
        if (n && !(n == 1 && at[0] == '.')) {
            if (used < p->parts.size())
                p->parts[used].assign(at, n);
            else
                p->parts.emplace_back(at, n);
            used++;
        }
        if (!*end) break;
        at = end + 1;
    }
    p->parts.resize(used);
    p->trailing = at != s && IsSeparator(at[-1]) && !*at;
    if (p->base == Base::Drive)
        if (const DosPath* root = Substituted(p->drive)) *p = Below(*root, *p);
}

DosPath ParsePath(const char* path) {
    DosPath p;
    ParseInto(path, &p);
    return p;
}

const DosPath& ParseOpenedName(const char* path) {
    static char name[dos::MAXMERGE + 1];
    static DosPath parsed;
    static uint32_t substitutions = 0;
    static bool held = false;
    size_t len = strlen(path);
    if (held && substitutions == SubstitutionsMade() && len < sizeof name && memcmp(name, path, len + 1) == 0)
        return parsed;
    ParseInto(path, &parsed);
    held = len < sizeof name;
    if (held) memcpy(name, path, len + 1);
    substitutions = SubstitutionsMade();
    return parsed;
}

}  // namespace plat
