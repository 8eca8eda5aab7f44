/*
 * Continues a search from the state FindFirst stored in the block.
 */
#include "platform/win32/tree.h"

namespace tree {

int16_t FindNext(dos::ffblk* blk) { return plat::NextMatch(blk); }

}  // namespace tree
