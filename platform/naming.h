// The entries of one directory as DOS sees them, the same for every way of
// reaching files. A way hands in each entry's host name (and the volume's
// own 8.3 name, where it keeps one); the naming gives each entry its DOS
// name once for the run and finds an entry by its DOS name, its host name
// or its long name in any letter case. What else a way knows of an entry it
// keeps in a vector of its own, under the same index.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct EntryName {
    std::string host;  // the volume's name for the entry (UTF-8)
    char dos[13];      // the name DOS shows
    bool alive;        // false once the entry has gone; its index stays
};

// Entries found by one of their names: open addressing over the entries'
// indices, each name read from its entry, so no name is held twice. A name
// leads to one entry at most: the first one given it.
struct NameSlot {
    uint32_t index;  // NO_NAME: free
    uint32_t hash;
};
struct NameIndex {
    std::vector<NameSlot> slots;  // a power of two of them, at most half taken
    uint32_t used = 0;
    uint32_t upto = 0;  // entries entered so far, in order (the host and folded names)
};

struct AliasHint {
    char stem[13];
    uint32_t next;  // 0: none given yet
};

struct Names {
    std::vector<EntryName> entries;
    // NewName::folded of each entry, kept only by a way that gives it.
    std::vector<std::string> folded;
    NameIndex by_dos;
    // Entered in the entries' order when a search first needs them, or
    // before an entry is changed: most listings are only ever searched by
    // DOS name. Entered late, each holds what it would have held if filled
    // as the entries came.
    mutable NameIndex by_host;
    mutable NameIndex by_fold;  // the first entry of each folded name
    // For each alias stem (the alias numbered 1), where the search for a free
    // number starts: every lower number is taken, so a directory of many
    // similar long names costs the same per entry however large it grows.
    std::vector<AliasHint> alias_hints;
    NameIndex by_stem;  // leads each stem to its hint
};

constexpr uint32_t NO_NAME = 0xFFFFFFFF;

// An entry as a way hands it in.
struct NewName {
    std::string host;
    // The volume's own 8.3 name, or the form of the host name that may stand
    // as one (an ISO 9660 name without its version); empty: the host name.
    // Shown when it is a valid 8.3 name that no entry shows yet, else the
    // entry gets an alias.
    std::string short_name;
    // short_name is what the volume's directory entry holds (FAT): shown as
    // it stands, even where an earlier entry shows the same.
    bool as_stored = false;
    // The host name folded as the volume folds names, where that is other
    // than ASCII's lower case (Win32); empty: ASCII's lower case.
    std::string folded;
};

// Appends the entries in the order given and names them in two rounds, so
// an entry whose own name is valid keeps it even when an alias given to an
// earlier entry of the batch would have taken it.
void AddNames(Names& names, std::vector<NewName> fresh);
// The same for entries a way knows by their host names alone (each as
// NewName::host, the rest empty); the names are moved from.
void AddHostNames(Names& names, std::vector<std::string>& hosts);
// The entry a name denotes: its DOS name, else its host name as it stands
// (first, while HostNamesFirst), else its long name in any letter case;
// NO_NAME when none does. FindSpelt
// takes the name also as the volume spells names (host) and folds them
// (folded), for a way whose NewName::folded is its own.
uint32_t FindName(const Names& names, const std::string& name);
uint32_t FindSpelt(const Names& names, const std::string& name, const std::string& host,
                   const std::string& folded);
// The entry whose host name is host as it stands, live or gone; NO_NAME
// when none is.
uint32_t FindHost(const Names& names, const char* host, size_t length);
uint32_t FindHost(const Names& names, const std::string& host);
// Whether an entry is found by its folded name (as NewName::folded).
bool FoldTaken(const Names& names, const std::string& folded);
// The entry has gone: its names are free for entries that come later.
void KillName(Names& names, uint32_t index);
// The entry was renamed in place to an 8.3 name that no entry shows.
void RenameInPlace(Names& names, uint32_t index, const char* dos);

}  // namespace plat
