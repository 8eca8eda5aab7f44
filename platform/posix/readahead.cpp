// Read-ahead for the walk: a cold scan otherwise waits on the disk for one
// file at a time, and a warm one spends half its time in open, read and
// close. Helpers open a directory's next files (never following a link),
// read what the scan will read of them, and hand the walk ready records;
// the walk does only what must be in order. The hand-off is a ring the walk
// alone posts to and takes from, in the listing's order; helpers claim runs
// of it without a lock, so a walk that finds its file ready makes no call
// and takes no lock for it. Helpers never write or rename, and what they
// read is let go whenever the run writes, so nothing served is older than
// the run's own last write. The descriptors they hold never exceed the
// window, and when the host has no descriptor or memory left they give back
// everything, so the walk's own calls never fail because of them.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

constexpr int MAX_THREADS = 64;
constexpr int MAX_WINDOW = 64;  // descriptors helpers hold at most: memory stays flat
constexpr uint64_t RING = MAX_WINDOW;  // a power of two: seq % RING is a mask
constexpr size_t NAME_ROOM = 256;
// Whether helpers help is measured, not guessed: the walk times PROBE files
// without them and PROBE with them, each after SETTLE files for the change
// to settle (helpers starting, the ring filling, or emptying), and goes on
// for a run of files the quicker way (helpers must be a tenth quicker),
// then measures again. A tree smaller than SETTLE + PROBE files never
// starts a thread; a warm cache on which they cost more than they save, or
// a machine with no processor to spare, soon stops using them.
constexpr int PROBE = 512;
constexpr int SETTLE = 128;
constexpr int RUN = 8192;          // doubled each time helpers win again, to MAX_RUN
constexpr int MAX_RUN = 65536;
// Without helpers the run is shorter, a cold stretch without them costing
// most; it doubles while they keep losing, to MAX_RUN_WITHOUT.
constexpr int RUN_WITHOUT = 2048;
constexpr int MAX_RUN_WITHOUT = 16384;
// After the host had no descriptor or memory left, files to go without
// read-ahead.
constexpr int PAUSE = 4096;
constexpr int GIVE_BACK_WAIT = 2;  // seconds
// Files a helper claims at once: it meets the others once for several
// files, and works through them in the walk's order, so the walk takes the
// first while it reads the next.
constexpr int CHUNK = 8;
// Helpers at work at once while the walk does not wait on a disk: on a warm
// cache one reads a file in about three times the walk's time for it, so
// three barely kept up; four keep ahead, and more only contend with it for
// the host's locks and processors (measured: five made the walk slower).
constexpr int WARM_HELPERS = 4;

// How long the walk spins on a file a helper is reading before it sleeps:
// a warm file takes microseconds; a disk's read often ends within it too,
// and sleeping costs a wake-up per file (measured: a cold run a fifth slower
// with a spin of a sixteenth of this).
constexpr int64_t WAIT_NS = 50000;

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
static std::atomic<int> dirs_open{0};  // SharedDir descriptors not closed yet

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

static Slot ring[RING];
// Seqs below tail are posted (the walk's alone to raise); below claimed,
// claimed by a helper or, for a file no helper had begun, by the walk.
static std::atomic<uint64_t> tail{0};
static std::atomic<uint64_t> claimed{0};
static std::atomic<int> held{0};  // descriptors helpers opened (or reserved) that are not closed yet
// Descriptors the walk gave back, for a helper to close: the walk pushes,
// helpers pop. Never more than the window, so never full.
static std::atomic<int> closing[RING];
static std::atomic<uint64_t> closing_head{0}, closing_tail{0};
static std::atomic<bool> starved{false};  // the host had no descriptor or memory: helpers open nothing
static std::atomic<bool> stopping{false};
// The walk keeps waiting for its files (a cold disk): helpers take one file
// at a time and all of them are woken, for as many reads in flight as can be.
static std::atomic<bool> latency_bound{false};
// Helpers' reads that took long (a disk's, not the cache's) raise it by 4,
// quick ones lower it by 1; over SLOW the walk is bound by the disk too.
static std::atomic<int> slow_reads{0};
constexpr int SLOW = 16;
constexpr int64_t SLOW_NS = 100000;

// Sleeping and waking: helpers out of work sleep on `work`; the walk sleeps
// on `done` for a file being read or for descriptors to come back.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t work = PTHREAD_COND_INITIALIZER;
static pthread_cond_t done = PTHREAD_COND_INITIALIZER;
static std::atomic<int> helpers{0};   // running helper threads
static std::atomic<int> sleepers{0};  // of them, asleep on `work`
static std::atomic<bool> walk_waits{false};
static int ready = 0;  // under the lock: helpers past their start (the run may end under them)

// Subdirectories to list ahead (a cold disk), under the lock: helpers take
// them when no file waits; they stay when the walk leaves the directory.
struct ToWarm {
    SharedDir* dir;
    uint32_t serial, index;  // the entry in its parent
    char name[NAME_ROOM];
};
constexpr int WARM_QUEUE = 16;
static ToWarm warm_queue[WARM_QUEUE];
static int n_warm = 0;
static std::atomic<int> warm_waiting{0};

