#include "platform/treesearch.h"

#include <cstring>

namespace plat {

// A failed find: -1, with the reason in _doserrno.
static int16_t Fail(int16_t why) {
    dos::_doserrno = why;
    return -1;
}

}  // namespace plat

namespace tree {

using namespace plat;

int16_t FindFirst(const DosPath& p, dos::ffblk* blk, int16_t attrib) {
    TrustFirstMask(p);
    // A mask ending in a separator names a directory and no entry in it:
    // FOO.EXE followed by a backslash is not the file FOO.EXE.
    if (p.parts.empty() || p.trailing)
        return Fail(ResolveDir(p, p.parts.size()) ? dos::DOSERR_NOFILE : dos::DOSERR_NOPATH);
    for (size_t i = 0; i + 1 < p.parts.size(); i++)
        if (HasWildcards(p.parts[i].c_str())) return Fail(dos::DOSERR_NOPATH);
    DirNode* node = ResolveDir(p, p.parts.size() - 1);
    if (!node) return Fail(dos::DOSERR_NOPATH);
    SearchState s = {};
    s.serial = SerialOf(node);
    s.attrib = uint8_t(attrib);
    s.dots = 2;
    memcpy(SearchStateOf(blk), &s, sizeof s);  // findnext after a single name finds nothing
    const char* last = p.parts.back().c_str();
    if (!HasWildcards(last)) return FindOne(node, p, blk, attrib) == 0 ? 0 : Fail(dos::DOSERR_NOFILE);
    s.end = ListAgain(node, attrib);
    if (s.end == UNLISTED) return Fail(dos::DOSERR_NOPATH);
    s.dots = 0;
    PatternToFcb(last, s.fcb);
    memcpy(SearchStateOf(blk), &s, sizeof s);
    return NextMatch(blk);
}

int16_t FindNext(dos::ffblk* blk) { return NextMatch(blk); }

}  // namespace tree
