// What the host tree's service files share among themselves: the chain of
// directories being worked in, with the DOS names of their entries.
#pragma once
#include <sys/stat.h>

#include <string>
#include <vector>

#include "pefile/layout.h"
#include "platform/internal.h"
#include "platform/naming.h"
#include "platform/treesearch.h"
#include "platform/way.h"

namespace plat {

// The host path VIRAZAP_DRIVE_<drive> maps the drive to, or null.
const char* DriveMapping(char drive);
// Names the host's time zone for what reads images (The Sleuth Kit asks
// for it at every entry).
void NameTheTimeZone();

// An exclusive lock on the whole file, for as long as its description
// lives; after a wait of 10 s at most, false when another holds it still.
// *waited (if given) says whether another held it at first. The wait says
// so on the screen, and a signal ends the run at once, even one held
// (nothing is written before the lock).
bool LockForWriting(int fd, bool* waited);
// Whether a signal has come, held or not.
bool SignalArrived();
// Whether the run ends itself at a signal (dos::_dos_breakasked).
bool BreakAsked();

enum class Kind : uint8_t { File, Dir, Link, Other };

// One directory of the path being worked in, with the DOS names of its
// entries. Names are given once and kept for the run; entries that appear
// later are appended, so a search in progress never meets them.
struct DirNode {
    int fd = -1;
    std::string host;  // name in the parent ("" for the base)
    bool is_root = false;
    bool listed = false;
    uint32_t serial = 0;
    Names names;
    std::vector<Kind> kinds;  // of each entry, by the index of its name
    // Its whole listing, as a helper read it before the walk got here, for
    // its first search; standing while the read-ahead's generation is still
    // ahead_generation (0: none).
    std::string ahead;
    uint64_t ahead_generation = 0;
    // The directory as it was when its listing was read, and whether that
    // listing may be kept past the node: only one read well after the
    // directory last changed, so that any change since moves its times.
    struct stat listed_as = {};
    bool keepable = false;
};

// A listing is read in buffers of this size.
constexpr size_t LISTING_BUFFER = 32768;
// The next entry of a host listing (getdents64 records) from *at: its name
// and d_type; "." and ".." and deleted entries are passed over. False at
// the end.
bool NextListed(const char* buf, size_t len, size_t* at, const char** name, unsigned char* type);

constexpr uint32_t NO_ENTRY = NO_NAME;

// The directory that the first `count` components of path name, opened
// through the directories above it without following symbolic links below
// the path given on the command line. Null when it cannot be reached, with
// errno saying why.
DirNode* ResolveDir(const DosPath& path, size_t count);
// The node with this serial if it is still held, else null.
DirNode* NodeBySerial(uint32_t serial);
// Reads the directory again: vanished entries die, new ones are appended.
// False when it could not be read (its entries stay as they were).
bool Refresh(DirNode* node);
// The run wrote, or starts anew: no listing made before stands for a new
// search.
void ListingsMayHaveChanged();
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
// A search has just returned the entry: a walk opens it next by the DOS
// name it was given, which leads to that entry while the listing stays as
// it is, so no lookup is needed.
void NoteFound(DirNode* node, uint32_t index);
// The host names of path's components from its base down, as the chain
// reaches them ("." for a ".." at a drive's root); false when unreachable.
bool HostNamesOf(const DosPath& path, std::vector<std::string>* names);

// Fills the record's found fields from a host status.
void FillFound(dos::ffblk* blk, const char* name, uint8_t attrib, const struct stat& st);
// The attributes DOS shows for a host status; 0 for what DOS never shows.
uint8_t AttributesOf(const struct stat& st);
// Whether the subdirectory name of node (its status st) is where a file
// system with no storage behind it (proc, sysfs, ...) is mounted, seen from
// one that has storage: finds leave it out.
bool KernelView(DirNode* node, const char* name, const struct stat& st);

}  // namespace plat

