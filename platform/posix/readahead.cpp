// The read-ahead's helpers, their lives, and the walk's entry points: the
// walk posts a directory's files as it goes, or a list the names it opens
// next (namesahead.cpp), to the ring (readahead_ring.cpp); helpers
// read them (readahead_files.cpp) or list the subdirectories that come
// next (readahead_dirs.cpp), while the policy (readahead_policy.cpp) says
// whether they help at all.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/posix/host.h"
#include "platform/posix/readahead.h"

namespace plat {

Crew crew;

constexpr int GIVE_BACK_WAIT = 2;  // seconds

// ---- portable pieces --------------------------------------------------------------

void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

int64_t Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool OutOfRoom(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

// ---- what a helper does -------------------------------------------------------

// Whether a sleeping helper would find something to do.
static bool WorkWaits() {
    if (crew.stopping || ring.closing_head < ring.closing_tail) return true;
    if (crew.starved) return false;
    if (ring.claimed < ring.tail && ring.held < policy.window) return true;
    return WarmWaits() && ring.held + 2 <= policy.window;
}

void WakeHelpers(int n) {
    if (n <= 0 || crew.sleepers == 0) return;
    pthread_mutex_lock(&crew.lock);
    for (int i = 0; i < n; i++) pthread_cond_signal(&crew.work);
    pthread_mutex_unlock(&crew.lock);
}

void WakeWalk() {
    if (!crew.walk_waits) return;
    pthread_mutex_lock(&crew.lock);
    pthread_cond_broadcast(&crew.done);
    pthread_mutex_unlock(&crew.lock);
}

// Helpers out of work, as many as work at once on a warm cache, watch for
// more by spinning, so a walk that posts its next batch wakes nobody and
// finds them at work at once (waking a thread, or one's short sleep ending,
// takes longer than the walk takes for several files: measured, sleeping
// watchers left the walk opening a fifth of its files itself); after
// WATCH_FOR without work they sleep like the others. A walk waiting on a
// disk wakes helpers for each batch itself, so none spins then. On a warm
// cache one helper reads a file in about three times the walk's time for
// it, so three barely kept up; four keep ahead, and more only contend with
// it for the host's locks and processors (measured: five made the walk
// slower).
constexpr int64_t WATCH_FOR = 5000000;  // ns

// True when work came while watching; false when the helper is to sleep.
static bool Watch() {
    if (policy.latency_bound) return false;
    if (crew.watching.fetch_add(1) >= WARM_HELPERS) {
        crew.watching--;
        return false;
    }
    int64_t until = Now() + WATCH_FOR;
    bool came = WorkWaits();
    for (int i = 1; !came && !policy.latency_bound && (i % 64 != 0 || Now() < until); i++) {
        SpinPause();
        came = WorkWaits();
    }
    crew.watching--;
    return came;
}

static void Sleep() {
    if (Watch()) return;
    pthread_mutex_lock(&crew.lock);
    crew.sleepers++;
    if (!WorkWaits()) pthread_cond_wait(&crew.work, &crew.lock);
    crew.sleepers--;
    pthread_mutex_unlock(&crew.lock);
}

static void* Helper(void*) {
    pthread_mutex_lock(&crew.lock);
    crew.ready++;
    pthread_cond_broadcast(&crew.done);
    pthread_mutex_unlock(&crew.lock);
    for (;;) {
        CloseGivenBack();
        if (crew.stopping) break;
        uint64_t first;
        int n = ClaimRun(&first);
        if (n > 0) {
            // More than this run waits: another helper takes the next, so
            // the walk wakes one helper for a whole batch. On a warm cache
            // a few keep ahead of the walk, and more only contend with it
            // for the host's locks and processors.
            if (ring.claimed < ring.tail && ring.held < policy.window && !policy.latency_bound &&
                crew.helpers - crew.sleepers < WARM_HELPERS)
                WakeHelpers(1);
            for (int i = 0; i < n; i++) RunSlot(ring.slots[(first + uint64_t(i)) % RING]);
            continue;
        }
        if (WarmOne()) continue;
        Sleep();
    }
    pthread_mutex_lock(&crew.lock);
    crew.helpers--;
    crew.ready--;
    pthread_cond_broadcast(&crew.done);
    pthread_mutex_unlock(&crew.lock);
    return nullptr;
}

// ---- the helpers' lives -----------------------------------------------------------

// At exit: a thread still starting when the run ends leaves its start-up
// unfinished (LeakSanitizer reports that), so each is let settle first.
static void LetHelpersSettle() {
    pthread_mutex_lock(&crew.lock);
    while (crew.ready < crew.helpers) pthread_cond_wait(&crew.done, &crew.lock);
    pthread_mutex_unlock(&crew.lock);
}

// Helpers start with every signal blocked: signals are the walk's, and end
// the run between its own calls.
static bool StartHelpers() {
    static bool settle_at_exit = false;
    if (!settle_at_exit) settle_at_exit = atexit(LetHelpersSettle) == 0;
    int want = ReadAheadThreads() - 1;
    if (crew.helpers >= want) return true;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    crew.stopping = false;
    while (crew.helpers < want) {
        pthread_t t;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attr, 64 * 1024);
        crew.helpers++;
        bool ok = pthread_create(&t, &attr, Helper, nullptr) == 0;
        pthread_attr_destroy(&attr);
        if (!ok) {
            crew.helpers--;
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    crew.up = crew.helpers > 0;
    return crew.up;
}

// Waits for every helper to finish its file and stop; closes what they held.
static void StopHelpers() {
    PassOverAll();
    pthread_mutex_lock(&crew.lock);
    crew.stopping = true;
    pthread_cond_broadcast(&crew.work);
    while (crew.helpers > 0) pthread_cond_wait(&crew.done, &crew.lock);
    DropListings();
    pthread_mutex_unlock(&crew.lock);
    CloseGivenBack();
    crew.stopping = false;
    crew.starved = false;
    crew.up = false;
}

// Listings to warm stay: they are of the directories the walk goes to next.
static void LeaveDirectory() {
    PassOverAll();
    LetGoOfDir(crew.current_dir);
    crew.current_dir = nullptr;
    crew.current_serial = 0;
    crew.posted_upto = 0;
    crew.warmed_upto = 0;
}

static bool EnterDirectory(const DirNode* node) {
    LeaveDirectory();
    crew.list_mode = false;
    SharedDir* d = ShareDir(node->fd);
    if (!d) return false;
    crew.current_dir = d;
    crew.current_serial = node->serial;
    return true;
}

void GiveBackAll() {
    crew.starved = true;
    LeaveDirectory();
    CloseGivenBack();
    pthread_mutex_lock(&crew.lock);
    DropListings();
    // Abandoned files still being read close theirs when their read
    // returns; a read that never returns (a hung network file system) does
    // not hold the walk for longer than GIVE_BACK_WAIT.
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += GIVE_BACK_WAIT;
    crew.walk_waits = true;
    while ((ring.held > ring.lent || ring.dirs_open > 0) && crew.helpers > 0 &&
           pthread_cond_timedwait(&crew.done, &crew.lock, &until) != ETIMEDOUT) {
    }
    crew.walk_waits = false;
    pthread_mutex_unlock(&crew.lock);
    crew.posted_upto = 0;
}

// With helpers running, the call is always worth one more try: what they
// held when it failed may have been closed since.
bool GaveBackForRoom(int err) {
    if (!OutOfRoom(err) || !crew.up) return false;
    GiveBackAll();
    policy.paused_for = PAUSE;
    errno = err;
    return true;
}

int OpenWithRoom(int dirfd, const char* name, int flags) {
    int fd = host::sys.openat(dirfd, name, flags, 0);
    if (fd < 0 && GaveBackForRoom(errno)) fd = host::sys.openat(dirfd, name, flags, 0);
    return fd;
}

// Directories to list stay; what was listed may have changed.
void DiscardReadAhead() {
    if (!crew.current_dir && !policy.threads) return;
    PassOverAll();
    crew.posted_upto = 0;  // what was posted must be posted again
    if (!crew.up) return;
    pthread_mutex_lock(&crew.lock);
    DropListedAhead();
    pthread_mutex_unlock(&crew.lock);
}

// ---- the walk's entry points ------------------------------------------------------

// Whether to read ahead for the file the walk has just met.
static bool WorthIt() {
    Helping h = WorthReadingAhead();
    if (h == Helping::StopThem) {
        LeaveDirectory();
        StopHelpers();
    }
    return h == Helping::Yes;
}

void ReadAheadAfter(const DirNode* node, uint32_t next, uint32_t end, const char fcb[11]) {
    if (!WorthIt()) return;
    if (!crew.up) {
        if (!StartHelpers()) return;
    }
    if ((node->serial != crew.current_serial || crew.list_mode) && !EnterDirectory(node)) return;
    // The subdirectories are planned at once: helpers list them once no
    // file waits.
    if (crew.warmed_upto < end) PostWarm(node, end);
    if (crew.posted_upto < next) crew.posted_upto = next;
    // Refilled by halves, so helpers are woken once for many entries.
    uint64_t t = ring.tail;
    if (int(t - ring.taken) > policy.window / 2 || (crew.posted_upto >= end && crew.warmed_upto >= end)) return;
    uint64_t seq = t;
    for (; int(seq - ring.taken) < policy.window && crew.posted_upto < end; crew.posted_upto++) {
        uint32_t i = crew.posted_upto;
        const EntryName& e = node->names.entries[i];
        if (!e.alive || node->kinds[i] != Kind::File || !FcbMatch(fcb, e.dos)) continue;
        if (e.host.size() >= NAME_ROOM) continue;
        if (!Post(seq, node, i, crew.current_dir)) break;  // abandoned files still being read hold the rest
        seq++;
    }
    if (seq > t) ring.tail = seq;
    // One helper is woken for the batch, and wakes the next while work
    // is left; a cold disk wants every read in flight at once.
    bool asleep = crew.watching == 0 && crew.helpers == crew.sleepers;
    if (asleep || policy.latency_bound) WakeHelpers(policy.latency_bound ? int(seq - t) + WarmWaiting() : 1);
}

// No subdirectory is planned: a list names the directories it goes to.
size_t ReadAheadNamed(const DirNode* node, const uint32_t* indices, size_t count) {
    if (!WorthIt() || count == 0) return 0;
    if (!crew.up) {
        if (!StartHelpers()) return 0;
    }
    if ((node->serial != crew.current_serial || !crew.list_mode) && !EnterDirectory(node)) return 0;
    crew.list_mode = true;
    uint64_t t = ring.tail;
    if (int(t - ring.taken) > policy.window / 2) return 0;
    uint64_t seq = t;
    size_t k = 0;
    for (; k < count && int(seq - ring.taken) < policy.window; k++) {
        uint32_t i = indices[k];
        const EntryName& e = node->names.entries[i];
        if (!e.alive || node->kinds[i] != Kind::File || e.host.size() >= NAME_ROOM) continue;
        if (!Post(seq, node, i, crew.current_dir)) break;
        seq++;
    }
    if (seq > t) ring.tail = seq;
    bool asleep = crew.watching == 0 && crew.helpers == crew.sleepers;
    if (seq > t && (asleep || policy.latency_bound)) WakeHelpers(policy.latency_bound ? int(seq - t) : 1);
    return k;
}

void ListAheadAfter(const DirNode* node, uint32_t end) {
    if (!crew.up || crew.starved || policy.paused_for > 0 || !HelpersWanted() || crew.list_mode) return;
    if (node->serial != crew.current_serial && !EnterDirectory(node)) return;
    if (crew.warmed_upto >= end) return;
    PostWarm(node, end);
    WakeHelpers(policy.latency_bound ? WarmWaiting() : 1);
}

void SetReadAheadThreads(int n) {
    LeaveDirectory();
    StopHelpers();
    ring.held = 0;  // what records still hold is closed with its handle
    ring.lent = 0;
    ResetPolicy(n);
}

void ForgetReadAheadInCopy() {
    pthread_mutex_init(&crew.lock, nullptr);  // a helper thread may have held it at the fork
    pthread_cond_init(&crew.work, nullptr);
    pthread_cond_init(&crew.done, nullptr);
    crew.helpers = 0;
    crew.sleepers = 0;
    crew.ready = 0;
    crew.up = false;
    policy.threads = 1;
    policy.eager = false;
    SetWindow();
    crew.current_dir = nullptr;
    crew.current_serial = 0;
    crew.list_mode = false;
    ForgetRingInCopy();
    ForgetListingsInCopy();
}

}  // namespace plat
