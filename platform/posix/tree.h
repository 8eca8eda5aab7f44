// What the host tree's service files share among themselves: the chain of
// directories being worked in, with the DOS names of their entries.
#pragma once
#include <sys/stat.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/internal.h"
#include "platform/way.h"

namespace plat {

// The host path VIRAZAP_DRIVE_<drive> maps the drive to, or null.
const char* DriveMapping(char drive);
// Forgets which way each drive is reached.
void ForgetWays();

enum class Kind : uint8_t { File, Dir, Link, Other };

struct Entry {
    std::string host;
    char dos[13];
    Kind kind;
    bool alive;
};

// One directory of the path being worked in, with the DOS names of its
// entries. Names are given once and kept for the run; entries that appear
// later are appended, so a search in progress never meets them.
struct DirNode {
    int fd = -1;
    std::string host;  // name in the parent ("" for the base)
    bool is_root = false;
    bool listed = false;
    uint32_t serial = 0;
    std::vector<Entry> entries;
    std::unordered_map<std::string, uint32_t> by_host;
    std::unordered_map<std::string, uint32_t> by_dos;
    std::unordered_map<std::string, uint32_t> by_fold;  // lower-cased host name
    // For each alias stem (the alias numbered 1), where the search for a free
    // number starts: every lower number is taken, so a directory of many
    // similar long names costs the same per entry however large it grows.
    std::unordered_map<std::string, uint32_t> next_alias;
};

constexpr uint32_t NO_ENTRY = 0xFFFFFFFF;

// The directory that the first `count` components of path name, opened
// through the directories above it without following symbolic links below
// the path given on the command line. Null when it cannot be reached.
DirNode* ResolveDir(const DosPath& path, size_t count);
// The node with this serial if it is still held, else null.
DirNode* NodeBySerial(uint32_t serial);
// Reads the directory again: vanished entries die, new ones are appended.
void Refresh(DirNode* node);
// The entry a name denotes: its DOS name, else its host name in any case.
uint32_t Lookup(DirNode* node, const std::string& name);
// Appends a host name that this process has just created in node.
void AddEntry(DirNode* node, const std::string& host, Kind kind);
void KillEntry(DirNode* node, uint32_t index);
// Whether component `index` of path lies within the path given on the
// command line, where symbolic links are followed.
bool Trusted(const DosPath& path, size_t index);
// Fixes the trusted prefix from the first mask searched in the run.
void TrustFirstMask(const DosPath& mask);
void ForgetDirectories();

// A named entry resolved to its directory and host name: parent's fd, the
// entry and whether a link there may be followed.
struct Named {
    DirNode* dir = nullptr;
    uint32_t index = NO_ENTRY;
    bool follow = false;
};
Named ResolveName(const DosPath& name);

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

// Fills the record's found fields from a host status.
void FillFound(dos::ffblk* blk, const char* name, uint8_t attrib, const struct stat& st);
// The attributes DOS shows for a host status; 0 for what DOS never shows.
uint8_t AttributesOf(const struct stat& st);
// The next entry of a search, or -1.
int16_t NextMatch(dos::ffblk* blk);

}  // namespace plat
