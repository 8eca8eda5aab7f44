// Files read ahead: a helper opens a posted file (no-follow, through the
// directory's shared descriptor) and reads what the scan will read of it;
// the walk's own open of that entry takes the descriptor with what was
// read, waiting if a helper is reading it still.
#include <fcntl.h>

#include <cstring>

#include "platform/posix/host.h"
#include "platform/posix/readahead.h"

namespace plat {

// How long the walk spins on a file a helper is reading before it sleeps:
// a warm file takes microseconds; a disk's read often ends within it too,
// and sleeping costs a wake-up per file (measured: a cold run a fifth slower
// with a spin of a sixteenth of this).
constexpr int64_t WAIT_NS = 50000;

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
    PE_Bytes file = {m.block, m.block_len, false};
    struct stat st;
    if (PE_StartsAsProgram(file) && host::sys.fstat(m.fd, &st) == 0 && S_ISREG(st.st_mode) &&
        uint64_t(st.st_size) >= FIRST_BLOCK) {
        m.end_known = true;
        m.end = uint64_t(st.st_size);
    }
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

// A slot the walk let go of: its helper frees it.
static void FreeAbandoned(Slot& s) {
    if (s.mem.fd >= 0) {
        host::sys.close(s.mem.fd);
        ring.held--;
    }
    s.mem.fd = -1;
    LetGoOfDir(s.dir);
    s.dir = nullptr;
    s.state = State::Free;
    WakeWalk();
}

void RunSlot(Slot& s) {
    State posted = State::Posted;
    if (!s.state.compare_exchange_strong(posted, State::Running)) {
        ring.held--;  // its reservation
        return FreeAbandoned(s);
    }
    bool room = true;
    if (crew.starved) {
        s.mem.fd = -1;
    } else {
        int64_t start = Now();
        room = ReadFile(s.mem, s.dir->fd, s.name);
        CountRead(Now() - start);
    }
    if (s.mem.fd < 0) ring.held--;  // its reservation
    if (!room) crew.starved = true;
    State running = State::Running;
    if (s.state.compare_exchange_strong(running, State::Done)) return WakeWalk();
    FreeAbandoned(s);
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
    pthread_mutex_lock(&crew.lock);
    crew.walk_waits = true;
    while (s.state == State::Running) pthread_cond_wait(&crew.done, &crew.lock);
    crew.walk_waits = false;
    pthread_mutex_unlock(&crew.lock);
    return true;
}

// Whether a slot past the first one still to be taken holds the entry (the
// walk alone writes what a slot names).
static bool PostedLater(uint32_t serial, uint32_t index) {
    for (uint64_t seq = ring.taken + 1; seq < ring.tail; seq++) {
        const Slot& s = ring.slots[seq % RING];
        if (s.serial == serial && s.index == index) return true;
    }
    return false;
}

// The slot read ahead for the entry, waited for if a helper is reading it;
// null when it was never posted or no helper had begun it (the walk is as
// quick itself, and no helper opens it then). Slots posted before it are
// passed over.
static Slot* SlotFor(uint32_t serial, uint32_t index, Came* came) {
    *came = Came::Not;
    while (ring.taken < ring.tail) {
        Slot& s = ring.slots[ring.taken % RING];
        if (crew.list_mode && (s.serial != serial || s.index != index)) {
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
        uint64_t seq = ring.taken++;
        ring.walk_at.store(ring.taken, std::memory_order_relaxed);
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
    if (serial != crew.current_serial || !crew.current_dir) return nullptr;
    if (crew.starved) {
        GiveBackAll();
        policy.paused_for = PAUSE;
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
        ring.lent++;
        s->mem.fd = -1;  // the record owns it now
    }
    FreeSlot(*s);  // a descriptor no record took is given back unread
    return m;
}

}  // namespace plat
