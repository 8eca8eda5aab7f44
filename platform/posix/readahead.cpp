// Read-ahead for the walk: a cold scan otherwise waits on the disk for one
// file at a time, and a warm one spends half its time in open, read and
// close. Helpers open a directory's next files (never following a link),
// read what the scan will read of them, and hand the walk ready records in
// batches; the walk does only what must be in order. Helpers never write or
// rename, and what they read is let go whenever the run writes, so nothing
// served is older than the run's own last write. The descriptors they hold
// never exceed the window, and when the host has no descriptor or memory
// left they give back everything, so the walk's own calls never fail
// because of them.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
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
constexpr size_t NAME_ROOM = 256;
// Whether helpers help is measured, not guessed: the walk times PROBE files
// without them and PROBE with them, and goes on for a run of files the
// quicker way (helpers must be a fifth quicker), then measures again. A
// tree smaller than PROBE files never starts a thread; a warm cache on
// which they cost more than they save, or a machine with no processor to
// spare, soon stops using them.
constexpr int PROBE = 384;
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

enum class State : uint8_t {
    Free,
    Waiting,  // posted, no helper has begun it
    Running,  // a helper works on it
    Done,     // read, waiting for the walk
    Claimed,  // moved to the walk's side in a batch: only the walk touches it
    Abandoned,  // let go of while running: its helper frees it
};

// A directory's descriptor duplicated for the helpers, closed by whoever
// lets go of it last.
struct SharedDir {
    int fd = -1;
    std::atomic<int> refs{0};
};

struct Slot {
    // Running becomes Done or Abandoned by exchange, so a helper finishing
    // and the walk letting go never both free it; every other change is
    // under the lock or, for a claimed slot, the walk's.
    std::atomic<State> state{State::Free};
    bool warm = false;  // a subdirectory to list and forget: its helper frees it
    int dirfd = -1;     // of dir, for the helper
    uint64_t seq = 0;
    uint32_t serial = 0, index = NO_ENTRY;
    SharedDir* dir = nullptr;
    char name[NAME_ROOM];
    FileMemory mem;  // mem.fd: the descriptor, or -1 when the open failed
};

#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
// The lock is held for a few instructions, so a short spin beats sleeping on it.
static pthread_mutex_t lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
#else
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
#endif
static pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // work waits, or helpers must stop
static pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // a slot ran, a descriptor closed, a helper stopped

// Under the lock.
static Slot slots[MAX_WINDOW];
static SharedDir dirs[MAX_WINDOW + 1];
static int helpers = 0;  // running helper threads
static int ready = 0;    // of them, past their start: the run may end under them
static int idle = 0;     // of them, waiting for work
static std::atomic<int> held{0};  // descriptors helpers opened that are not closed yet
static int closing[MAX_WINDOW];  // given back by the walk, for a helper to close
static int n_closing = 0;
static std::atomic<bool> starved{false};  // the host had no descriptor or memory: helpers open nothing
static std::atomic<bool> walk_waits{false};  // the walk waits for a slot or for descriptors
static bool stopping = false;
static uint64_t next_seq = 1;
// Raised at every batch of work posted; helpers out of work watch it for a
// moment before sleeping, so a steady walk wakes nobody.
static std::atomic<uint32_t> batches{0};
static std::atomic<int> spinning{0};  // helpers watching it
constexpr int WATCH_SPINS = 4000;  // some tens of microseconds
constexpr int MAX_WATCHING = 2;  // the others sleep: the processors are not only ours

// The walk keeps waiting for its files (a cold disk): helpers take one file
// at a time and all of them are woken, for as many reads in flight as can be.
static std::atomic<bool> latency_bound{false};

