// Read-ahead for the walk: a cold scan otherwise waits on the disk for one
// file at a time. Helpers only open and read; they never write, rename or
// follow a link, and what they read is let go whenever the run writes, so
// nothing served is older than the run's own last write.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

constexpr int MAX_THREADS = 64;
constexpr int MAX_WINDOW = 32;  // entries read ahead at most: memory stays flat
constexpr size_t NAME_ROOM = 256;

enum class State : uint8_t { Free, Waiting, Running, Done };

// A directory's descriptor duplicated for the helpers, closed by whoever
// lets go of it last.
struct SharedDir {
    int fd = -1;
    int refs = 0;
};

struct Slot {
    std::atomic<State> state{State::Free};  // changed under the lock only
    bool orphan = false;  // let go of while running: its helper closes what it opened
    bool warm = false;    // a subdirectory to list and forget, for the walk to find cached
    uint64_t seq = 0;
    uint32_t serial = 0, index = NO_ENTRY;
    SharedDir* dir = nullptr;
    char name[NAME_ROOM];
    FileMemory mem;  // mem.fd: the descriptor, or -1 when the open failed
};

// Adaptive: the lock is held for a few instructions, so a short spin beats
// sleeping on it.
static pthread_mutex_t lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
static pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // a slot waits, or helpers must stop
static pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // a slot ran, or a helper stopped

// Under the lock.
static Slot slots[MAX_WINDOW];
static SharedDir dirs[MAX_WINDOW + 1];
static int helpers = 0;  // running helper threads
static int ready = 0;    // of them, past their start: the run may end under them
static int idle = 0;     // of them, waiting for work
static bool walk_waits = false;  // the walk waits for a slot to be done
static bool stopping = false;
static uint64_t next_seq = 1;

// The walk's thread only.
static int threads = 0;  // 0: not yet decided
static int window = 0;
static uint32_t current_serial = 0;  // the directory being read ahead
static SharedDir* current_dir = nullptr;
static uint32_t posted_upto = 0;
static uint32_t warmed_upto = 0;  // subdirectories of the directory posted to be listed
static int in_window = 0;  // slots posted and not yet taken or let go of

// ---- what a helper does -------------------------------------------------------

static uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The file offset of the entry point as the PE reader finds it, from the
// first block alone; false when the headers do not lie within it. A wrong
// guess costs only a read: memory serves only the bytes it holds.
static bool EntryOffset(const FileMemory& m, uint64_t* at) {
    const uint8_t* b = m.block;
    uint64_t len = m.block_len;
    if (len < 64 || b[0] != 'M' || b[1] != 'Z') return false;
    uint64_t pe = Get32(b + 0x3C);
    if (pe + 248 > len || memcmp(b + pe, "PE\0\0", 4) != 0) return false;
    int16_t sections = int16_t(uint16_t(b[pe + 6] | b[pe + 7] << 8));
    uint32_t entry = Get32(b + pe + 40);
    if (entry == 0xFFFFFFFF) return false;
    uint32_t offset = entry;
    for (int16_t i = 0; i < sections; i++) {
        uint64_t s = pe + 248 + 40 * uint64_t(i);
        if (s + 40 > len) return false;
        uint32_t va = Get32(b + s + 12), raw = Get32(b + s + 16), ptr = Get32(b + s + 20);
        if (va <= entry && entry <= va + raw) {
            offset = entry - va + ptr;
            break;
        }
    }
    *at = offset;
    return true;
}

// Reads as a read-only descriptor of a regular file does: short only at the end.
static long Pread(int fd, void* buf, size_t count, uint64_t offset) {
    ssize_t n = host::sys.pread(fd, buf, count, off_t(offset));
    return n < 0 ? -1 : long(n);
}

static void ReadFile(FileMemory& m, int dirfd, const char* name);

// Lists a subdirectory, and reads the files it lists first as a scan reads
// them, forgetting it all: on a cold disk the walk's own listing and first
// opens there, when it gets there and before its read-ahead runs, are
// then served from the host's cache.
constexpr size_t WARM_FILES = 8;

static void Warm(const char* name, int dirfd) {
    int fd = host::sys.openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return;
    int keep = host::sys.dupfd(fd);
    DIR* d = host::sys.fdopendir(fd);
    if (!d) {
        host::sys.close(fd);
        if (keep >= 0) host::sys.close(keep);
        return;
    }
    std::vector<std::string> files;  // the first in the walk's order: byte order
    while (struct dirent* e = host::sys.readdir(d)) {
        if (e->d_type != DT_REG) continue;
        std::string n = e->d_name;
        if (files.size() < WARM_FILES || n < files.back()) {
            files.insert(std::upper_bound(files.begin(), files.end(), n), n);
            if (files.size() > WARM_FILES) files.pop_back();
        }
    }
    host::sys.closedir(d);
    if (keep < 0) return;
    static thread_local FileMemory m;
    for (const std::string& f : files) {
        ReadFile(m, keep, f.c_str());
        if (m.fd >= 0) host::sys.close(m.fd);
    }
    host::sys.close(keep);
}

