// What the platform's service files share among themselves.
#pragma once
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos.h"

namespace plat {

// ---- DOS names -------------------------------------------------------------

// Whether host, upper-cased, is a valid 8.3 name; if so it is written to out.
bool ValidShortName(const std::string& host, char out[13]);
// The n-th Windows 95 style alias of a long host name ("PROGRA~1").
void AliasName(const std::string& host, unsigned n, char out[13]);
// A pattern's last component in the 11-character form DOS matches against.
void PatternToFcb(const char* pattern, char fcb[11]);
// Whether an 8.3 name (or "." / "..") matches an 11-character pattern.
bool FcbMatch(const char fcb[11], const char* name);
bool HasWildcards(const char* s);
std::string Upper(const std::string& s);
std::string Lower(const std::string& s);

// ---- paths -----------------------------------------------------------------

enum class Base : uint8_t { Cwd, HostRoot, Drive };

struct DosPath {
    Base base = Base::Cwd;
    char drive = 0;                  // 'A'..'Z' when base is Drive
    std::vector<std::string> parts;  // components as given, empty ones dropped
};

// Splits a DOS path: an optional "X:", then components separated by "\" or "/".
DosPath ParsePath(const char* path);

// ---- directories -----------------------------------------------------------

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
// Makes mask the trusted prefix, whatever was trusted before.
void TrustMask(const DosPath& mask);
void ForgetDirectories();

// A named entry resolved to its directory and host name: parent's fd, the
// entry and whether a link there may be followed.
struct Named {
    DirNode* dir = nullptr;
    uint32_t index = NO_ENTRY;
    bool follow = false;
};
Named ResolveName(const char* name);

// ---- searches --------------------------------------------------------------

// The state of a search, kept in the find record's reserved bytes.
struct SearchState {
    uint32_t serial;  // the directory's node
    uint32_t next;    // next entry to look at
    uint32_t end;     // entries the directory had at findfirst
    uint8_t attrib;
    uint8_t dots;     // 0: "." is next, 1: "..", 2: the entries
    char fcb[11];
};
static_assert(sizeof(SearchState) <= sizeof(dos::ffblk::ff_reserved), "search state fits");

// Fills the record's found fields from a host status.
void FillFound(dos::ffblk* blk, const char* name, uint8_t attrib, const struct stat& st);
// The attributes DOS shows for a host status; 0 for what DOS never shows.
uint8_t AttributesOf(const struct stat& st);
// The next entry of a search, or -1.
int16_t NextMatch(dos::ffblk* blk);

// ---- handles ---------------------------------------------------------------

constexpr int HANDLE_BUFFER = 4096;

struct Handle {
    int fd = -1;
    bool writable = false;
    uint32_t pos = 0;
    uint64_t size = 0;  // the length at open, grown by writes: spares reads past the end
    bool cached = false;
    uint32_t cache_start = 0;
    uint32_t cache_len = 0;
    uint8_t cache[HANDLE_BUFFER];
};

constexpr int FIRST_HANDLE = 5;  // 0 to 4 are DOS's standard devices
Handle* HandleFor(int16_t handle);
int16_t NewHandle(int fd, bool writable, uint64_t size);
void FreeHandle(int16_t handle);
void CloseAllHandles();

// Host read and write loops: retry on EINTR, stop at the end of the file.
long ReadFully(int fd, void* buf, size_t count, uint64_t offset);
long WriteFully(int fd, const void* buf, size_t count, uint64_t offset);

// ---- screen and signals ----------------------------------------------------

// Called on entry to every routine: keeps the screen within a tenth of a
// second of the model and delivers a signal that is no longer held.
void Tick();
void ScreenPut(const char* text, size_t len);
void ScreenGoto(int x, int y);
int ScreenX();
int ScreenY();
void ScreenCursor(bool visible);
// Brings the terminal (or transcript) up to date as at exit.
void ScreenFinish();
void InstallSignalHandlers();
// Whether the terminal's cursor is hidden, for a signal handler to undo.
extern volatile sig_atomic_t CursorHidden;
bool SignalPending();
[[noreturn]] void DieOfPendingSignal();

}  // namespace plat