// The walk's thread only.
static int threads = 0;  // 0: not yet decided
static int window = 0;
static uint32_t current_serial = 0;  // the directory being read ahead
static SharedDir* current_dir = nullptr;
static uint32_t posted_upto = 0;
static uint32_t warmed_upto = 0;  // subdirectories of the directory posted to be listed
static int in_window = 0;  // file slots posted and not yet taken or let go of
static int lent = 0;       // descriptors opened by helpers that the walk's records hold
static bool helpers_up = false;  // helpers were started and not stopped since
static int returned[MAX_WINDOW];  // given back, not yet handed to the helpers
static int n_returned = 0;
static int paused_for = 0;  // files to go before reading ahead again
enum class Phase : uint8_t { ProbeWithout, ProbeWith, Run };
static Phase phase = Phase::ProbeWithout;
static int phase_left = PROBE;  // files to go in the phase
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

// Lists a subdirectory, and reads the files it lists first as a scan reads
// them, forgetting it all: on a cold disk the walk's own listing and first
// opens there, when it gets there and before its read-ahead runs, are
// then served from the host's cache. Two descriptors at most: the
// directory's and one file's. False when the host had no room.
constexpr size_t WARM_FILES = 8;

static bool Warm(const char* name, int parent) {
    int fd = host::sys.openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return !OutOfRoom(errno);
    DIR* d = host::sys.fdopendir(fd);
    if (!d) {
        host::sys.close(fd);
        return true;
    }
    std::vector<std::string> files;  // the first in the walk's order: byte order
    size_t most = WARM_FILES;
    while (struct dirent* e = host::sys.readdir(d)) {
        if (e->d_type != DT_REG) continue;
        std::string n = e->d_name;
        if (files.size() < most || n < files.back()) {
            files.insert(std::upper_bound(files.begin(), files.end(), n), n);
            if (files.size() > most) files.pop_back();
        }
    }
    static thread_local FileMemory m;
    bool room = true;
    for (const std::string& f : files) {
        room = ReadFile(m, dirfd(d), f.c_str());
        if (m.fd >= 0) host::sys.close(m.fd);
        if (!room) break;
    }
    host::sys.closedir(d);
    return room;
}

// Under the lock.
static void LetGoOfDir(SharedDir* d) {
    if (d && d->refs.fetch_sub(1) == 1) {
        host::sys.close(d->fd);
        d->fd = -1;
    }
}

// Under the lock, or by the walk for a slot it has claimed. A descriptor a
// helper opened that it still holds is closed here.
static void FreeSlot(Slot& s) {
    if (s.mem.fd >= 0) {
        host::sys.close(s.mem.fd);
        held--;
    }
    s.mem.fd = -1;
    LetGoOfDir(s.dir);
    s.dir = nullptr;
    s.warm = false;
    s.state = State::Free;
}

static int Need(const Slot& s) { return s.warm ? 2 : 1; }

// The walk's next files first, then listings of where it goes after; only
// what the descriptors left in the window allow.
static Slot* NextRunnable() {
    Slot* best = nullptr;
    for (Slot& s : slots) {
        if (s.state != State::Waiting || held + Need(s) > window) continue;
        if (!best || (best->warm && !s.warm) || (best->warm == s.warm && s.seq < best->seq)) best = &s;
    }
    return best;
}

static void CloseGivenBack() {
    int fds[MAX_WINDOW];
    int n = n_closing;
    memcpy(fds, closing, sizeof(int) * size_t(n));
    n_closing = 0;
    pthread_mutex_unlock(&lock);
    for (int i = 0; i < n; i++) host::sys.close(fds[i]);
    pthread_mutex_lock(&lock);
    held -= n;
    if (walk_waits) pthread_cond_broadcast(&done);
}

// Slots a helper takes at once: enough that helpers meet the lock once for
// several files, few enough that the walk's next file is not kept behind.
constexpr int CHUNK = 4;

// Under the lock: up to CHUNK runnable slots, their descriptors reserved.
static int ClaimWork(Slot** chunk) {
    int runnable = 0;
    for (Slot& s : slots) runnable += s.state == State::Waiting;
    int want = latency_bound ? 1 : std::min(CHUNK, std::max(1, runnable / std::max(1, helpers)));
    int n = 0;
    while (n < want) {
        Slot* s = NextRunnable();
        if (!s) break;
        s->state = State::Running;
        held += Need(*s);
        s->dirfd = s->dir->fd;
        chunk[n++] = s;
    }
    return n;
}

