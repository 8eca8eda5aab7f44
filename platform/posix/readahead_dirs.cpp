// Directories listed ahead: once a directory's files are posted, its
// subdirectories wait for a helper to open (without following a link) and
// list whole, for the walk to take when it opens one. On a cold disk the
// helper also asks the host to start reading the files each lists first.
// A listing made before the run last wrote is dropped.
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/posix/host.h"
#include "platform/posix/readahead.h"

namespace plat {

// Subdirectories to list ahead, under the lock: helpers take them when no
// file waits; they stay when the walk leaves the directory.
struct ToWarm {
    SharedDir* dir;
    uint32_t serial, index;  // the entry in its parent
    char name[NAME_ROOM];
};

// Subdirectories listed ahead, for the walk to take when it opens one: the
// descriptor and the whole listing as the host gave it. Under the lock;
// each descriptor counts in ring.held until the walk takes it.
struct ListedAhead {
    uint32_t serial = 0, index = 0;
    int fd = -1;
    std::string bytes;
    uint64_t made = 0;  // for the oldest to make room
};

struct Warming {
    ToWarm queue[WARM_QUEUE];
    int n_queued = 0;
    std::atomic<int> waiting{0};
    ListedAhead listed[WARM_QUEUE];
    uint64_t listings_made = 0;
    uint64_t generation = 1;  // raised (under the lock) whenever the run writes
};
static Warming warming;

bool WarmWaits() { return warming.waiting > 0; }
int WarmWaiting() { return warming.waiting; }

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
    ring.held--;
    a.fd = -1;
    a.bytes.clear();
}

// Keeps the listing for the walk, unless the run wrote since it began;
// true when it was kept (its descriptor then stays counted).
static bool KeepListing(const ToWarm& l, int fd, std::string& bytes, uint64_t began) {
    pthread_mutex_lock(&crew.lock);
    bool keep = began == warming.generation && !crew.starved && !crew.stopping;
    if (keep) {
        ListedAhead* slot = nullptr;  // a free one, else the oldest
        for (ListedAhead& a : warming.listed) {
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
        slot->made = ++warming.listings_made;
    }
    pthread_mutex_unlock(&crew.lock);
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
    bool hint = policy.latency_bound || policy.eager;
    bool whole = ListWhole(fd, &bytes, hint ? &files : nullptr);
    bool room = true;
    for (size_t i = 0; i < files.size() && room; i++) room = Hint(fd, files[i].c_str());
    *kept = whole && room && KeepListing(l, fd, bytes, began);
    if (!*kept) host::sys.close(fd);
    return room;
}

bool WarmOne() {
    if (warming.waiting == 0 || crew.starved) return false;
    int r = Reserve(2);
    if (r < 2) {
        ring.held -= r;
        WakeWalk();
        return false;
    }
    ToWarm l;
    bool got = false;
    uint64_t began = 0;
    pthread_mutex_lock(&crew.lock);
    if (warming.n_queued > 0) {
        l = warming.queue[0];
        memmove(warming.queue, warming.queue + 1, sizeof(ToWarm) * size_t(warming.n_queued - 1));
        warming.n_queued--;
        warming.waiting--;
        got = true;
        began = warming.generation;
    }
    pthread_mutex_unlock(&crew.lock);
    bool kept = false;
    if (got) {
        if (!Warm(l, began, &kept)) crew.starved = true;
        LetGoOfDir(l.dir);
    }
    ring.held -= kept ? 1 : 2;
    WakeWalk();
    return got;
}

void PostWarm(const DirNode* node, uint32_t end) {
    pthread_mutex_lock(&crew.lock);
    for (; crew.warmed_upto < end && warming.n_queued < WARM_QUEUE; crew.warmed_upto++) {
        const EntryName& e = node->names.entries[crew.warmed_upto];
        if (!e.alive || node->kinds[crew.warmed_upto] != Kind::Dir || e.host.size() >= NAME_ROOM) continue;
        ToWarm& l = warming.queue[warming.n_queued++];
        l.dir = crew.current_dir;
        l.serial = node->serial;
        l.index = crew.warmed_upto;
        crew.current_dir->refs++;
        memcpy(l.name, e.host.c_str(), e.host.size() + 1);
        warming.waiting++;
    }
    pthread_mutex_unlock(&crew.lock);
}

void DropListedAhead() {
    warming.generation++;
    for (ListedAhead& a : warming.listed) CloseListedAhead(a);
}

void DropListings() {
    for (int i = 0; i < warming.n_queued; i++) LetGoOfDir(warming.queue[i].dir);
    warming.n_queued = 0;
    warming.waiting = 0;
    DropListedAhead();
}

uint64_t ReadAheadGeneration() { return warming.generation; }

int TakeListedAhead(uint32_t serial, uint32_t index, std::string* bytes) {
    if (!crew.up) return -1;
    int fd = -1;
    pthread_mutex_lock(&crew.lock);
    for (ListedAhead& a : warming.listed) {
        if (a.fd < 0 || a.serial != serial || a.index != index) continue;
        fd = a.fd;
        bytes->swap(a.bytes);
        a.bytes.clear();
        a.fd = -1;
        ring.held--;  // the walk's now
        break;
    }
    pthread_mutex_unlock(&crew.lock);
    return fd;
}

void ForgetListingsInCopy() {
    warming.n_queued = 0;
    warming.waiting = 0;
    for (ListedAhead& a : warming.listed) a.fd = -1;
}

}  // namespace plat
