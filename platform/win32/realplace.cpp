/*
 * Resolves a path to its entry, or to the base directory when it has no parts, and reports it in
 * ordinary host form.
 */
#include "platform/win32/tree.h"

namespace tree {

// The full path without its \\?\ prefix, in UTF-8.
int16_t RealPlace(const plat::DosPath& p, dos::place* where) {
    std::wstring full;
    if (p.parts.empty()) {
        plat::DirNode* d = plat::ResolveDir(p, 0);
        if (!d) return -1;
        full = d->path;
    } else {
        plat::Named n = plat::ResolveName(p);
        if (!n.dir) return -1;
        full = plat::PathOf(n);
    }
    // UNC is tested first since it also starts with \\?\; \\?\UNC\srv\s\a becomes \\srv\s\a.
    if (full.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        full = L"\\\\" + full.substr(8);
    else if (full.compare(0, 4, L"\\\\?\\") == 0)
        full = full.substr(4);
    where->host = plat::Narrow(full);
    if (!p.parts.empty()) where->name = plat::InCodePage(full.substr(full.rfind(L'\\') + 1));
    return 0;
}

}  // namespace tree