static void WakeWalk() {
    if (!walk_waits) return;
    pthread_mutex_lock(&lock);
    pthread_cond_broadcast(&done);
    pthread_mutex_unlock(&lock);
}

// Outside the lock.
static void RunSlot(Slot& s) {
    bool room = s.warm ? Warm(s.name, s.dirfd) : ReadFile(s.mem, s.dirfd, s.name);
    held -= Need(s) - (!s.warm && s.mem.fd >= 0 ? 1 : 0);
    if (!room) starved = true;
    State running = State::Running;
    if (!s.warm && s.state.compare_exchange_strong(running, State::Done)) return WakeWalk();
    pthread_mutex_lock(&lock);
    FreeSlot(s);
    pthread_cond_broadcast(&done);
    pthread_mutex_unlock(&lock);
}

// Under the lock, which it lets go of meanwhile: true when work came.
static bool WatchForWork() {
    if (spinning >= MAX_WATCHING) return false;
    uint32_t seen = batches;
    spinning++;
    pthread_mutex_unlock(&lock);
    int i = 0;
    while (i < WATCH_SPINS && batches == seen) {
        SpinPause();
        i++;
    }
    pthread_mutex_lock(&lock);
    spinning--;
    return batches != seen;
}

static void* Helper(void*) {
    pthread_mutex_lock(&lock);
    ready++;
    pthread_cond_broadcast(&done);
    Slot* chunk[CHUNK];
    for (;;) {
        if (n_closing > 0) {
            CloseGivenBack();
            continue;
        }
        if (stopping) break;
        int n = starved ? 0 : ClaimWork(chunk);
        if (n == 0) {
            if (WatchForWork()) continue;
            idle++;
            pthread_cond_wait(&work, &lock);
            idle--;
            continue;
        }
        pthread_mutex_unlock(&lock);
        for (int i = 0; i < n; i++) RunSlot(*chunk[i]);
        pthread_mutex_lock(&lock);
    }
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
    pthread_mutex_lock(&lock);
    bool all_there = helpers >= want;
    pthread_mutex_unlock(&lock);
    if (all_there) return true;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_mutex_lock(&lock);
    stopping = false;
    while (helpers < want) {
        pthread_t t;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attr, 64 * 1024);
        bool ok = pthread_create(&t, &attr, Helper, nullptr) == 0;
        pthread_attr_destroy(&attr);
        if (!ok) break;
        helpers++;
    }
    bool any = helpers > 0;
    pthread_mutex_unlock(&lock);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    helpers_up = any;
    return any;
}

// Under the lock: what the walk gave back goes to the helpers to close.
static void HandOverReturned() {
    for (int i = 0; i < n_returned; i++) {
        if (n_closing < MAX_WINDOW) {
            closing[n_closing++] = returned[i];
        } else {
            host::sys.close(returned[i]);
            held--;
        }
    }
    n_returned = 0;
}

// For a helper to close, in the next batch; closed at once when no helper is there.
static void Return(int fd, bool locked) {
    if (!helpers_up) {
        host::sys.close(fd);
        held--;
        return;
    }
    if (n_returned == MAX_WINDOW) {
        if (!locked) pthread_mutex_lock(&lock);
        HandOverReturned();
        if (!locked) pthread_mutex_unlock(&lock);
    }
    returned[n_returned++] = fd;
}

void GiveBack(int fd) {
    lent--;
    Return(fd, false);
}

// A slot the walk no longer wants: under the lock (locked), or one the
// walk has claimed.
static void Discard(Slot& s, bool locked) {
    State st = s.state;
    if (st == State::Running && s.state.compare_exchange_strong(st, State::Abandoned)) return;
    if (st == State::Done || st == State::Claimed) {
        if (s.mem.fd >= 0) Return(s.mem.fd, locked);  // a helper closes it
        s.mem.fd = -1;
        FreeSlot(s);
    } else if (st == State::Waiting) {
        FreeSlot(s);
    }
}

