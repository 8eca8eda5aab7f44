// What the host tree's service files share among themselves: the chain of
// directories being worked in, with the DOS names of their entries.
#pragma once
#include <sys/stat.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/internal.h"
#include "platform/treesearch.h"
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
};

constexpr uint32_t NO_ENTRY = 0xFFFFFFFF;

// The directory that the first `count` components of path name, opened
// through the directories above it without following symbolic links below
// the path given on the command line. Null when it cannot be reached.
DirNode* ResolveDir(const DosPath& path, size_t count);
// The node with this serial if it is still held, else null.
DirNode* NodeBySerial(uint32_t serial);
// Reads the directory again: vanished entries die, new ones are appended.
// False when it could not be read (its entries stay as they were).
bool Refresh(DirNode* node);
// The entry a name denotes: its DOS name, else its host name in any case.
uint32_t Lookup(DirNode* node, const std::string& name);
// Appends a host name that this process has just created in node.
void AddEntry(DirNode* node, const std::string& host, Kind kind);
void KillEntry(DirNode* node, uint32_t index);
void ForgetDirectories();

// A named entry resolved to its directory and host name: parent's fd, the
// entry and whether a link there may be followed.
struct Named {
    DirNode* dir = nullptr;
    uint32_t index = NO_ENTRY;
    bool follow = false;
};
Named ResolveName(const DosPath& name);

// Fills the record's found fields from a host status.
void FillFound(dos::ffblk* blk, const char* name, uint8_t attrib, const struct stat& st);
// The attributes DOS shows for a host status; 0 for what DOS never shows.
uint8_t AttributesOf(const struct stat& st);
// Whether the subdirectory name of node (its status st) is where a file
// system with no storage behind it (proc, sysfs, ...) is mounted, seen from
// one that has storage: finds leave it out.
bool KernelView(DirNode* node, const char* name, const struct stat& st);

}  // namespace plat
