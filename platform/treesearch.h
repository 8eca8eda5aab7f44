// tree::FindFirst and tree::FindNext, the same for each host tree
// (platform/posix/, platform/win32/; treesearch.cpp): what they ask of the
// host's chain of directories is declared here, and each host's tree.h
// defines the directory node.
#pragma once
#include "platform/internal.h"
#include "platform/way.h"

namespace plat {

struct DirNode;

// The state of a search, kept in the find record's reserved bytes.
struct SearchState {
    uint32_t serial;  // the directory's node
    uint32_t next;    // next entry to look at
    uint32_t end;     // entries the directory had at findfirst
    uint8_t attrib;
    uint8_t dots;     // 0: "." is next, 1: "..", 2: the entries
    char fcb[11];
};
static_assert(sizeof(SearchState) <= WAY_STATE_SIZE, "search state fits");

DirNode* ResolveDir(const DosPath& path, size_t count);
uint32_t SerialOf(const DirNode* node);
// Reads the directory again for a search with attrib, so it sees the
// directory as it stands now; the number of entries it then holds, or
// UNLISTED when it could not be read (out of descriptors, say), which is
// not taken for an empty directory. A host may let a search for
// subdirectories that follows a search for files there take its listing,
// when nothing the run did since could have changed it.
constexpr uint32_t UNLISTED = 0xFFFFFFFF;
uint32_t ListAgain(DirNode* node, int16_t attrib);
// A name without wildcards, looked up as any routine would: 0 and the
// record filled, or -1.
int16_t FindOne(DirNode* node, const DosPath& p, dos::ffblk* blk, int16_t attrib);
// The next entry of a search, or -1.
int16_t NextMatch(dos::ffblk* blk);

}  // namespace plat

namespace tree {
#include "platform/way_functions.inc"
}