// Under the lock, the walk's thread: everything helpers hold is closed and
// they open nothing more until `starved` is cleared. Descriptors the walk's
// own records hold stay.
static void GiveBackAll() {
    starved = true;
    for (Slot& s : slots) Discard(s, true);
    for (int i = 0; i < n_returned; i++) host::sys.close(returned[i]);
    held -= n_returned;
    n_returned = 0;
    for (int i = 0; i < n_closing; i++) host::sys.close(closing[i]);
    held -= n_closing;
    n_closing = 0;
    // Abandoned slots still running close theirs when their read returns;
    // a read that never returns (a hung network file system) does not hold
    // the walk for longer than GIVE_BACK_WAIT.
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += GIVE_BACK_WAIT;
    walk_waits = true;
    while (held > lent && helpers > 0 && pthread_cond_timedwait(&done, &lock, &until) != ETIMEDOUT) {
    }
    walk_waits = false;
    in_window = 0;
    posted_upto = 0;
}

// With helpers running, the call is always worth one more try: what they
// held when it failed may have been closed since.
bool GaveBackForRoom(int err) {
    if (!OutOfRoom(err) || !helpers_up) return false;
    pthread_mutex_lock(&lock);
    GiveBackAll();
    pthread_mutex_unlock(&lock);
    paused_for = PAUSE;
    errno = err;
    return true;
}

int OpenWithRoom(int dirfd, const char* name, int flags) {
    int fd = host::sys.openat(dirfd, name, flags, 0);
    if (fd < 0 && GaveBackForRoom(errno)) fd = host::sys.openat(dirfd, name, flags, 0);
    return fd;
}

void DiscardReadAhead() {
    if (!current_dir && !threads) return;
    pthread_mutex_lock(&lock);
    for (Slot& s : slots)
        if (!s.warm) Discard(s, true);  // a listing holds nothing the run could have written
    HandOverReturned();
    pthread_mutex_unlock(&lock);
    posted_upto = 0;  // what was posted must be posted again
    in_window = 0;
}

// Listings to warm stay: they are of the directories the walk goes to next.
static void LeaveDirectory() {
    pthread_mutex_lock(&lock);
    for (Slot& s : slots)
        if (!s.warm) Discard(s, true);
    HandOverReturned();
    LetGoOfDir(current_dir);
    pthread_mutex_unlock(&lock);
    current_dir = nullptr;
    current_serial = 0;
    posted_upto = 0;
    warmed_upto = 0;
    in_window = 0;
}

static bool EnterDirectory(const DirNode* node) {
    LeaveDirectory();
    int fd = host::sys.dupfd(node->fd);
    if (fd < 0) return false;
    pthread_mutex_lock(&lock);
    SharedDir* d = nullptr;
    for (SharedDir& x : dirs)
        if (x.refs == 0) d = &x;
    if (d) {
        d->fd = fd;
        d->refs = 1;
    }
    pthread_mutex_unlock(&lock);
    if (!d) {
        host::sys.close(fd);
        return false;
    }
    current_dir = d;
    current_serial = node->serial;
    return true;
}

static Slot* FreeSlotToPost() {
    for (Slot& x : slots)
        if (x.state == State::Free) return &x;
    return nullptr;
}

static void Post(Slot& s, const DirNode* node, uint32_t index, bool warm) {
    const EntryName& e = node->names.entries[index];
    s.warm = warm;
    s.seq = next_seq++;
    s.serial = node->serial;
    s.index = index;
    s.dir = current_dir;
    current_dir->refs++;
    memcpy(s.name, e.host.c_str(), e.host.size() + 1);
    s.mem.fd = -1;
    s.mem.kept = false;
    s.mem.have_block = s.mem.have_region = s.mem.end_known = false;
    s.state = State::Waiting;
}