// Subdirectories listed ahead, for the walk to take when it opens one: the
// descriptor (opened without following a link) and the whole listing as
// the host gave it. Under the lock; each descriptor counts in `held` until
// the walk takes it. A listing made before the run last wrote is dropped.
struct ListedAhead {
    uint32_t serial = 0, index = 0;
    int fd = -1;
    std::string bytes;
    uint64_t made = 0;  // for the oldest to make room
};
static ListedAhead listed_ahead[WARM_QUEUE];
static uint64_t listings_made = 0;
static uint64_t generation = 1;  // raised (under the lock) whenever the run writes
// Each file of the ring, each listing waiting and the walk's own may name a
// directory of its own.
static SharedDir dirs[RING + WARM_QUEUE + 1];

// The walk's thread only.
static int threads = 0;  // 0: not yet decided
static int window = 0;
static uint64_t taken = 0;  // seqs below it the walk has taken or passed over
static std::atomic<uint64_t> walk_at{0};  // taken, as helpers may read it
static uint32_t current_serial = 0;  // the directory being read ahead
static SharedDir* current_dir = nullptr;
static uint32_t posted_upto = 0;
static uint32_t warmed_upto = 0;  // subdirectories of the directory posted to be listed
static int lent = 0;       // descriptors opened by helpers that the walk's records hold
static bool helpers_up = false;  // helpers were started and not stopped since
static int paused_for = 0;  // files to go before reading ahead again
enum class Phase : uint8_t { ProbeWithout, ProbeWith, Run };
static Phase phase = Phase::ProbeWithout;
static int phase_left = SETTLE + PROBE;  // files to go in the phase
static bool phase_helps = false;  // reading ahead in this phase
static int64_t phase_start = 0;  // ns; 0: the phase's clock is not started
static int64_t without_ns = 0;    // the last probes' times
static bool decided_with = false;
static int run_with = RUN / 2;
static int run_without = RUN_WITHOUT;
// How often lately the walk's file was not ready: up by 4 for each such
// file, down by 1 for each ready one; over BEHIND, more helpers are woken.
static int behind = 0;
constexpr int BEHIND = 16;
static bool eager = false;  // a test's setting: at once and always, starvation aside

// ---- portable pieces --------------------------------------------------------------

// Tells the processor that this is a spin-wait, where it has a way to.
static inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