static void Run(Slot& s, int dirfd) {
    if (s.warm) return Warm(s.name, dirfd);
    ReadFile(s.mem, dirfd, s.name);
}

static void ReadFile(FileMemory& m, int dirfd, const char* name) {
    m.have_block = m.have_region = m.end_known = false;
    m.fd = host::sys.openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0);
    if (m.fd < 0) return;
    long n = Pread(m.fd, m.block, FIRST_BLOCK, 0);
    if (n < 0) return;  // the walk reads again and meets the error itself
    Remember(m, m.block, FIRST_BLOCK, 0, n);
    uint64_t at;
    if (!EntryOffset(m, &at)) return;
    if (m.end_known && at + ENTRY_REGION > m.end) return;  // memory already answers
    if (at + ENTRY_REGION <= m.block_len) return;
    n = Pread(m.fd, m.region, ENTRY_REGION, at);
    if (n >= 0) Remember(m, m.region, ENTRY_REGION, at, n);
}

// Under the lock.
static void LetGoOfDir(SharedDir* d) {
    if (d && --d->refs == 0) {
        host::sys.close(d->fd);
        d->fd = -1;
    }
}

static void FreeSlot(Slot& s) {
    if (s.mem.fd >= 0) host::sys.close(s.mem.fd);
    s.mem.fd = -1;
    LetGoOfDir(s.dir);
    s.dir = nullptr;
    s.state = State::Free;
    s.orphan = false;
    s.warm = false;
}

// The walk's next files first, then listings of where it goes after.
static Slot* OldestWaiting() {
    Slot* best = nullptr;
    for (Slot& s : slots) {
        if (s.state != State::Waiting) continue;
        if (!best || (best->warm && !s.warm) || (best->warm == s.warm && s.seq < best->seq)) best = &s;
    }
    return best;
}

static void* Helper(void*) {
    pthread_mutex_lock(&lock);
    ready++;
    pthread_cond_broadcast(&done);
    for (;;) {
        Slot* s = nullptr;
        while (!stopping && !(s = OldestWaiting())) {
            idle++;
            pthread_cond_wait(&work, &lock);
            idle--;
        }
        if (stopping) break;
        s->state = State::Running;
        int dirfd = s->dir->fd;
        pthread_mutex_unlock(&lock);
        Run(*s, dirfd);
        pthread_mutex_lock(&lock);
        if (s->orphan)
            FreeSlot(*s);
        else
            s->state = State::Done;
        if (walk_waits) pthread_cond_broadcast(&done);
    }
    helpers--;
    ready--;
    pthread_cond_broadcast(&done);
    pthread_mutex_unlock(&lock);
    return nullptr;
}

// ---- the walk's side ------------------------------------------------------------

static int Cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return 1;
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
    window = (threads - 1) * 4 < MAX_WINDOW ? (threads - 1) * 4 : MAX_WINDOW;
    return threads;
}

// Helpers start with every signal blocked: signals are the walk's, and end
// the run between its own calls.
static bool StartHelpers() {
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
    // Each is let settle first: a thread still starting when the run ends
    // leaves its start-up unfinished (LeakSanitizer reports that).
    while (ready < helpers) pthread_cond_wait(&done, &lock);
    bool any = helpers > 0;
    pthread_mutex_unlock(&lock);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return any;
}

// Under the lock: a slot the walk no longer wants.
static void Discard(Slot& s) {
    if (s.state == State::Running)
        s.orphan = true;
    else if (s.state != State::Free)
        FreeSlot(s);
}

void DiscardReadAhead() {
    if (!current_dir && !threads) return;
    pthread_mutex_lock(&lock);
    for (Slot& s : slots)
        if (!s.warm) Discard(s);  // a listing holds nothing the run could have written
    pthread_mutex_unlock(&lock);
    posted_upto = 0;  // what was posted must be posted again
    in_window = 0;
}