// Under the lock, once every file is posted: the subdirectories, to list.
static int PostWarm(const DirNode* node, uint32_t end) {
    int posted = 0;
    for (; warmed_upto < end; warmed_upto++) {
        const EntryName& e = node->names.entries[warmed_upto];
        if (!e.alive || node->kinds[warmed_upto] != Kind::Dir || e.host.size() >= NAME_ROOM) continue;
        Slot* free = FreeSlotToPost();
        if (!free) break;
        Post(*free, node, warmed_upto, true);
        posted++;
    }
    return posted;
}

static void StopHelpers();

static int64_t Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One file met: the phases move on.
static void NextFile() {
    if (phase_start == 0) phase_start = Now();
    if (--phase_left > 0) return;
    int64_t took = Now() - phase_start;
    phase_start = 0;
    switch (phase) {
        case Phase::ProbeWithout:
            without_ns = took;
            phase = Phase::ProbeWith;
            phase_left = PROBE;
            phase_helps = true;
            break;
        case Phase::ProbeWith:
            // Helpers must win clearly: a close race is noise, and costs
            // their processors. The run grows while they win by far.
            decided_with = took * 10 < without_ns * 8;
            run_with = took * 10 < without_ns * 7 ? std::min(MAX_RUN, run_with * 2) : RUN / 2;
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
            phase_left = PROBE;
            phase_helps = false;
            break;
    }
}

// Under the lock: as many helpers as the work waiting needs, the watching
// ones first; each wake-up is a system call. While the watching ones keep
// ahead of the walk (a warm cache), they do it alone.
static void WakeHelpers(bool to_close) {
    int runnable = 0;
    for (Slot& s : slots) runnable += s.state == State::Waiting;
    int needed = latency_bound ? runnable : (runnable + CHUNK - 1) / CHUNK;
    if (!latency_bound && spinning > 0) needed = 0;
    if (to_close && needed == 0 && spinning == 0) needed = 1;
    int wake = std::min(idle, needed - spinning);
    for (int i = 0; i < wake; i++) pthread_cond_signal(&work);
}

// Whether to read ahead for the file the walk has just met.
static bool WorthReadingAhead() {
    if (ReadAheadThreads() <= 1) return false;
    if (paused_for > 0) {
        if (--paused_for > 0) return false;
        pthread_mutex_lock(&lock);
        starved = false;
        pthread_mutex_unlock(&lock);
    }
    if (eager) return true;
    NextFile();
    return phase_helps;
}

void ReadAheadAfter(const DirNode* node, uint32_t next, uint32_t end, const char fcb[11]) {
    if (!WorthReadingAhead()) return;
    if (!helpers_up) {
        bool started = StartHelpers();
        phase_start = Now();  // a probe times the help, not the threads' start
        if (!started) return;
    }
    if (node->serial != current_serial && !EnterDirectory(node)) return;
    if (posted_upto < next) posted_upto = next;
    // Refilled by halves, so helpers are woken once for many entries.
    if (in_window > window / 2 || (posted_upto >= end && warmed_upto >= end)) return;
    pthread_mutex_lock(&lock);
    HandOverReturned();
    int posted = 0;
    for (; in_window < window && posted_upto < end; posted_upto++) {
        const EntryName& e = node->names.entries[posted_upto];
        if (!e.alive || node->kinds[posted_upto] != Kind::File || !FcbMatch(fcb, e.dos)) continue;
        if (e.host.size() >= NAME_ROOM) continue;
        Slot* free = FreeSlotToPost();
        if (!free) break;  // abandoned slots still running hold the rest
        Post(*free, node, posted_upto, false);
        in_window++;
        posted++;
    }
    if (posted_upto >= end) posted += PostWarm(node, end);
    if (posted || n_closing) batches++;
    WakeHelpers(n_closing > 0);
    pthread_mutex_unlock(&lock);
}

// Counts a take as ready or not.
static void Judge(bool ready_one) {
    behind = ready_one ? std::max(0, behind - 1) : std::min(4 * BEHIND, behind + 4);
    latency_bound = behind > BEHIND;
}

