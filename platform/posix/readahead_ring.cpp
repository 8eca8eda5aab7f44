// The read-ahead's ring: the walk posts a directory's files to it in the
// listing's order and takes them in that order; helpers claim runs of it
// without a lock. Descriptors the walk is done with go back through a
// second ring, for a helper to close.
#include <algorithm>
#include <cstring>

#include "platform/posix/host.h"
#include "platform/posix/readahead.h"

namespace plat {

Ring ring;

// The descriptor is read first: once refs is 0 the walk may give the
// record to another directory.
void LetGoOfDir(SharedDir* d) {
    if (!d) return;
    int fd = d->fd;
    if (d->refs.fetch_sub(1) != 1) return;
    host::sys.close(fd);
    ring.dirs_open--;
}

SharedDir* ShareDir(int dirfd) {
    SharedDir* d = nullptr;
    for (SharedDir& x : ring.dirs)
        if (x.refs == 0) d = &x;
    if (!d) return nullptr;
    int fd = host::sys.dupfd(dirfd);
    if (fd < 0) return nullptr;
    ring.dirs_open++;
    d->fd = fd;
    d->refs = 1;
    return d;
}

// The walk's thread makes no call for a descriptor a helper opened (but
// when it gives back everything).
bool CloseGivenBack() {
    int n = 0;
    for (;;) {
        uint64_t h = ring.closing_head;
        if (h >= ring.closing_tail) break;
        int fd = ring.closing[h % RING].load(std::memory_order_relaxed);
        if (!ring.closing_head.compare_exchange_weak(h, h + 1)) continue;
        host::sys.close(fd);
        ring.held--;
        n++;
    }
    if (n) WakeWalk();
    return n > 0;
}

int Reserve(int want) {
    int h = ring.held;
    for (;;) {
        int k = std::min(want, policy.window - h);
        if (k <= 0) return 0;
        if (ring.held.compare_exchange_weak(h, h + k)) return k;
    }
}

int ClaimRun(uint64_t* first) {
    for (;;) {
        if (crew.starved) return 0;
        uint64_t c = ring.claimed, t = ring.tail;
        if (c >= t) return 0;
        int awake = std::max(1, crew.helpers - crew.sleepers);
        uint64_t share = (t - c + uint64_t(awake) - 1) / uint64_t(awake);
        // Near the walk runs are short, so the files it wants next are read
        // side by side, not one after another by one helper.
        uint64_t at = ring.walk_at.load(std::memory_order_relaxed);
        uint64_t near = c > at ? c - at : 1;
        int want = policy.latency_bound ? 1 : int(std::min<uint64_t>(std::min<uint64_t>(CHUNK, share), near));
        int k = Reserve(want);
        if (k == 0) return 0;
        if (ring.claimed.compare_exchange_strong(c, c + uint64_t(k))) {
            *first = c;
            return k;
        }
        ring.held -= k;
        WakeWalk();  // it may wait for the window to empty
    }
}

void Return(int fd) {
    if (!crew.up || ring.closing_tail - ring.closing_head >= RING) {
        host::sys.close(fd);
        ring.held--;
        return;
    }
    uint64_t t = ring.closing_tail;
    ring.closing[t % RING].store(fd, std::memory_order_relaxed);
    ring.closing_tail = t + 1;
}

void GiveBack(int fd) {
    ring.lent--;
    Return(fd);
}

// A descriptor a helper opened is given back to be closed.
void FreeSlot(Slot& s) {
    if (s.mem.fd >= 0) Return(s.mem.fd);
    s.mem.fd = -1;
    LetGoOfDir(s.dir);
    s.dir = nullptr;
    s.state = State::Free;
}

bool WalkClaims(uint64_t seq) {
    uint64_t c = ring.claimed;
    while (c <= seq)
        if (ring.claimed.compare_exchange_weak(c, seq + 1)) return true;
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

void PassOver() {
    uint64_t seq = ring.taken++;
    ring.walk_at.store(ring.taken, std::memory_order_relaxed);
    Slot& s = ring.slots[seq % RING];
    if (WalkClaims(seq)) return FreeSlot(s);
    if (!Abandon(s)) FreeSlot(s);  // Done
}

void PassOverAll() {
    while (ring.taken < ring.tail) PassOver();
}

bool Post(uint64_t seq, const DirNode* node, uint32_t index, SharedDir* dir) {
    Slot& s = ring.slots[seq % RING];
    if (s.state != State::Free) return false;
    const EntryName& e = node->names.entries[index];
    s.serial = node->serial;
    s.index = index;
    s.dir = dir;
    dir->refs++;
    memcpy(s.name, e.host.c_str(), e.host.size() + 1);
    s.mem.fd = -1;
    s.mem.kept = false;
    s.mem.have_block = s.mem.have_region = s.mem.end_known = false;
    s.state = State::Posted;
    return true;
}

void ForgetRingInCopy() {
    ring.taken = ring.tail;
    ring.closing_head = ring.closing_tail.load();
}

}  // namespace plat
