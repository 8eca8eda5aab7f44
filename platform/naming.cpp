#include "platform/naming.h"

#include <cstdio>

#include "platform/internal.h"

namespace plat {

static std::string FoldedOf(const Names& names, uint32_t index) {
    if (index < names.folded.size() && !names.folded[index].empty()) return names.folded[index];
    return Lower(names.entries[index].host);
}

// The first alias of the entry's host name that no entry shows.
static void GiveAlias(Names& names, uint32_t index) {
    EntryName& e = names.entries[index];
    char stem[13];
    AliasName(e.host, 1, stem);
    uint32_t& next = names.next_alias[stem];
    for (unsigned n = next ? next : 1;; n++) {
        AliasName(e.host, n, e.dos);
        if (names.by_dos.count(e.dos)) continue;
        next = n + 1;
        break;
    }
    names.by_dos[e.dos] = index;
}

// The entry's own 8.3 name, when it may be shown.
static bool OwnName(const Names& names, const NewName& n, char dos[13]) {
    if (n.as_stored && !n.short_name.empty()) {
        snprintf(dos, 13, "%s", n.short_name.c_str());
        return true;
    }
    return ValidShortName(n.short_name.empty() ? n.host : n.short_name, dos) && !names.by_dos.count(dos);
}

void AddNames(Names& names, const std::vector<NewName>& fresh) {
    std::vector<uint32_t> aliased;
    for (const NewName& n : fresh) {
        uint32_t index = uint32_t(names.entries.size());
        names.entries.push_back(EntryName{n.host, {0}, true});
        if (!n.folded.empty()) {
            names.folded.resize(names.entries.size());
            names.folded[index] = n.folded;
        }
        EntryName& e = names.entries.back();
        names.by_host.emplace(e.host, index);
        names.by_fold.emplace(FoldedOf(names, index), index);
        if (OwnName(names, n, e.dos))
            names.by_dos.emplace(e.dos, index);
        else
            aliased.push_back(index);
    }
    for (uint32_t index : aliased) GiveAlias(names, index);
}

uint32_t FindSpelt(const Names& names, const std::string& name, const std::string& host,
                   const std::string& folded) {
    if (HostNamesFirst) {
        auto h = names.by_host.find(host);
        if (h != names.by_host.end()) return h->second;
    }
    auto d = names.by_dos.find(Upper(name));
    if (d != names.by_dos.end()) return d->second;
    auto h = names.by_host.find(host);
    if (h != names.by_host.end()) return h->second;
    auto f = names.by_fold.find(folded);
    if (f != names.by_fold.end() && names.entries[f->second].alive) return f->second;
    return NO_NAME;
}

uint32_t FindName(const Names& names, const std::string& name) {
    return FindSpelt(names, name, name, Lower(name));
}

// Takes the entry's names out of the maps that lead to it; a freed alias
// may be given again, so the searches for free numbers start from 1.
static void Unlist(Names& names, uint32_t index) {
    EntryName& e = names.entries[index];
    auto d = names.by_dos.find(e.dos);
    if (d != names.by_dos.end() && d->second == index) names.by_dos.erase(d);
    auto h = names.by_host.find(e.host);
    if (h != names.by_host.end() && h->second == index) names.by_host.erase(h);
    auto f = names.by_fold.find(FoldedOf(names, index));
    if (f != names.by_fold.end() && f->second == index) names.by_fold.erase(f);
    names.next_alias.clear();
}

void KillName(Names& names, uint32_t index) {
    EntryName& e = names.entries[index];
    if (!e.alive) return;
    e.alive = false;
    Unlist(names, index);
}

void RenameInPlace(Names& names, uint32_t index, const char* dos) {
    Unlist(names, index);
    EntryName& e = names.entries[index];
    snprintf(e.dos, sizeof e.dos, "%s", dos);
    e.host = dos;
    if (index < names.folded.size()) names.folded[index].clear();
    names.by_dos.emplace(e.dos, index);
    names.by_host.emplace(e.host, index);
    names.by_fold.emplace(FoldedOf(names, index), index);
}

}  // namespace plat
