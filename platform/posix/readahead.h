// What the read-ahead's service files share: the ring that hands files to
// the walk (readahead_ring.cpp), the policy of when helpers help
// (readahead_policy.cpp), the listing of directories ahead
// (readahead_dirs.cpp), the reading of files (readahead_files.cpp), and
// the helpers' lives with the walk's entry points (readahead.cpp). Each
// record below belongs to the file named beside it; the others read it.
//
// A cold scan otherwise waits on the disk for one file at a time, and a
// warm one spends half its time in open, read and close. Helpers open a
// directory's next files (never following a link), read what the scan will
// read of them, and hand the walk ready records; the walk does only what
// must be in order. Helpers never write or rename, and what they read is
// let go whenever the run writes, so nothing served is older than the
// run's own last write. The descriptors they hold never exceed the window,
// and when the host has no descriptor or memory left they give back
// everything, so the walk's own calls never fail because of them.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/posix/tree.h"

namespace plat {

constexpr int MAX_THREADS = 64;
constexpr int MAX_WINDOW = 64;  // descriptors helpers hold at most: memory stays flat
constexpr uint64_t RING = MAX_WINDOW;  // a power of two: seq % RING is a mask
constexpr size_t NAME_ROOM = 256;
constexpr int WARM_QUEUE = 16;  // directories listed ahead and held at once

// ---- portable pieces (readahead.cpp) ----------------------------------------------

int64_t Now();  // ns, monotonic
// Tells the processor that this is a spin-wait, where it has a way to.
void SpinPause();
bool OutOfRoom(int err);

// ---- the ring (readahead_ring.cpp) ------------------------------------------------

enum class State : uint8_t {
    Free,
    Posted,     // in the ring: claimed by a helper once its seq is below `claimed`
    Running,    // its helper has begun it
    Done,       // read, waiting for the walk
    Abandoned,  // let go of by the walk, or taken to open itself: its helper frees it
};

// A directory's descriptor duplicated for the helpers, closed by whoever
// lets go of it last.
struct SharedDir {
    int fd = -1;
    std::atomic<int> refs{0};
};

// A file of the ring. The walk writes it while Free and publishes it by
// raising `tail`; its claimer reads it. A claimed file changes state only by
// exchange (Posted to Running to Done, or to Abandoned from either), so a
// helper beginning or finishing and the walk letting go never both free it,
// and a file a helper has not begun is never opened by both.
struct Slot {
    std::atomic<State> state{State::Free};
    uint32_t serial = 0, index = NO_ENTRY;
    SharedDir* dir = nullptr;
    char name[NAME_ROOM];
    FileMemory mem;  // mem.fd: the descriptor, or -1 when the open failed
};

// The hand-off: a ring the walk alone posts to and takes from, in the
// listing's order; helpers claim runs of it without a lock, so a walk that
// finds its file ready makes no call and takes no lock for it.
struct Ring {
    Slot slots[RING];
    // Seqs below tail are posted (the walk's alone to raise); below claimed,
    // claimed by a helper or, for a file no helper had begun, by the walk.
    std::atomic<uint64_t> tail{0};
    std::atomic<uint64_t> claimed{0};
    std::atomic<int> held{0};  // descriptors helpers opened (or reserved) that are not closed yet
    // Descriptors the walk gave back, for a helper to close: the walk pushes,
    // helpers pop. Never more than the window, so never full.
    std::atomic<int> closing[RING];
    std::atomic<uint64_t> closing_head{0}, closing_tail{0};
    // Each file of the ring and the walk's own may name a directory of its
    // own; the directories listed ahead are reached from the plan's anchor,
    // and helpers still listing may hold the anchor before it.
    SharedDir dirs[RING + 4];
    std::atomic<int> dirs_open{0};  // SharedDir descriptors not closed yet
    // The walk's thread only.
    uint64_t taken = 0;  // seqs below it the walk has taken or passed over
    int lent = 0;        // descriptors opened by helpers that the walk's records hold
    std::atomic<uint64_t> walk_at{0};  // taken, as helpers may read it
};
extern Ring ring;

// The last to let go closes it.
void LetGoOfDir(SharedDir* d);
// A free record for a duplicate of the directory at fd, with one
// reference; null when none is free or the host gave no descriptor.
SharedDir* ShareDir(int fd);
// Reserves room for up to `want` descriptors within the window; how many.
int Reserve(int want);
// A run of consecutive posted files, their descriptors reserved: how many,
// from *first.
int ClaimRun(uint64_t* first);
// Helpers close with the others what the walk gave back; true when some were.
bool CloseGivenBack();
// For a helper to close with the next batch; closed at once when no helper is there.
void Return(int fd);
// The walk's: frees a slot it owns (claimed itself, or Done).
void FreeSlot(Slot& s);
// Whether seq is the walk's: no helper had claimed it, and now none will.
bool WalkClaims(uint64_t seq);
// The slot at `taken`, which the walk no longer wants, is let go of.
void PassOver();
void PassOverAll();
// Posts the entry at seq; false when its slot is not free yet (a helper
// still holds a file let go of).
bool Post(uint64_t seq, const DirNode* node, uint32_t index, SharedDir* dir);
// In a copy of the run: nothing of the ring is the copy's.
void ForgetRingInCopy();

// ---- the policy (readahead_policy.cpp) --------------------------------------------

// How the walk's file came: ready, caught up with while a helper read it,
// waited for long (a disk's read), or not read ahead.
enum class Came : uint8_t { Ready, Caught, Waited, Not, Self };

struct Policy {
    int threads = 0;  // 0: not yet decided
    int window = 0;
    bool eager = false;  // a test's setting: at once and always, starvation aside
    int paused_for = 0;  // files to go before reading ahead again
    // The walk keeps waiting for its files (a cold disk): helpers take one file
    // at a time and all of them are woken, for as many reads in flight as can be.
    std::atomic<bool> latency_bound{false};
    // Helpers' reads that took long (a disk's, not the cache's) raise it by 4,
    // quick ones lower it by 1; over SLOW the walk is bound by the disk too.
    std::atomic<int> slow_reads{0};
};
extern Policy policy;

// Files to go without read-ahead after the host had no descriptor or memory left.
constexpr int PAUSE = 4096;
// Helpers at work at once while the walk does not wait on a disk.
constexpr int WARM_HELPERS = 4;
// Files a helper claims at once.
constexpr int CHUNK = 8;

// What the policy says for the file the walk has just met.
enum class Helping : uint8_t { No, Yes, StopThem };
Helping WorthReadingAhead();
// Whether helpers are at work in this stretch of the walk.
bool HelpersWanted();
// Counts a take, and a helper's read of ns.
void Judge(Came c);
void CountRead(int64_t ns);
// Whether a host call of ns came from the disk rather than the cache.
bool IsSlow(int64_t ns);
// Back to how a run starts, with n threads (0: as the environment says).
void ResetPolicy(int n);
void SetWindow();

// ---- the helpers (readahead.cpp) --------------------------------------------------

// Sleeping and waking: helpers out of work sleep on `work`; the walk sleeps
// on `done` for a file being read or for descriptors to come back.
struct Crew {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;
    std::atomic<int> helpers{0};   // running helper threads
    std::atomic<int> sleepers{0};  // of them, asleep on `work`
    std::atomic<int> watching{0};  // of them, spinning for work
    std::atomic<bool> walk_waits{false};
    int ready = 0;  // under the lock: helpers past their start (the run may end under them)
    std::atomic<bool> starved{false};  // the host had no descriptor or memory: helpers open nothing
    std::atomic<bool> stopping{false};
    // The walk's thread only.
    bool up = false;  // helpers were started and not stopped since
    uint32_t current_serial = 0;  // the directory being read ahead
    // Posts come from a list of names, in its order: a take matches only
    // an entry posted, passing over those the list went by.
    bool list_mode = false;
    SharedDir* current_dir = nullptr;
    uint32_t posted_upto = 0;
    uint32_t warmed_upto = 0;  // subdirectories of the directory posted to be listed
};
extern Crew crew;

void WakeHelpers(int n);
void WakeWalk();
// The walk's thread: everything helpers hold is closed, the directory they
// read in too, and they open nothing more until `starved` is cleared.
// Descriptors the walk's own records hold stay.
void GiveBackAll();

// ---- directories listed ahead (readahead_dirs.cpp) --------------------------------

// A helper's: one subdirectory listed ahead, when one waits and the window
// has room; false when none did.
bool WarmOne();
// Whether a subdirectory waits to be listed.
bool WarmWaits();
int WarmWaiting();
// The walk's, in the directory node: its subdirectories before end, to
// list ahead; what the walk has passed leaves the plan.
void PostWarm(const DirNode* node, uint32_t end);
// Under the lock: what was listed ahead no longer stands.
void DropListedAhead();
// Under the lock: that too, and the plan of what to list.
void DropListings();
// In a copy of the run: nothing listed ahead is the copy's.
void ForgetListingsInCopy();

// ---- files read ahead (readahead_files.cpp) ---------------------------------------

// A helper's: reads the slot it claimed, or frees it when the walk let go.
void RunSlot(Slot& s);

}  // namespace plat