static Slot* SlotOf(uint32_t serial, uint32_t index, State state) {
    for (Slot& x : slots)
        if (x.state == state && !x.warm && x.serial == serial && x.index == index) return &x;
    return nullptr;
}

// The slots before s were passed over by the walk: all of them under the
// lock, else only those the walk has claimed.
static void PassOverBefore(const Slot& s, bool locked) {
    for (Slot& x : slots) {
        State st = x.state;
        if (!locked && st != State::Claimed) continue;  // the rest is the helpers' to change
        if (&x == &s || st == State::Free || st == State::Abandoned || x.warm || x.seq > s.seq) continue;
        Discard(x, locked);
        in_window--;
    }
}

// Under the lock: every slot read since the last batch moves to the walk's
// side; the one wanted is waited for when a helper is on it. Null when no
// helper has begun it (the walk is as quick itself) or it was never posted.
static Slot* ClaimBatch(uint32_t serial, uint32_t index, bool* was_ready) {
    HandOverReturned();
    if (starved) {
        GiveBackAll();
        paused_for = PAUSE;
        return nullptr;
    }
    Slot* s = nullptr;
    for (Slot& x : slots) {
        State st = x.state;
        if (x.warm || x.serial != serial || st == State::Free || st == State::Abandoned) continue;
        if (x.index == index) s = &x;
    }
    if (!s) return nullptr;
    PassOverBefore(*s, true);
    *was_ready = s->state == State::Done;
    if (s->state == State::Waiting) {
        FreeSlot(*s);
        in_window--;
        return nullptr;
    }
    if (s->state == State::Running) {
        WakeHelpers(false);
        // A warm file takes microseconds: spin a little before sleeping.
        pthread_mutex_unlock(&lock);
        for (int i = 0; i < 2000 && s->state == State::Running; i++) SpinPause();
        pthread_mutex_lock(&lock);
        walk_waits = true;
        while (s->state == State::Running) pthread_cond_wait(&done, &lock);
        walk_waits = false;
    }
    for (Slot& x : slots)
        if (x.state == State::Done && !x.warm) x.state = State::Claimed;
    return s;
}

FileMemory* TakeReadAhead(uint32_t serial, uint32_t index) {
    if (serial != current_serial || !current_dir) return nullptr;
    Slot* s = SlotOf(serial, index, State::Claimed);
    bool was_ready = s != nullptr;
    if (s) {
        PassOverBefore(*s, false);
    } else {
        pthread_mutex_lock(&lock);
        s = ClaimBatch(serial, index, &was_ready);
        pthread_mutex_unlock(&lock);
    }
    Judge(was_ready);
    if (!s) return nullptr;
    // Claimed: no helper touches the slot again until the walk frees it.
    in_window--;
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
    if (s->mem.fd >= 0) Return(s->mem.fd, false);  // no record free: given back unread
    s->mem.fd = -1;
    LetGoOfDir(s->dir);
    s->dir = nullptr;
    s->state = State::Free;
    return m;
}

// Waits for every helper to finish its file and stop; closes what they held.
static void StopHelpers() {
    pthread_mutex_lock(&lock);
    HandOverReturned();
    stopping = true;
    batches++;
    pthread_cond_broadcast(&work);
    while (helpers > 0) pthread_cond_wait(&done, &lock);
    for (Slot& s : slots)
        if (s.state != State::Free) FreeSlot(s);
    for (int i = 0; i < n_closing; i++) host::sys.close(closing[i]);
    held -= n_closing;
    n_closing = 0;
    stopping = false;
    starved = false;
    pthread_mutex_unlock(&lock);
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
    phase_left = PROBE;
    phase_helps = false;
    phase_start = 0;
    run_with = RUN / 2;
    run_without = RUN_WITHOUT;
    behind = 0;
    eager = n > 1;
    if (n >= 1) {
        threads = n > MAX_THREADS ? MAX_THREADS : n;
        SetWindow();
    }
}

int ReadAheadWindow() {
    ReadAheadThreads();
    return window;
}

}  // namespace plat
