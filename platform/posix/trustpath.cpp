/*
 * Trusting a path in the host tree is left wholly to plat::TrustMask.
 */
#include "platform/posix/tree.h"

namespace tree {

void TrustPath(const plat::DosPath& path) { plat::TrustMask(path); }

}  // namespace tree