static int Cores() {
#ifdef CPU_COUNT
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

static bool OutOfRoom(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

// ---- what a helper does -------------------------------------------------------

// Reads as a read-only descriptor of a regular file does: short only at the end.
static long Pread(int fd, void* buf, size_t count, uint64_t offset) {
    ssize_t n = host::sys.pread(fd, buf, count, off_t(offset));
    return n < 0 ? -1 : long(n);
}

// Opens the file and reads what the scan will read: its first block and,
// for a PE file, the region at its entry point as the PE reader finds it.
// A wrong guess costs only a read: memory serves only the bytes it holds.
// False when the open failed for want of descriptors or memory.
static bool ReadFile(FileMemory& m, int parent, const char* name) {
    m.have_block = m.have_region = m.end_known = false;
    m.fd = host::sys.openat(parent, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0);
    if (m.fd < 0) return !OutOfRoom(errno);
    long n = Pread(m.fd, m.block, FIRST_BLOCK, 0);
    if (n < 0) return true;  // the walk reads again and meets the error itself
    m.have_block = true;
    m.block_len = uint32_t(n);
    if (n < long(FIRST_BLOCK)) {  // the block holds the whole file: memory answers every read
        m.end_known = true;
        m.end = uint64_t(n);
        return true;
    }
    // A program's length is asked for too (whether a ZIP may follow its
    // sections): the walk then need not ask.
    struct stat st;
    if (m.block[0] == 'M' && m.block[1] == 'Z' && host::sys.fstat(m.fd, &st) == 0 && S_ISREG(st.st_mode) &&
        uint64_t(st.st_size) >= FIRST_BLOCK) {
        m.end_known = true;
        m.end = uint64_t(st.st_size);
    }
    PE_Bytes file = {m.block, m.block_len, false};
    uint32_t at;
    if (!PE_LooksLikePE(file) || !PE_EntryOffsetIn(file, &at) || at == 0xFFFFFFFF) return true;
    if (uint64_t(at) + ENTRY_REGION <= m.block_len) return true;
    n = Pread(m.fd, m.region, ENTRY_REGION, at);
    if (n < 0) return true;
    m.have_region = true;
    m.region_len = uint32_t(n);
    m.region_at = at;
    if (n < long(ENTRY_REGION) && !m.end_known) {
        m.end_known = true;
        m.end = uint64_t(at) + uint64_t(n);
    }
    return true;
}

// Asks the host to start reading what a scan reads first of a file (its
// first block, and the next, where a program's entry code mostly lies)
// without waiting for it. False when the host had no room.
static bool Hint(int parent, const char* name) {
    int fd = host::sys.openat(parent, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0);
    if (fd < 0) return !OutOfRoom(errno);
    host::sys.fadvise(fd, 0, off_t(2 * FIRST_BLOCK), POSIX_FADV_WILLNEED);
    host::sys.close(fd);
    return true;
}

// The whole listing of the directory open at fd, read as the walk reads
// it, and (when files is given) the first regular files in the walk's
// order (byte order). False when it took more than one buffer or failed:
// the walk lists it itself.
constexpr size_t WARM_FILES = MAX_WINDOW;

static bool ListWhole(int fd, std::string* bytes, std::vector<std::string>* files) {
    alignas(8) static thread_local char buf[LISTING_BUFFER];
    bool whole = true;
    for (int calls = 0;; calls++) {
        ssize_t got = host::sys.getdents(fd, buf, sizeof buf);
        if (got <= 0) return got == 0 && whole;
        if (calls == 0)
            bytes->assign(buf, size_t(got));
        else
            whole = false;
        const char* name;
        unsigned char type;
        for (size_t at = 0; files && NextListed(buf, size_t(got), &at, &name, &type);) {
            if (type != DT_REG) continue;
            if (files->size() < WARM_FILES || strcmp(name, files->back().c_str()) < 0) {
                std::string n = name;
                files->insert(std::upper_bound(files->begin(), files->end(), n), n);
                if (files->size() > WARM_FILES) files->pop_back();
            }
        }
    }
}

static void CloseListedAhead(ListedAhead& a) {
    if (a.fd < 0) return;
    host::sys.close(a.fd);
    held--;
    a.fd = -1;
    a.bytes.clear();
}

// Keeps the listing for the walk, unless the run wrote since it began;
// true when it was kept (its descriptor then stays counted).
static bool KeepListing(const ToWarm& l, int fd, std::string& bytes, uint64_t began) {
    pthread_mutex_lock(&lock);
    bool keep = began == generation && !starved && !stopping;
    if (keep) {
        ListedAhead* slot = nullptr;  // a free one, else the oldest
        for (ListedAhead& a : listed_ahead) {
            if (a.fd < 0) {
                slot = &a;
                break;
            }
            if (!slot || a.made < slot->made) slot = &a;
        }
        CloseListedAhead(*slot);
        slot->serial = l.serial;
        slot->index = l.index;
        slot->fd = fd;
        slot->bytes.swap(bytes);
        slot->made = ++listings_made;
    }
    pthread_mutex_unlock(&lock);
    return keep;
}

// Lists a subdirectory for the walk to take when it gets there. On a cold
// disk the host is also asked to start reading the files it lists first,
// as many as the window: the helpers' reads when the walk gets there are
// then served from the host's cache, and a helper keeps many reads in
// flight, not one. Two descriptors at most: the directory's and one
// file's. False when the host had no room; *kept when the directory's
// descriptor was kept with its listing.
static bool Warm(const ToWarm& l, uint64_t began, bool* kept) {
    *kept = false;
    int fd = host::sys.openat(l.dir->fd, l.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return !OutOfRoom(errno);
    std::string bytes;
    std::vector<std::string> files;
    bool hint = latency_bound || eager;
    bool whole = ListWhole(fd, &bytes, hint ? &files : nullptr);
    bool room = true;
    for (size_t i = 0; i < files.size() && room; i++) room = Hint(fd, files[i].c_str());
    *kept = whole && room && KeepListing(l, fd, bytes, began);
    if (!*kept) host::sys.close(fd);
    return room;
}

// The last to let go closes it. The descriptor is read first: once refs is
// 0 the walk may give the record to another directory.
static void LetGoOfDir(SharedDir* d) {
    if (!d) return;
    int fd = d->fd;
    if (d->refs.fetch_sub(1) != 1) return;
    host::sys.close(fd);
    dirs_open--;
}

// Whether a sleeping helper would find something to do.
static bool WorkWaits() {
    if (stopping || closing_head < closing_tail) return true;
    if (starved) return false;
    if (claimed < tail && held < window) return true;
    return warm_waiting > 0 && held + 2 <= window;
}

static void WakeHelpers(int n) {
    if (n <= 0 || sleepers == 0) return;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < n; i++) pthread_cond_signal(&work);
    pthread_mutex_unlock(&lock);
}

static void WakeWalk() {
    if (!walk_waits) return;
    pthread_mutex_lock(&lock);
    pthread_cond_broadcast(&done);
    pthread_mutex_unlock(&lock);
}

// Helpers close with the others what the walk gave back: the walk's thread
// makes no call for a descriptor a helper opened (but when it gives back
// everything).
static bool CloseGivenBack() {
    int n = 0;
    for (;;) {
        uint64_t h = closing_head;
        if (h >= closing_tail) break;
        int fd = closing[h % RING].load(std::memory_order_relaxed);
        if (!closing_head.compare_exchange_weak(h, h + 1)) continue;
        host::sys.close(fd);
        held--;
        n++;
    }
    if (n) WakeWalk();
    return n > 0;
}

// Reserves room for up to `want` descriptors within the window; how many.
static int Reserve(int want) {
    int h = held;
    for (;;) {
        int k = std::min(want, window - h);
        if (k <= 0) return 0;
        if (held.compare_exchange_weak(h, h + k)) return k;
    }
}

// A run of consecutive posted files, their descriptors reserved: how many,
// from *first.
static int ClaimRun(uint64_t* first) {
    for (;;) {
        if (starved) return 0;
        uint64_t c = claimed, t = tail;
        if (c >= t) return 0;
        int awake = std::max(1, helpers - sleepers);
        uint64_t share = (t - c + uint64_t(awake) - 1) / uint64_t(awake);
        // Near the walk runs are short, so the files it wants next are read
        // side by side, not one after another by one helper.
        uint64_t at = walk_at.load(std::memory_order_relaxed);
        uint64_t near = c > at ? c - at : 1;
        int want = latency_bound ? 1 : int(std::min<uint64_t>(std::min<uint64_t>(CHUNK, share), near));
        int k = Reserve(want);
        if (k == 0) return 0;
        if (claimed.compare_exchange_strong(c, c + uint64_t(k))) {
            *first = c;
            return k;
        }
        held -= k;
        WakeWalk();  // it may wait for the window to empty
    }
}

static int64_t Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

static void CountRead(int64_t ns) {
    int n = slow_reads;
    if (ns > SLOW_NS)
        slow_reads.compare_exchange_strong(n, std::min(4 * SLOW, n + 4));
    else if (n > 0)
        slow_reads.compare_exchange_strong(n, n - 1);
}

// A slot the walk let go of: its helper frees it.
static void FreeAbandoned(Slot& s) {
    if (s.mem.fd >= 0) {
        host::sys.close(s.mem.fd);
        held--;
    }
    s.mem.fd = -1;
    LetGoOfDir(s.dir);
    s.dir = nullptr;
    s.state = State::Free;
    WakeWalk();
}

static void RunSlot(Slot& s) {
    State posted = State::Posted;
    if (!s.state.compare_exchange_strong(posted, State::Running)) {
        held--;  // its reservation
        return FreeAbandoned(s);
    }
    bool room = true;
    if (starved) {
        s.mem.fd = -1;
    } else {
        int64_t start = Now();
        room = ReadFile(s.mem, s.dir->fd, s.name);
        CountRead(Now() - start);
    }
    if (s.mem.fd < 0) held--;  // its reservation
    if (!room) starved = true;
    State running = State::Running;
    if (s.state.compare_exchange_strong(running, State::Done)) return WakeWalk();
    FreeAbandoned(s);
}

// One subdirectory listed ahead, when one waits and the window has room.
static bool WarmOne() {
    if (warm_waiting == 0 || starved) return false;
    int r = Reserve(2);
    if (r < 2) {
        held -= r;
        WakeWalk();
        return false;
    }
    ToWarm l;
    bool got = false;
    uint64_t began = 0;
    pthread_mutex_lock(&lock);
    if (n_warm > 0) {
        l = warm_queue[0];
        memmove(warm_queue, warm_queue + 1, sizeof(ToWarm) * size_t(n_warm - 1));
        n_warm--;
        warm_waiting--;
        got = true;
        began = generation;
    }
    pthread_mutex_unlock(&lock);
    bool kept = false;
    if (got) {
        if (!Warm(l, began, &kept)) starved = true;
        LetGoOfDir(l.dir);
    }
    held -= kept ? 1 : 2;
    WakeWalk();
    return got;
}

// Helpers out of work, as many as work at once on a warm cache, watch for
// more by spinning, so a walk that posts its next batch wakes nobody and
// finds them at work at once (waking a thread, or one's short sleep ending,
// takes longer than the walk takes for several files: measured, sleeping
// watchers left the walk opening a fifth of its files itself); after
// WATCH_FOR without work they sleep like the others. A walk waiting on a
// disk wakes helpers for each batch itself, so none spins then.
constexpr int64_t WATCH_FOR = 5000000;  // ns
static std::atomic<int> watching{0};

// True when work came while watching; false when the helper is to sleep.
static bool Watch() {
    if (latency_bound) return false;
    if (watching.fetch_add(1) >= WARM_HELPERS) {
        watching--;
        return false;
    }
    int64_t until = Now() + WATCH_FOR;
    bool came = WorkWaits();
    for (int i = 1; !came && !latency_bound && (i % 64 != 0 || Now() < until); i++) {
        SpinPause();
        came = WorkWaits();
    }
    watching--;
    return came;
}

static void Sleep() {
    if (Watch()) return;
    pthread_mutex_lock(&lock);
    sleepers++;
    if (!WorkWaits()) pthread_cond_wait(&work, &lock);
    sleepers--;
    pthread_mutex_unlock(&lock);
}

static void* Helper(void*) {
    pthread_mutex_lock(&lock);
    ready++;
    pthread_cond_broadcast(&done);
    pthread_mutex_unlock(&lock);
    for (;;) {
        CloseGivenBack();
        if (stopping) break;
        uint64_t first;
        int n = ClaimRun(&first);
        if (n > 0) {
            // More than this run waits: another helper takes the next, so
            // the walk wakes one helper for a whole batch. On a warm cache
            // a few keep ahead of the walk, and more only contend with it
            // for the host's locks and processors.
            if (claimed < tail && held < window && !latency_bound && helpers - sleepers < WARM_HELPERS)
                WakeHelpers(1);
            for (int i = 0; i < n; i++) RunSlot(ring[(first + uint64_t(i)) % RING]);
            continue;
        }
        if (WarmOne()) continue;
        Sleep();
    }
    pthread_mutex_lock(&lock);
    helpers--;
    ready--;
    pthread_cond_broadcast(&done);
    pthread_mutex_unlock(&lock);
    return nullptr;
}

// ---- the walk's side ------------------------------------------------------------

static void SetWindow() {
    window = (threads - 1) * 8 < MAX_WINDOW ? (threads - 1) * 8 : MAX_WINDOW;
}

int ReadAheadThreads() {
    if (threads) return threads;
    const char* v = getenv("VIRAZAP_THREADS");
    char* end = nullptr;
    long n = v && *v ? strtol(v, &end, 10) : 0;
    if (end && *end == 0 && n >= 1 && n <= MAX_THREADS)
        threads = int(n);
    else
        threads = Cores() < 8 ? Cores() : 8;
    if (threads < 1) threads = 1;
    SetWindow();
    return threads;
}

// At exit: a thread still starting when the run ends leaves its start-up
// unfinished (LeakSanitizer reports that), so each is let settle first.
static void LetHelpersSettle() {
    pthread_mutex_lock(&lock);
    while (ready < helpers) pthread_cond_wait(&done, &lock);
    pthread_mutex_unlock(&lock);
}

// Helpers start with every signal blocked: signals are the walk's, and end
// the run between its own calls.
static bool StartHelpers() {
    static bool settle_at_exit = false;
    if (!settle_at_exit) settle_at_exit = atexit(LetHelpersSettle) == 0;
    int want = ReadAheadThreads() - 1;
    if (helpers >= want) return true;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    stopping = false;
    while (helpers < want) {
        pthread_t t;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attr, 64 * 1024);
        helpers++;
        bool ok = pthread_create(&t, &attr, Helper, nullptr) == 0;
        pthread_attr_destroy(&attr);
        if (!ok) {
            helpers--;
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    helpers_up = helpers > 0;
    return helpers_up;
}

// For a helper to close with the next batch; closed at once when no helper is there.
static void Return(int fd) {
    if (!helpers_up || closing_tail - closing_head >= RING) {
        host::sys.close(fd);
        held--;
        return;
    }
    uint64_t t = closing_tail;
    closing[t % RING].store(fd, std::memory_order_relaxed);
    closing_tail = t + 1;
}

void GiveBack(int fd) {
    lent--;
    Return(fd);
}

// The walk's: frees a slot it owns (claimed itself, or Done). A descriptor a
// helper opened is given back to be closed.
static void FreeSlot(Slot& s) {
    if (s.mem.fd >= 0) Return(s.mem.fd);
    s.mem.fd = -1;
    LetGoOfDir(s.dir);
    s.dir = nullptr;
    s.state = State::Free;
}

// Whether seq is the walk's: no helper had claimed it, and now none will.
static bool WalkClaims(uint64_t seq) {
    uint64_t c = claimed;
    while (c <= seq)
        if (claimed.compare_exchange_weak(c, seq + 1)) return true;
    return false;
}

// A file a helper claimed, let go of unless it is read: true when its
// helper frees it.
static bool Abandon(Slot& s) {
    State st = s.state;
    while (st == State::Posted || st == State::Running)
        if (s.state.compare_exchange_weak(st, State::Abandoned)) return true;
    return false;
}

// The slot at `taken`, which the walk no longer wants, is let go of.
static void PassOver() {
    uint64_t seq = taken++;
    walk_at.store(taken, std::memory_order_relaxed);
    Slot& s = ring[seq % RING];
    if (WalkClaims(seq)) return FreeSlot(s);
    if (!Abandon(s)) FreeSlot(s);  // Done
}

static void PassOverAll() {
    while (taken < tail) PassOver();
}

// Under the lock: what was listed ahead no longer stands.
static void DropListedAhead() {
    generation++;
    for (ListedAhead& a : listed_ahead) CloseListedAhead(a);
}

// Under the lock.
static void DropListings() {
    for (int i = 0; i < n_warm; i++) LetGoOfDir(warm_queue[i].dir);
    n_warm = 0;
    warm_waiting = 0;
    DropListedAhead();
}

static void LeaveDirectory();

// The walk's thread: everything helpers hold is closed, the directory they
// read in too, and they open nothing more until `starved` is cleared.
// Descriptors the walk's own records hold stay.
static void GiveBackAll() {
    starved = true;
    LeaveDirectory();
    CloseGivenBack();
    pthread_mutex_lock(&lock);
    DropListings();
    // Abandoned files still being read close theirs when their read
    // returns; a read that never returns (a hung network file system) does
    // not hold the walk for longer than GIVE_BACK_WAIT.
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += GIVE_BACK_WAIT;
    walk_waits = true;
    while ((held > lent || dirs_open > 0) && helpers > 0 &&
           pthread_cond_timedwait(&done, &lock, &until) != ETIMEDOUT) {
    }
    walk_waits = false;
    pthread_mutex_unlock(&lock);
    posted_upto = 0;
}

// With helpers running, the call is always worth one more try: what they
// held when it failed may have been closed since.
bool GaveBackForRoom(int err) {
    if (!OutOfRoom(err) || !helpers_up) return false;
    GiveBackAll();
    paused_for = PAUSE;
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
    if (!current_dir && !threads) return;
    PassOverAll();
    posted_upto = 0;  // what was posted must be posted again
    if (!helpers_up) return;
    pthread_mutex_lock(&lock);
    DropListedAhead();
    pthread_mutex_unlock(&lock);
}

uint64_t ReadAheadGeneration() { return generation; }

int TakeListedAhead(uint32_t serial, uint32_t index, std::string* bytes) {
    if (!helpers_up) return -1;
    int fd = -1;
    pthread_mutex_lock(&lock);
    for (ListedAhead& a : listed_ahead) {
        if (a.fd < 0 || a.serial != serial || a.index != index) continue;
        fd = a.fd;
        bytes->swap(a.bytes);
        a.bytes.clear();
        a.fd = -1;
        held--;  // the walk's now
        break;
    }
    pthread_mutex_unlock(&lock);
    return fd;
}

// Listings to warm stay: they are of the directories the walk goes to next.
static void LeaveDirectory() {
    PassOverAll();
    LetGoOfDir(current_dir);
    current_dir = nullptr;
    current_serial = 0;
    posted_upto = 0;
    warmed_upto = 0;
}

// Posts come from a list of names, in its order: a take matches only the
// entry posted first, and passes over none.
static bool list_mode = false;

static bool EnterDirectory(const DirNode* node) {
    LeaveDirectory();
    list_mode = false;
    SharedDir* d = nullptr;
    for (SharedDir& x : dirs)
        if (x.refs == 0) d = &x;
    if (!d) return false;
    int fd = host::sys.dupfd(node->fd);
    if (fd < 0) return false;
    dirs_open++;
    d->fd = fd;
    d->refs = 1;
    current_dir = d;
    current_serial = node->serial;
    return true;
}

// Posts the entry at seq `tail + k`; false when its slot is not free yet (a
// helper still holds a file let go of).
static bool Post(uint64_t seq, const DirNode* node, uint32_t index) {
    Slot& s = ring[seq % RING];
    if (s.state != State::Free) return false;
    const EntryName& e = node->names.entries[index];
    s.serial = node->serial;
    s.index = index;
    s.dir = current_dir;
    current_dir->refs++;
    memcpy(s.name, e.host.c_str(), e.host.size() + 1);
    s.mem.fd = -1;
    s.mem.kept = false;
    s.mem.have_block = s.mem.have_region = s.mem.end_known = false;
    s.state = State::Posted;
    return true;
}

// Once every file is posted: the subdirectories, to list ahead.
static void PostWarm(const DirNode* node, uint32_t end) {
    pthread_mutex_lock(&lock);
    for (; warmed_upto < end && n_warm < WARM_QUEUE; warmed_upto++) {
        const EntryName& e = node->names.entries[warmed_upto];
        if (!e.alive || node->kinds[warmed_upto] != Kind::Dir || e.host.size() >= NAME_ROOM) continue;
        ToWarm& l = warm_queue[n_warm++];
        l.dir = current_dir;
        l.serial = node->serial;
        l.index = warmed_upto;
        current_dir->refs++;
        memcpy(l.name, e.host.c_str(), e.host.size() + 1);
        warm_waiting++;
    }
    pthread_mutex_unlock(&lock);
}

static void StopHelpers();

// One file met: the phases move on.
static void NextFile() {
    if (phase_start == 0 && (phase == Phase::Run || phase_left <= PROBE)) phase_start = Now();
    if (--phase_left > 0) return;
    int64_t took = Now() - phase_start;
    phase_start = 0;
    switch (phase) {
        case Phase::ProbeWithout:
            without_ns = took;
            phase = Phase::ProbeWith;
            phase_left = SETTLE + PROBE;
            phase_helps = true;
            break;
        case Phase::ProbeWith:
            // Helpers must win clearly: a close race is noise, and costs
            // their processors. The run grows while they win by far.
            decided_with = took * 10 < without_ns * 9;
            run_with = took * 4 < without_ns * 3 ? std::min(MAX_RUN, run_with * 2) : RUN / 2;
            phase = Phase::Run;
            phase_left = decided_with ? run_with : run_without;
            run_without = decided_with ? RUN_WITHOUT : std::min(MAX_RUN_WITHOUT, run_without * 2);
            phase_helps = decided_with;
            // Threads that only wait still cost: while a process has more
            // than one, the host takes a reference on every descriptor it
            // uses in a call. They end, and start again for the next probe.
            if (!decided_with) {
                LeaveDirectory();
                StopHelpers();
            }
            break;
        case Phase::Run:
            // A walk that kept waiting for its helpers (a cold disk) would
            // only lose by a stretch without them.
            if (phase_helps && latency_bound) {
                phase_left = run_with;
                break;
            }
            phase = Phase::ProbeWithout;
            phase_left = SETTLE + PROBE;
            phase_helps = false;
            break;
    }
}

// Whether to read ahead for the file the walk has just met.
static bool WorthReadingAhead() {
    if (ReadAheadThreads() <= 1) return false;
    if (paused_for > 0) {
        if (--paused_for > 0) return false;
        starved = false;
    }
    if (eager) return true;
    NextFile();
    return phase_helps;
}

void ReadAheadAfter(const DirNode* node, uint32_t next, uint32_t end, const char fcb[11]) {
    if (!WorthReadingAhead()) return;
    if (!helpers_up) {
        if (!StartHelpers()) return;
    }
    if ((node->serial != current_serial || list_mode) && !EnterDirectory(node)) return;
    if (posted_upto < next) posted_upto = next;
    // Refilled by halves, so helpers are woken once for many entries.
    uint64_t t = tail;
    if (int(t - taken) > window / 2 || (posted_upto >= end && warmed_upto >= end)) return;
    uint64_t seq = t;
    for (; int(seq - taken) < window && posted_upto < end; posted_upto++) {
        const EntryName& e = node->names.entries[posted_upto];
        if (!e.alive || node->kinds[posted_upto] != Kind::File || !FcbMatch(fcb, e.dos)) continue;
        if (e.host.size() >= NAME_ROOM) continue;
        if (!Post(seq, node, posted_upto)) break;  // abandoned files still being read hold the rest
        seq++;
    }
    if (seq > t) tail = seq;
    if (posted_upto >= end) PostWarm(node, end);
    // One helper is woken for the batch, and wakes the next while work
    // is left; a cold disk wants every read in flight at once.
    bool asleep = watching == 0 && helpers == sleepers;
    if (asleep || latency_bound) WakeHelpers(latency_bound ? int(seq - t) + warm_waiting : 1);
}

size_t ReadAheadNamed(const DirNode* node, const uint32_t* indices, size_t count) {
    if (!WorthReadingAhead() || count == 0) return 0;
    if (!helpers_up) {
        if (!StartHelpers()) return 0;
    }
    if ((node->serial != current_serial || !list_mode) && !EnterDirectory(node)) return 0;
    list_mode = true;
    uint64_t t = tail;
    if (int(t - taken) > window / 2) return 0;
    uint64_t seq = t;
    size_t k = 0;
    for (; k < count && int(seq - taken) < window; k++) {
        uint32_t i = indices[k];
        const EntryName& e = node->names.entries[i];
        if (!e.alive || node->kinds[i] != Kind::File || e.host.size() >= NAME_ROOM) continue;
        if (!Post(seq, node, i)) break;
        seq++;
    }
    if (seq > t) tail = seq;
    bool asleep = watching == 0 && helpers == sleepers;
    if (seq > t && (asleep || latency_bound)) WakeHelpers(latency_bound ? int(seq - t) : 1);
    return k;
}

void ListAheadAfter(const DirNode* node, uint32_t end) {
    if (!helpers_up || starved || paused_for > 0 || !(eager || phase_helps) || list_mode) return;
    if (node->serial != current_serial && !EnterDirectory(node)) return;
    if (warmed_upto >= end) return;
    PostWarm(node, end);
    WakeHelpers(latency_bound ? warm_waiting.load() : 1);
}

// How the walk's file came: ready, caught up with while a helper read it,
// waited for long (a disk's read), or not read ahead.
enum class Came : uint8_t { Ready, Caught, Waited, Not, Self };

// Counts a take: a walk that keeps waiting long for its files is bound by
// the disk's latency, and wants more reads in flight.

static void Judge(Came c) {
    if (c == Came::Waited)
        behind = std::min(4 * BEHIND, behind + 4);
    else if (c != Came::Not && c != Came::Self)
        behind = std::max(0, behind - 1);
    latency_bound = behind > BEHIND || slow_reads > SLOW;
}

// Waits while a helper reads the slot: a spin as long as a warm file takes,
// then asleep. True when the wait was long.
static bool WaitFor(const Slot& s) {
    int64_t until = Now() + WAIT_NS;
    for (int i = 0; s.state == State::Running; i++) {
        SpinPause();
        if (i % 64 == 63 && Now() > until) break;
    }
    if (s.state != State::Running) return false;
    pthread_mutex_lock(&lock);
    walk_waits = true;
    while (s.state == State::Running) pthread_cond_wait(&done, &lock);
    walk_waits = false;
    pthread_mutex_unlock(&lock);
    return true;
}

// The slot read ahead for the entry, waited for if a helper is reading it;
// null when it was never posted or no helper had begun it (the walk is as
// quick itself, and no helper opens it then). Slots posted before it are
// passed over.
// Whether a slot past the first one still to be taken holds the entry (the
// walk alone writes what a slot names).
static bool PostedLater(uint32_t serial, uint32_t index) {
    for (uint64_t seq = taken + 1; seq < tail; seq++) {
        const Slot& s = ring[seq % RING];
        if (s.serial == serial && s.index == index) return true;
    }
    return false;
}

static Slot* SlotFor(uint32_t serial, uint32_t index, Came* came) {
    *came = Came::Not;
    while (taken < tail) {
        Slot& s = ring[taken % RING];
        if (list_mode && (s.serial != serial || s.index != index)) {
            // Names the run passed by are let go of; one not posted is none of them.
            if (!PostedLater(serial, index)) return nullptr;
            PassOver();
            continue;
        }
        if (s.serial == serial && s.index > index) return nullptr;  // not posted, or an earlier file again
        if (s.serial != serial || s.index < index) {
            PassOver();
            continue;
        }
        uint64_t seq = taken++;
        walk_at.store(taken, std::memory_order_relaxed);
        if (WalkClaims(seq)) {
            FreeSlot(s);
            *came = Came::Self;
            return nullptr;
        }
        State posted = State::Posted;
        if (s.state.compare_exchange_strong(posted, State::Abandoned)) {
            // Its helper is on an earlier file of its run: the walk opens
            // this one itself rather than wait, and the helper skips it.
            *came = Came::Self;
            return nullptr;
        }
        if (s.state == State::Done)
            *came = Came::Ready;
        else
            *came = WaitFor(s) ? Came::Waited : Came::Caught;
        return &s;
    }
    return nullptr;
}

FileMemory* TakeReadAhead(uint32_t serial, uint32_t index) {
    if (serial != current_serial || !current_dir) return nullptr;
    if (starved) {
        GiveBackAll();
        paused_for = PAUSE;
        return nullptr;
    }
    Came came;
    Slot* s = SlotFor(serial, index, &came);
    Judge(came);
    if (!s) return nullptr;
    FileMemory* m = s->mem.fd >= 0 ? NewMemory(s->mem.fd, serial, index) : nullptr;
    if (m) {
        m->have_block = s->mem.have_block;
        m->block_len = s->mem.block_len;
        memcpy(m->block, s->mem.block, s->mem.block_len);
        m->have_region = s->mem.have_region;
        m->region_len = s->mem.region_len;
        m->region_at = s->mem.region_at;
        memcpy(m->region, s->mem.region, s->mem.region_len);
        m->end_known = s->mem.end_known;
        m->end = s->mem.end;
        m->lent = true;
        lent++;
        s->mem.fd = -1;  // the record owns it now
    }
    FreeSlot(*s);  // a descriptor no record took is given back unread
    return m;
}

// Waits for every helper to finish its file and stop; closes what they held.
static void StopHelpers() {
    PassOverAll();
    pthread_mutex_lock(&lock);
    stopping = true;
    pthread_cond_broadcast(&work);
    while (helpers > 0) pthread_cond_wait(&done, &lock);
    DropListings();
    pthread_mutex_unlock(&lock);
    CloseGivenBack();
    stopping = false;
    starved = false;
    helpers_up = false;
}

void SetReadAheadThreads(int n) {
    LeaveDirectory();
    StopHelpers();
    threads = 0;
    held = 0;  // what records still hold is closed with its handle
    lent = 0;
    paused_for = 0;
    phase = Phase::ProbeWithout;
    phase_left = SETTLE + PROBE;
    phase_helps = false;
    phase_start = 0;
    run_with = RUN / 2;
    run_without = RUN_WITHOUT;
    behind = 0;
    latency_bound = false;
    slow_reads = 0;
    eager = n > 1;
    if (n >= 1) {
        threads = n > MAX_THREADS ? MAX_THREADS : n;
        SetWindow();
    }
}

void ForgetReadAheadInCopy() {
    pthread_mutex_init(&lock, nullptr);  // a helper thread may have held it at the fork
    pthread_cond_init(&work, nullptr);
    pthread_cond_init(&done, nullptr);
    helpers = 0;
    sleepers = 0;
    ready = 0;
    helpers_up = false;
    threads = 1;
    eager = false;
    SetWindow();
    current_dir = nullptr;
    current_serial = 0;
    taken = tail;
    n_warm = 0;
    warm_waiting = 0;
    for (ListedAhead& a : listed_ahead) a.fd = -1;
    closing_head = closing_tail.load();
}

int ReadAheadWindow() {
    ReadAheadThreads();
    return window;
}

}  // namespace plat