namespace plat {

// ---- what has been read of files opened for reading ------------------------

constexpr uint32_t FIRST_BLOCK = 4096;   // a file's first block: every header read of a scan
constexpr uint32_t ENTRY_REGION = PE_ENTRY_REGION;
// The length of a file opened for reading until a read has come to its end.
constexpr uint64_t UNKNOWN_LENGTH = ~uint64_t(0);

// A descriptor opened for reading, with what the host has given of its file:
// the first block, one other region (the entry region), and its end once a
// read came back short. A read-only descriptor of a regular file comes back
// short only at the end of the file.
struct FileMemory {
    int fd = -1;
    bool kept = false;  // closed by DOS, held for the next open of the same entry
    bool lent = false;  // opened by a read-ahead helper: given back to be closed by one
    uint32_t serial = 0;  // the entry it was opened from
    uint32_t index = NO_ENTRY;
    bool have_block = false;
    uint32_t block_len = 0;
    bool have_region = false;
    uint32_t region_len = 0;
    uint64_t region_at = 0;
    bool end_known = false;
    uint64_t end = 0;
    // The length the host gave when asked, kept for the next ask of the
    // same file (the container check asks at each open).
    bool length_known = false;
    uint64_t length = 0;
    // What the first block says of the file as a container, once a handle
    // has told it of these bytes; 0 until then.
    uint8_t verdict = 0;
    uint8_t block[FIRST_BLOCK];
    uint8_t region[ENTRY_REGION];
};

// The memory of an open descriptor, or null.
FileMemory* MemoryFor(int fd);
// A record for a descriptor just opened from entry (serial, index); null
// when all are taken (the descriptor then goes without).
FileMemory* NewMemory(int fd, uint32_t serial, uint32_t index);
// The kept descriptor of that entry, made open again, or null.
FileMemory* TakeKept(uint32_t serial, uint32_t index);
// DOS closed the descriptor: it is kept in place of the one kept before.
void Keep(FileMemory* m);
// Serves a read from memory when memory holds all of it: true and *got.
// A read into the block itself (a handle's first block kept here) is
// served in place.
bool Recall(const FileMemory& m, void* buf, size_t count, uint64_t offset, long* got);
// Takes in what a host read gave.
void Remember(FileMemory& m, const void* buf, size_t count, uint64_t offset, long got);
// The run is about to write or has written (a write open, a write, a
// rename, a deletion, an attribute change): nothing read before may be
// served after, so every memory and the kept descriptor are let go.
void Wrote();
// Closes every descriptor held, as a fresh run starts.
void ForgetMemory();

}  // namespace plat

namespace plat {

// ---- read-ahead --------------------------------------------------------------

// While a search for files goes through a directory's listing, a few helper
// threads open the entries that come next (no-follow, through a duplicate
// of the directory's descriptor) and read their first block and, for a PE
// file, the region at the entry point. The walk's own open of such an entry
// takes the descriptor with what was read. Everything else stays in the
// walk's thread. Called after a search has returned the entry before `next`.
void ReadAheadAfter(const DirNode* node, uint32_t next, uint32_t end, const char fcb[11]);
// The same for the files a list names next, in the list's order (entries
// of node; what is no regular file is passed over), called once for each
// name the list scans, none to post included. How many of them were dealt
// with: the rest find no room now.
size_t ReadAheadNamed(const DirNode* node, const uint32_t* indices, size_t count);
// The directory holding what path names, when it is the one the last
// resolve ended in (found with no call); else null.
DirNode* HeldDirectoryOf(const DosPath& path);
// A search for files has found no more: the subdirectories are listed
// ahead all the same (a directory that holds no file posts none on the way).
void ListAheadAfter(const DirNode* node, uint32_t end);
// The descriptor and memory read ahead for the entry, made an open record;
// null when there is none (the caller opens the file itself).
FileMemory* TakeReadAhead(uint32_t serial, uint32_t index);
// Lets go of everything read ahead (the run writes, or starts anew).
void DiscardReadAhead();
// In a helper process, a copy of the run: the read-ahead's threads did not
// come along, and whatever they held is theirs. The copy reads every file
// itself and never touches what they shared.
void ForgetReadAheadInCopy();
// The subdirectory at index of the directory with this serial, as a helper
// opened and listed it: its descriptor, now the walk's, with the listing
// in *bytes; -1 when there is none. Every listing still held belongs to the
// current generation: raising it drops them all.
int TakeListedAhead(uint32_t serial, uint32_t index, std::string* bytes);
// Raised whenever what was read ahead is let go of: a listing taken in an
// earlier one no longer stands.
uint64_t ReadAheadGeneration();
// A descriptor from TakeReadAhead that the walk is done with: a helper
// closes it, with others, so the walk makes no call for it.
void GiveBack(int fd);
// The walk's own open of name in dirfd (openat's flags): when the host has
// no descriptor or memory left and the read-ahead holds some, the
// read-ahead gives back all it holds and pauses, and the open is tried again.
int OpenWithRoom(int dirfd, const char* name, int flags);
// The same for a call that failed with err: true when helpers were running
// and gave back what they held, so the call is worth trying again (errno
// is err).
bool GaveBackForRoom(int err);
// The most descriptors the helpers hold at once.
int ReadAheadWindow();
// Threads in all, the walk's own included: VIRAZAP_THREADS, else the cores
// at most 8. 1 reads nothing ahead.
int ReadAheadThreads();
// Sets the number for the rest of the run (tests); 0: as the environment says.
void SetReadAheadThreads(int threads);

}  // namespace plat
