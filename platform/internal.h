// What the platform's service files share among themselves.
#pragma once
#include <signal.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace plat {

// ---- DOS names -------------------------------------------------------------

// Whether host, upper-cased, is a valid 8.3 name; if so it is written to out.
bool ValidShortName(const std::string& host, char out[13]);
// The n-th Windows 95 style alias of a long host name ("PROGRA~1").
void AliasName(const std::string& host, unsigned n, char out[13]);
// What every alias of a host name keeps of it, so that its aliases are
// made without reading the name again: AliasNumbered(AliasStemOf(host), n)
// is AliasName(host, n).
struct AliasStem {
    char base[6];  // the first characters of the base that stand in a short name
    uint8_t base_len;
    char ext[3];
    uint8_t ext_len;
};
void AliasStemOf(const std::string& host, AliasStem* stem);
void AliasNumbered(const AliasStem& stem, unsigned n, char out[13]);
// A pattern's last component in the 11-character form DOS matches against.
void PatternToFcb(const char* pattern, char fcb[11]);
// Whether an 8.3 name (or "." / "..") matches an 11-character pattern.
// "*.*", the search of every directory pass, matches every name: known
// here, without the name's form.
bool FcbMatchName(const char fcb[11], const char* name);
inline bool FcbMatch(const char fcb[11], const char* name) {
    return memcmp(fcb, "???????????", 11) == 0 || FcbMatchName(fcb, name);
}
// The "." and ".." a search of a subdirectory finds before its entries:
// the one next in *dots (0, 1, then 2 for none) that a search for attrib
// and fcb finds, or null when none is left.
const char* NextDots(uint8_t* dots, uint8_t attrib, const char fcb[11]);
bool HasWildcards(const char* s);
std::string Upper(const std::string& s);
std::string Lower(const std::string& s);

// ---- paths -----------------------------------------------------------------

// Set by dos::hostnamesfirst: a name is looked up as a host name first.
extern bool HostNamesFirst;

enum class Base : uint8_t { Cwd, HostRoot, Drive };

struct DosPath {
    Base base = Base::Cwd;
    char drive = 0;                  // 'A'..'Z' when base is Drive
    std::vector<std::string> parts;  // components as given, empty ones dropped
    bool trailing = false;           // ends in a separator: a directory, no name in it
};

// Splits a DOS path: an optional "X:", then components separated by "\" or "/".
// A path on a substituted drive comes back as the path it stands for.
DosPath ParsePath(const char* path);
// The same into p, whose parts keep their room from its last parse.
void ParseInto(const char* path, DosPath* p);
// The same for a name opened: the last one is kept, so the opens of one
// file in turn parse it once. Good until the next call.
const DosPath& ParseOpenedName(const char* path);
// What of the name ParseOpenedName gave last stays as it is from one call
// to the next: its first `parts` components, base and drive, while
// `version` is the same.
struct OpenedPrefix {
    const DosPath* path;
    uint32_t version;
    size_t parts;
};
OpenedPrefix OpenedNamePrefix();
// The directory a substituted drive stands for, or null.
const DosPath* Substituted(char drive);
// Counts the drives substituted and given back: what was parsed before
// another count may stand for another directory.
uint32_t SubstitutionsMade();
// Whether the host gives the drive letter a meaning of its own (each host's
// way.cpp).
bool DriveExists(char drive);

// Whether component `index` of path lies within the path given on the
// command line, where links are followed.
bool Trusted(const DosPath& path, size_t index);
// Fixes the trusted prefix from the first mask searched in the run.
void TrustFirstMask(const DosPath& mask);
// Makes mask the trusted prefix, whatever was trusted before.
void TrustMask(const DosPath& mask);
void ForgetTrust();

// ---- handles ---------------------------------------------------------------

constexpr int HANDLE_BUFFER = 4096;

struct Way;

struct Handle {
    const Way* way = nullptr;  // the way that opened it (dos::open sets it)
    intptr_t fd = -1;  // the way's own: a host descriptor or handle, an image's file
    bool writable = false;
    bool foreign = false;  // another wrote the file since it was read: no more writes
    uint32_t pos = 0;
    uint64_t size = 0;  // the length at open, grown by writes: spares reads past the end
    bool cached = false;
    // The cached bytes are the file's first block where the way keeps it
    // (first_home), not the buffer.
    bool cache_at_home = false;
    uint32_t cache_start = 0;
    uint32_t cache_len = 0;
    uint8_t buffer[HANDLE_BUFFER];
    // Set by the way at open when it keeps the file's first block beyond the
    // handle, for the next open of the same file: reads of the block fill it
    // there, and what it says as a container is told there too. Null when
    // the way keeps none.
    uint8_t* first_home = nullptr;
    uint8_t* verdict_home = nullptr;
    // What the file's first block says of it as a container (containers.h),
    // told once it has been read; 0 until then. With the name it was opened
    // by, so a walk asks of a file it has just scanned without opening it again.
    uint8_t first_block = 0;
    char name[dos::MAXMERGE] = "";
    uint16_t name_len = 0;  // strlen(name), for a close to copy it without measuring
};

