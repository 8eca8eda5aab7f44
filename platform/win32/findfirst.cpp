#include <cstring>

#include "platform/win32/tree.h"

namespace tree {

// A name without wildcards is looked up as any routine would (DOS name or
// long name); a reparse point there is shown only within the command-line path.
static int16_t FindOne(plat::DirNode* node, const plat::DosPath& p, dos::ffblk* blk,
                       int16_t attrib) {
    uint32_t index = plat::Lookup(node, p.parts.back());
    if (index == plat::NO_ENTRY) return -1;
    const plat::Entry& e = node->entries[index];
    if (e.link && !plat::Trusted(p, p.parts.size() - 1)) return -1;
    if (!plat::Qualifies(plat::DosAttributes(e), uint8_t(attrib))) return -1;
    plat::FillFound(blk, e.dos, e);
    return 0;
}

// A failed find: -1, with the reason in _doserrno.
static int16_t Fail(int16_t why) {
    dos::_doserrno = why;
    return -1;
}

int16_t FindFirst(const plat::DosPath& p, dos::ffblk* blk, int16_t attrib) {
    plat::TrustFirstMask(p);
    // A mask ending in a separator names a directory and no entry in it.
    if (p.parts.empty() || p.trailing)
        return Fail(plat::ResolveDir(p, p.parts.size()) ? dos::DOSERR_NOFILE : dos::DOSERR_NOPATH);
    for (size_t i = 0; i + 1 < p.parts.size(); i++)
        if (plat::HasWildcards(p.parts[i].c_str())) return Fail(dos::DOSERR_NOPATH);
    plat::DirNode* node = plat::ResolveDir(p, p.parts.size() - 1);
    if (!node) return Fail(dos::DOSERR_NOPATH);
    plat::SearchState s = {};
    s.serial = node->serial;
    s.attrib = uint8_t(attrib);
    s.dots = 2;
    memcpy(plat::SearchStateOf(blk), &s, sizeof s);  // findnext after a single name finds nothing
    const char* last = p.parts.back().c_str();
    if (!plat::HasWildcards(last)) return FindOne(node, p, blk, attrib) == 0 ? 0 : Fail(dos::DOSERR_NOFILE);
    plat::Refresh(node);  // the search sees the directory as it stands now
    s.end = uint32_t(node->entries.size());
    s.dots = 0;
    plat::PatternToFcb(last, s.fcb);
    memcpy(plat::SearchStateOf(blk), &s, sizeof s);
    return plat::NextMatch(blk);
}

}  // namespace tree