// Listings to warm stay: they are of the directories the walk goes to next.
static void LeaveDirectory() {
    pthread_mutex_lock(&lock);
    for (Slot& s : slots)
        if (!s.warm) Discard(s);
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

// Under the lock, once every file is posted: the subdirectories, to list.
// Nobody takes them; their helper frees them.
static int PostWarm(const DirNode* node, uint32_t end) {
    int posted = 0;
    for (; warmed_upto < end; warmed_upto++) {
        const EntryName& e = node->names.entries[warmed_upto];
        if (!e.alive || node->kinds[warmed_upto] != Kind::Dir || e.host.size() >= NAME_ROOM) continue;
        Slot* free = nullptr;
        for (Slot& x : slots)
            if (x.state == State::Free) free = &x;
        if (!free) break;
        free->state = State::Waiting;
        free->orphan = true;
        free->warm = true;
        free->seq = next_seq++;
        free->serial = node->serial;
        free->index = warmed_upto;
        free->dir = current_dir;
        current_dir->refs++;
        memcpy(free->name, e.host.c_str(), e.host.size() + 1);
        free->mem.fd = -1;
        posted++;
    }
    return posted;
}

void ReadAheadAfter(const DirNode* node, uint32_t next, uint32_t end, const char fcb[11]) {
    if (ReadAheadThreads() <= 1) return;
    if (node->serial != current_serial && !(StartHelpers() && EnterDirectory(node))) return;
    if (posted_upto < next) posted_upto = next;
    // Refilled by halves, so helpers are woken once for many entries.
    if (in_window > window / 2 || (posted_upto >= end && warmed_upto >= end)) return;
    pthread_mutex_lock(&lock);
    int posted = 0;
    for (; in_window < window && posted_upto < end; posted_upto++) {
        const EntryName& e = node->names.entries[posted_upto];
        if (!e.alive || node->kinds[posted_upto] != Kind::File || !FcbMatch(fcb, e.dos)) continue;
        if (e.host.size() >= NAME_ROOM) continue;
        Slot* free = nullptr;
        for (Slot& x : slots)
            if (x.state == State::Free) free = &x;
        if (!free) break;  // orphans still running hold the rest
        Slot& s = *free;
        s.state = State::Waiting;
        s.orphan = false;
        s.warm = false;
        s.seq = next_seq++;
        s.serial = node->serial;
        s.index = posted_upto;
        s.dir = current_dir;
        current_dir->refs++;
        memcpy(s.name, e.host.c_str(), e.host.size() + 1);
        s.mem.fd = -1;
        s.mem.kept = false;
        s.mem.have_block = s.mem.have_region = s.mem.end_known = false;
        in_window++;
        posted++;
    }
    if (posted_upto >= end) posted += PostWarm(node, end);
    if (posted && idle > 0) pthread_cond_broadcast(&work);  // busy helpers come back for more
    pthread_mutex_unlock(&lock);
}

FileMemory* TakeReadAhead(uint32_t serial, uint32_t index) {
    if (serial != current_serial || !current_dir) return nullptr;
    pthread_mutex_lock(&lock);
    Slot* s = nullptr;
    for (Slot& x : slots)
        if (x.state != State::Free && !x.orphan && x.serial == serial && x.index == index) s = &x;
    if (!s) {
        pthread_mutex_unlock(&lock);
        return nullptr;
    }
    // Entries before it were passed over by the walk.
    for (Slot& x : slots)
        if (x.state != State::Free && !x.orphan && x.seq < s->seq) {
            Discard(x);
            in_window--;
        }
    in_window--;
    if (s->state == State::Waiting) {  // not begun: the walk is as quick itself
        FreeSlot(*s);
        pthread_mutex_unlock(&lock);
        return nullptr;
    }
    if (s->state == State::Running) {
        // A warm file takes microseconds: spin a little before sleeping.
        pthread_mutex_unlock(&lock);
        for (int i = 0; i < 2000 && s->state == State::Running; i++) __builtin_ia32_pause();
        pthread_mutex_lock(&lock);
        walk_waits = true;
        while (s->state == State::Running) pthread_cond_wait(&done, &lock);
        walk_waits = false;
    }
    pthread_mutex_unlock(&lock);
    // Done: no helper touches the slot again until the walk frees it.
    FileMemory* m = s->mem.fd >= 0 ? NewMemory(s->mem.fd, serial, index) : nullptr;
    if (m) {
        int fd = m->fd;
        memcpy(m, &s->mem, sizeof *m);
        m->fd = fd;
        m->serial = serial;
        m->index = index;
        m->kept = false;
        s->mem.fd = -1;  // the record owns it now
    }
    pthread_mutex_lock(&lock);
    FreeSlot(*s);
    pthread_mutex_unlock(&lock);
    return m;
}

// Waits for every helper to finish its file and stop.
static void StopHelpers() {
    pthread_mutex_lock(&lock);
    stopping = true;
    pthread_cond_broadcast(&work);
    while (helpers > 0) pthread_cond_wait(&done, &lock);
    for (Slot& s : slots)
        if (s.state != State::Free) FreeSlot(s);
    stopping = false;
    pthread_mutex_unlock(&lock);
}

void SetReadAheadThreads(int n) {
    LeaveDirectory();
    StopHelpers();
    threads = 0;
    if (n >= 1) {
        threads = n > MAX_THREADS ? MAX_THREADS : n;
        window = (threads - 1) * 4 < MAX_WINDOW ? (threads - 1) * 4 : MAX_WINDOW;
    }
}

}  // namespace plat
