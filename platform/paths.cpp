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
void ParseInto(const char* path, DosPath* p) {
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

// The last name parsed, and what of it a name in the same directory shares.
struct OpenedName {
    char name[dos::MAXMERGE + 1];
    bool held = false;
    uint32_t substitutions = 0;
    DosPath parsed;
    size_t dir_len = 0;    // up to its last separator; 0: no such sharing
    size_t dir_parts = 0;  // the components before that
    uint32_t version = 1;  // counts whole parses: the directory part may differ
};

static OpenedName opened;

static bool IsDotOrEmpty(const char* part, size_t len) { return len == 0 || (len == 1 && part[0] == '.'); }

// What a name in the same directory may take over: none when the parse
// went through a substituted drive, or the directory part is too short to
// hold what decides the path's base.
static void NoteDirectory(OpenedName* o, const char* path, size_t len) {
    o->dir_len = 0;
    if (o->parsed.base == Base::Drive && Substituted(o->parsed.drive)) return;
    size_t dir_len = len;
    while (dir_len && !IsSeparator(path[dir_len - 1])) dir_len--;
    if (dir_len < 2) return;
    bool last_kept = !IsDotOrEmpty(path + dir_len, len - dir_len);
    o->dir_len = dir_len;
    o->dir_parts = o->parsed.parts.size() - (last_kept ? 1 : 0);
}

// A name whose directory part is the last one's: only its last component
// is parsed anew. False when it is not such a name.
static bool ParseInSameDirectory(OpenedName* o, const char* path, size_t len) {
    if (!o->dir_len || len < o->dir_len || memcmp(o->name, path, o->dir_len) != 0) return false;
    const char* last = path + o->dir_len;
    size_t n = len - o->dir_len;
    if (memchr(last, '\\', n) || memchr(last, '/', n)) return false;
    std::vector<std::string>& parts = o->parsed.parts;
    bool kept = !IsDotOrEmpty(last, n);
    if (kept && parts.size() > o->dir_parts)
        parts[o->dir_parts].assign(last, n);
    else if (kept)
        parts.emplace_back(last, n);
    parts.resize(o->dir_parts + (kept ? 1 : 0));
    o->parsed.trailing = n == 0;
    return true;
}

const DosPath& ParseOpenedName(const char* path) {
    OpenedName& o = opened;
    size_t len = strlen(path);
    bool same_substitutions = o.substitutions == SubstitutionsMade();
    if (o.held && same_substitutions && len < sizeof o.name && memcmp(o.name, path, len + 1) == 0) return o.parsed;
    if (!same_substitutions || !ParseInSameDirectory(&o, path, len)) {
        ParseInto(path, &o.parsed);
        NoteDirectory(&o, path, len);
        o.version++;
    }
    o.substitutions = SubstitutionsMade();
    o.held = len < sizeof o.name;
    if (o.held) {
        memcpy(o.name, path, len + 1);
    } else {
        o.dir_len = 0;
    }
    return o.parsed;
}

OpenedPrefix OpenedNamePrefix() {
    return OpenedPrefix{&opened.parsed, opened.version, opened.dir_len ? opened.dir_parts : 0};
}

}  // namespace plat