constexpr int FIRST_HANDLE = 5;  // 0 to 4 are DOS's standard devices
constexpr int HANDLES = 32;
// Static, so opening a file allocates nothing; a free slot has fd -1.
extern Handle handle_table[HANDLES];
// Inline: every DOS call on a handle starts here.
inline Handle* HandleFor(int16_t handle) {
    int i = handle - FIRST_HANDLE;
    if (i < 0 || i >= HANDLES || handle_table[i].fd < 0) return nullptr;
    return &handle_table[i];
}
// A DOS handle for what a way has opened, or -1 when all are taken.
int16_t NewHandle(intptr_t fd, bool writable, uint64_t size);
void FreeHandle(int16_t handle);
void CloseAllHandles();


// ---- screen and signals ----------------------------------------------------

// The host's side of the screen (console.cpp of each host): whether fd is a
// terminal, ready for the model's VT100 moves; a write of the screen's bytes
// (a transcript gets the host's line ends), giving the count taken, <= 0 when
// nothing more can be shown; a monotonic clock in nanoseconds.
bool ConsoleIsTerminal(int fd);
// The terminal's width in columns, 0 when it does not say.
int ConsoleWidth(int fd);
long ConsoleWrite(int fd, bool terminal, const char* data, size_t len);
uint64_t ConsoleClock();

// Called on entry to every routine: keeps the screen within a tenth of a
// second of the model and delivers a signal that is no longer held. Until a
// signal is caught or the screen turns out to be a terminal it has nothing
// to do, and costs a test of TickNeeded.
extern volatile sig_atomic_t TickNeeded;
// Set, with TickNeeded, by the first signal caught: until then a tick need
// not ask whether one waits.
extern volatile sig_atomic_t SignalCaught;
[[gnu::cold]] void TickNow();
// The screen's part of a tick alone: no signal ends the run in it.
void TickScreen();
inline void Tick() {
    if (TickNeeded) TickNow();
}
void ScreenPut(const char* text, size_t len);
// As ScreenPut of count bytes fill, a plain character (a field's padding).
void ScreenFill(char fill, size_t count);
void ScreenGoto(int x, int y);
int ScreenX();
int ScreenY();
void ScreenCursor(bool visible);
// Brings the terminal (or transcript) up to date as at exit.
void ScreenFinish();
// One line for standard error, after what the screen has written so far.
// When the screen and standard error are both terminals (the same one, as
// a rule) the line goes on the screen's next row instead, so that the
// screen stays what the terminal shows.
void ScreenAside(const std::string& line);
// Once a run: a line its helpers may each have cause to say.
void ScreenAsideOnce(const std::string& line);
// Brings the terminal up to date now: before a wait, so that it shows what
// the run waits on.
void ScreenFlush();
// A note at the cursor for the time of a wait, on a terminal only: shown at
// once, cut so that the row does not wrap; ScreenNoteGone puts back the row
// and the cursor as they were, so the screen goes on as if it never was.
void ScreenNote(const char* text);
void ScreenNoteGone();
void InstallSignalHandlers();
// Whether the terminal's cursor is hidden, for a signal handler to undo.
extern volatile sig_atomic_t CursorHidden;
bool SignalPending();
// The signal that SignalPending tells of, or 0.
int PendingSignal();
[[noreturn]] void DieOfPendingSignal();


// ---- helper processes (platform/helper.cpp) ---------------------------------

// True in a helper process, from its start.
extern bool InHelper;
// Whether this process may load the libraries that parse containers and
// disk images: always, until the run sets them aside for its helpers.
bool ParsersHere();
// In a helper, every screen call is handed back for the run to repeat on
// its own screen; the helper's model follows along (wherey answers as the
// run's will) and writes nothing itself.
enum class ScreenCall : uint8_t { Put = 64, Fill, Goto, Cursor, Aside, Flush, AsideOnce };
void HandBackScreen(ScreenCall call, const char* data, size_t len);

// The host's side (helperprocess.cpp of each host). A helper forked under
// the caps (MiB of address space beyond what the run holds, seconds of
// processor): the descriptor of its end of a pipe, with *pid 0 in the
// helper and the helper's in the run; -1 when none could be started.
// *answers is its end of a second pipe, the run's answers to the helper.
int StartHelperProcess(int32_t memory_mib, int32_t seconds, int* pid, int* answers);
// In a helper: the run's one-byte answer, or -1 when the run is gone.
int ReadAnswer(int fd);
// Bytes of the helper's messages (0 at its end, -1 on a failure), waiting
// for them: a signal the run receives meanwhile is passed on to the helper,
// which is killed when it does not end soon after.
long ReadFromHelper(int fd, void* buf, size_t count, int pid);
// All of count bytes down a pipe between run and helper, or false (the
// other end is gone).
bool WriteWhole(int fd, const void* buf, size_t count);
// Closes the run's ends and waits for the helper's end: true when it exited
// of itself with status 0.
bool HelperExitedCleanly(int fd, int answers, int pid);
[[noreturn]] void EndHelperProcess(int status);

}  // namespace plat
