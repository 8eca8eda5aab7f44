#include "platform/win32/tree.h"

namespace plat {

uint32_t SerialOf(const DirNode* node) { return node->serial; }

uint32_t ListAgain(DirNode* node, int16_t) {
    if (!Refresh(node)) return UNLISTED;
    return uint32_t(node->names.entries.size());
}

// A name without wildcards is looked up as any routine would (DOS name or
// long name); a reparse point there is shown only within the command-line path.
int16_t FindOne(DirNode* node, const DosPath& p, dos::ffblk* blk, int16_t attrib) {
    uint32_t index = Lookup(node, p.parts.back());
    if (index == NO_ENTRY) return -1;
    const Entry& e = node->entries[index];
    if (e.link && !Trusted(p, p.parts.size() - 1)) return -1;
    if (!Qualifies(DosAttributes(e), uint8_t(attrib))) return -1;
    FillFound(blk, node->names.entries[index].dos, e);
    return 0;
}

}  // namespace plat
