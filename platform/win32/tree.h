// What the Win32 tree's service files share among themselves: the chain of
// directories being worked in, with the DOS names of their entries.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/naming.h"
#include "platform/treesearch.h"
#include "platform/way.h"

namespace plat {

// A DOS path as the wide string the Win32 calls take (from the user's code
// page), and a volume's name as UTF-8 for the alias rule.
std::wstring Widen(const std::string& s);
std::string Narrow(const std::wstring& s);
// A name in the user's code page, as DOS paths come (Widen's inverse), or
// empty when a character of it has no place there.
std::string InCodePage(const std::wstring& s);
// a + "\" + b, with one separator.
std::wstring JoinPath(const std::wstring& a, const std::wstring& b);
// The full path (\\?\C:\... or \\?\UNC\server\share\...) one level up; a
// drive's or a share's root stays itself.
std::wstring Parent(const std::wstring& path);

// What the chain knows of an entry besides its names.
struct Entry {
    std::wstring name;  // the volume's (long) name
    uint32_t attrib;  // as the volume stores them
    bool link;        // a junction, symbolic link or mount point
    FILETIME mtime;
    uint64_t size;
};

// One directory of the path being worked in, with the DOS names of its
// entries. Names are given once and kept for the run; entries that appear
// later are appended, so a search in progress never meets them.
struct DirNode {
    std::wstring path;  // full, in the \\?\ form: no device names, no length limit
    std::wstring name;  // name in the parent ("" for the base)
    std::wstring final;  // where it is, links resolved: what a handle opened in it must show
    bool listed = false;
    bool has_dots = false;  // a drive's root lists no "." and ".."
    Entry dots[2] = {};
    bool dot_seen[2] = {};
    uint32_t serial = 0;
    Names names;  // host names in UTF-8, folded as the volume folds them
    std::vector<Entry> entries;  // by the index of the name
};

constexpr uint32_t NO_ENTRY = NO_NAME;

// The directory that the first `count` components of path name, through
// no reparse point below the path given on the command line. Null when it
// cannot be reached.
DirNode* ResolveDir(const DosPath& path, size_t count);
DirNode* NodeBySerial(uint32_t serial);
// Reads the directory again: vanished entries die, new ones are appended.
// False when it could not be read whole (its entries stay as they were).
bool Refresh(DirNode* node);
// The entry a name denotes: its DOS name, else its long name in any case.
uint32_t Lookup(DirNode* node, const std::string& name);
// Appends an entry that this process has just created in node.
void AddEntry(DirNode* node, const Entry& entry);
void KillEntry(DirNode* node, uint32_t index);
void ForgetDirectories();

// A named entry resolved to its directory: the entry, and whether a
// reparse point there may be followed.
struct Named {
    DirNode* dir = nullptr;
    uint32_t index = NO_ENTRY;
    bool follow = false;
};
Named ResolveName(const DosPath& name);
// The full path of a resolved entry.
std::wstring PathOf(const Named& n);
// Whether what the handle has opened is the entry of dir that was meant,
// reached through no link, junction or mount point below the path given.
bool OpenedAsListed(HANDLE h, const Named& n);

// The DOS attributes of an entry: read-only, hidden, system, directory, archive.
uint8_t DosAttributes(const Entry& e);
// Whether an entry with these attributes is found by a search for `wanted`:
// hidden, system and directory entries only when asked for, as on DOS.
bool Qualifies(uint8_t attrib, uint8_t wanted);
void FillFound(dos::ffblk* blk, const char* name, const Entry& e);

}  // namespace plat
