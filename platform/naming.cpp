#include "platform/naming.h"

#include <cstdio>
#include <cstring>

#include "platform/internal.h"

namespace plat {

// ---- the indexes -------------------------------------------------------------

// A name as an index reads it: its characters, or its characters with
// ASCII's capitals lower-cased on the way, so no lower-cased copy is made.
struct Key {
    const char* text;
    size_t length;
    bool lower;
};

static char LowerChar(char c) { return char(c + (unsigned(c - 'A') < 26u) * ('a' - 'A')); }

// Eight characters at once, ASCII's capitals lower-cased (bytes above 127
// as they are).
static uint64_t LowerWord(uint64_t x) {
    const uint64_t ones = 0x0101010101010101ull;
    uint64_t low7 = x & (0x7F * ones);
    uint64_t from_a = low7 + (0x80 - 'A') * ones;    // top bit: at least 'A'
    uint64_t past_z = low7 + (0x80 - 'Z' - 1) * ones;  // top bit: past 'Z'
    uint64_t capital = from_a & ~past_z & ~x & (0x80 * ones);
    return x | (capital >> 2);
}

// Eight bytes from text, or its last `left` bytes when fewer are left, in
// fixed-size loads (some bytes read twice): no call for a short tail.
static uint64_t WordAt(const char* text, size_t left) {
    uint64_t w = 0;
    if (left >= 8) {
        memcpy(&w, text, 8);
    } else if (left >= 4) {
        uint32_t low, high;
        memcpy(&low, text, 4);
        memcpy(&high, text + left - 4, 4);
        w = low | uint64_t(high) << 32;
    } else {
        w = uint8_t(text[0]) | uint64_t(uint8_t(text[left / 2])) << 8 | uint64_t(uint8_t(text[left - 1])) << 16;
    }
    return w;
}

// A hash of the characters as the key reads them, eight at a time.
static uint32_t HashOf(const Key& k) {
    uint64_t h = k.length * 0x9E3779B97F4A7C15ull;
    for (size_t at = 0; at < k.length; at += 8) {
        uint64_t w = WordAt(k.text + at, k.length - at);
        if (k.lower) w = LowerWord(w);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    return uint32_t(h);
}

static bool SameKey(const Key& a, const Key& b) {
    if (a.length != b.length) return false;
    if (!a.lower && !b.lower) return memcmp(a.text, b.text, a.length) == 0;
    for (size_t i = 0; i < a.length; i++) {
        char x = a.lower ? LowerChar(a.text[i]) : a.text[i];
        char y = b.lower ? LowerChar(b.text[i]) : b.text[i];
        if (x != y) return false;
    }
    return true;
}

enum class By : uint8_t { Dos, Host, Fold, Stem };

// The name of entry index that the index `by` holds.
static Key KeyOf(const Names& names, By by, uint32_t index) {
    if (by == By::Stem) {
        const char* stem = names.alias_hints[index].stem;
        return {stem, strlen(stem), false};
    }
    const EntryName& e = names.entries[index];
    if (by == By::Dos) return {e.dos, strlen(e.dos), false};
    if (by == By::Fold && index < names.folded.size() && !names.folded[index].empty())
        return {names.folded[index].data(), names.folded[index].size(), false};
    return {e.host.data(), e.host.size(), by == By::Fold};
}

static NameIndex& IndexBy(Names& names, By by) {
    return by == By::Dos    ? names.by_dos
           : by == By::Host ? names.by_host
           : by == By::Fold ? names.by_fold
                            : names.by_stem;
}

static const NameIndex& IndexBy(const Names& names, By by) {
    return IndexBy(const_cast<Names&>(names), by);
}

static void CatchUp(const Names& names, By by);

static uint32_t Find(const Names& names, By by, const Key& k, uint32_t hash) {
    const NameIndex& ix = IndexBy(names, by);
    if (ix.used == 0) return NO_NAME;
    size_t mask = ix.slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const NameSlot& s = ix.slots[at];
        if (s.index == NO_NAME) return NO_NAME;
        if (s.hash == hash && SameKey(KeyOf(names, by, s.index), k)) return s.index;
    }
}

static uint32_t Find(const Names& names, By by, const Key& k) {
    if (names.entries.empty()) return NO_NAME;  // a directory's first listing
    if (by != By::Dos) CatchUp(names, by);
    if (IndexBy(names, by).used == 0) return NO_NAME;
    return Find(names, by, k, HashOf(k));
}

static void Place(NameIndex& ix, NameSlot slot) {
    size_t mask = ix.slots.size() - 1;
    size_t at = slot.hash & mask;
    while (ix.slots[at].index != NO_NAME) at = (at + 1) & mask;
    ix.slots[at] = slot;
}

// Room for count names in all, at most half the slots taken.
static void MakeRoom(NameIndex& ix, size_t count) {
    size_t size = ix.slots.empty() ? 16 : ix.slots.size();
    while (count * 2 > size) size *= 2;
    if (size == ix.slots.size()) return;
    std::vector<NameSlot> old(size, NameSlot{NO_NAME, 0});
    old.swap(ix.slots);
    for (const NameSlot& s : old)
        if (s.index != NO_NAME) Place(ix, s);
}

// Leads the entry's name to it, unless the name leads to another already:
// whether it now does.
static bool Enter(const Names& names, NameIndex& ix, By by, uint32_t index) {
    Key k = KeyOf(names, by, index);
    uint32_t hash = HashOf(k);
    if (Find(names, by, k, hash) != NO_NAME) return false;
    if ((ix.used + 1) * 2 > ix.slots.size()) MakeRoom(ix, ix.used + 1);
    Place(ix, NameSlot{index, hash});
    ix.used++;
    return true;
}

static bool Enter(Names& names, By by, uint32_t index) { return Enter(names, IndexBy(names, by), by, index); }

// Enters the host or folded names of the entries not entered yet.
static void CatchUp(const Names& names, By by) {
    NameIndex& ix = by == By::Host ? names.by_host : names.by_fold;
    if (ix.upto == names.entries.size()) return;
    MakeRoom(ix, names.entries.size());
    for (; ix.upto < names.entries.size(); ix.upto++) Enter(names, ix, by, ix.upto);
}

// Where the entry's name leads to it, that is undone; the slots after it
// move back so that every search still meets its name before a free slot.
static void Remove(Names& names, By by, uint32_t index) {
    NameIndex& ix = IndexBy(names, by);
    if (ix.used == 0) return;
    size_t mask = ix.slots.size() - 1;
    size_t at = HashOf(KeyOf(names, by, index)) & mask;
    for (;; at = (at + 1) & mask) {
        if (ix.slots[at].index == NO_NAME) return;
        if (ix.slots[at].index == index) break;
    }
    ix.used--;
    for (size_t next = (at + 1) & mask;; next = (next + 1) & mask) {
        NameSlot s = ix.slots[next];
        if (s.index == NO_NAME) break;
        size_t home = s.hash & mask;
        // s may fill the hole unless its home lies after the hole, up to s.
        bool stays = at <= next ? (at < home && home <= next) : (at < home || home <= next);
        if (stays) continue;
        ix.slots[at] = s;
        at = next;
    }
    ix.slots[at] = NameSlot{NO_NAME, 0};
}

// ---- naming --------------------------------------------------------------------

// The hint for an alias stem, made (none given yet) when it has none.
static uint32_t& HintFor(Names& names, const char stem[13]) {
    Key k{stem, strlen(stem), false};
    uint32_t hash = HashOf(k);
    uint32_t found = Find(names, By::Stem, k, hash);
    if (found != NO_NAME) return names.alias_hints[found].next;
    NameIndex& ix = names.by_stem;
    MakeRoom(ix, ix.used + 1);
    Place(ix, NameSlot{uint32_t(names.alias_hints.size()), hash});
    ix.used++;
    names.alias_hints.push_back(AliasHint{{0}, 0});
    memcpy(names.alias_hints.back().stem, stem, 13);
    return names.alias_hints.back().next;
}

// The first alias of the entry's host name that no entry shows.
static void GiveAlias(Names& names, uint32_t index) {
    EntryName& e = names.entries[index];
    AliasStem parts;
    AliasStemOf(e.host, &parts);
    char stem[13];
    AliasNumbered(parts, 1, stem);
    uint32_t& next = HintFor(names, stem);
    for (unsigned n = next ? next : 1;; n++) {
        if (n == 1)
            memcpy(e.dos, stem, sizeof stem);
        else
            AliasNumbered(parts, n, e.dos);
        if (!Enter(names, By::Dos, index)) continue;
        next = n + 1;
        break;
    }
}

// Shows the entry's own 8.3 name, when it may be shown (n, when given, is
// what the way handed in; else the host name): whether it does.
static bool GiveOwnName(Names& names, const NewName* n, uint32_t index) {
    EntryName& e = names.entries[index];
    if (n && n->as_stored && !n->short_name.empty()) {
        snprintf(e.dos, sizeof e.dos, "%s", n->short_name.c_str());
        Enter(names, By::Dos, index);
        return true;
    }
    return ValidShortName(n && !n->short_name.empty() ? n->short_name : e.host, e.dos) &&
           Enter(names, By::Dos, index);
}

// Room for count more entries; the index the first of them will have.
static uint32_t MakeRoomFor(Names& names, size_t count) {
    size_t all = names.entries.size() + count;
    names.entries.reserve(all);
    MakeRoom(names.by_dos, all);
    return uint32_t(names.entries.size());
}

// Names the entries appended from first on in two rounds (fresh, when
// given, holds what the way handed in for each).
static void NameFrom(Names& names, uint32_t first, const NewName* fresh) {
    std::vector<uint32_t> aliased;
    aliased.reserve(names.entries.size() - first);
    for (uint32_t index = first; index < names.entries.size(); index++)
        if (!GiveOwnName(names, fresh ? &fresh[index - first] : nullptr, index)) aliased.push_back(index);
    for (uint32_t index : aliased) GiveAlias(names, index);
}

void AddNames(Names& names, std::vector<NewName> fresh) {
    uint32_t first = MakeRoomFor(names, fresh.size());
    for (NewName& n : fresh) {
        uint32_t index = uint32_t(names.entries.size());
        names.entries.push_back(EntryName{std::move(n.host), {0}, true});
        if (!n.folded.empty()) {
            names.folded.resize(names.entries.size());
            names.folded[index] = std::move(n.folded);
        }
    }
    NameFrom(names, first, fresh.data());
}

void AddHostNames(Names& names, std::vector<std::string>& hosts) {
    uint32_t first = MakeRoomFor(names, hosts.size());
    for (std::string& host : hosts) names.entries.push_back(EntryName{std::move(host), {0}, true});
    NameFrom(names, first, nullptr);
}

uint32_t FindHost(const Names& names, const char* host, size_t length) {
    return Find(names, By::Host, Key{host, length, false});
}

uint32_t FindHost(const Names& names, const std::string& host) {
    return FindHost(names, host.data(), host.size());
}

bool FoldTaken(const Names& names, const std::string& folded) {
    return Find(names, By::Fold, Key{folded.data(), folded.size(), false}) != NO_NAME;
}

// FindSpelt with the folded name as a key, so FindName need not make it.
static uint32_t FindKeys(const Names& names, const std::string& name, const std::string& host,
                         const Key& folded) {
    if (HostNamesFirst) {
        uint32_t h = FindHost(names, host);
        if (h != NO_NAME) return h;
    }
    // No DOS name is longer than 12 characters.
    if (name.size() <= 12) {
        char upper[12];
        for (size_t i = 0; i < name.size(); i++)
            upper[i] = char(name[i] - (unsigned(name[i] - 'a') < 26u) * ('a' - 'A'));
        uint32_t d = Find(names, By::Dos, Key{upper, name.size(), false});
        if (d != NO_NAME) return d;
    }
    uint32_t h = FindHost(names, host);
    if (h != NO_NAME) return h;
    uint32_t f = Find(names, By::Fold, folded);
    if (f != NO_NAME && names.entries[f].alive) return f;
    return NO_NAME;
}

uint32_t FindSpelt(const Names& names, const std::string& name, const std::string& host,
                   const std::string& folded) {
    return FindKeys(names, name, host, Key{folded.data(), folded.size(), false});
}

uint32_t FindName(const Names& names, const std::string& name) {
    return FindKeys(names, name, name, Key{name.data(), name.size(), true});
}

// Takes the entry's names out of the indexes that lead to it; a freed alias
// may be given again, so the searches for free numbers start from 1.
static void Unlist(Names& names, uint32_t index) {
    CatchUp(names, By::Host);
    CatchUp(names, By::Fold);
    Remove(names, By::Dos, index);
    Remove(names, By::Host, index);
    Remove(names, By::Fold, index);
    names.alias_hints.clear();
    names.by_stem = NameIndex{};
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
    Enter(names, By::Dos, index);
    Enter(names, By::Host, index);
    Enter(names, By::Fold, index);
}

}  // namespace plat
