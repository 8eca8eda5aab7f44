// Directories listed ahead, in the walk's order. The walk goes through a
// tree depth first, each directory's entries in byte order, so the
// directories it will enter next are known once their parents are listed:
// a plan holds them in that order, from the walk's directory on, and
// helpers list the first of them not listed yet, several at once, each
// kept (its descriptor and whole listing) until the walk opens it. Each
// listing a helper makes adds its subdirectories to the plan, right after
// it. A directory is named by its host path below the walk's anchor (see
// DirNode), and reached from there one name at a time, never through a
// link, as the walk reaches it. On a cold disk the helper also asks the host to start
// reading the files each lists first. A listing made before the run last
// wrote is dropped.
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "platform/posix/host.h"
#include "platform/posix/readahead.h"

namespace plat {

constexpr size_t PLAN = 256;       // directories the plan names at most: memory stays flat
constexpr int LISTED_MOST = WARM_QUEUE;  // of them listed and held at once: descriptors too
constexpr size_t DEEPEST = 64;     // names in a path the plan takes

enum class Step : uint8_t { Waiting, Listing, Listed };

struct Planned {
    std::string rel;  // host names below the anchor, joined by '/'
    Step step = Step::Waiting;
    uint64_t id = 0;  // to find it again after the plan has moved
    int fd = -1;      // Listed: the directory, counted in ring.held
    std::string bytes;
};

// Under the lock, but for `waiting`, which helpers read to know whether to wake.
struct Plan {
    std::vector<Planned> dirs;  // in the walk's order
    uint32_t base_serial = 0;  // the anchor's
    SharedDir* base = nullptr;  // the walk's anchor, for helpers to reach from
    std::atomic<int> listed{0};
    std::atomic<int> waiting{0};
    uint64_t ids = 0;
    uint64_t generation = 1;  // raised whenever the run writes
};
static Plan plan;

// Depth first, each directory's entries in byte order (as the walk lists
// them): the separator orders below every byte of a name, so a directory
// comes before its subdirectories, and they before its next sibling.
static bool WalkedBefore(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char x = a[i] == '/' ? 0 : static_cast<unsigned char>(a[i]);
        unsigned char y = b[i] == '/' ? 0 : static_cast<unsigned char>(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

static size_t Depth(const std::string& rel) { return size_t(std::count(rel.begin(), rel.end(), '/')) + 1; }

static std::string Below(const std::string& rel, const std::string& name) {
    return rel.empty() ? name : rel + "/" + name;
}

bool WarmWaits() { return plan.waiting > 0 && plan.listed < LISTED_MOST; }
int WarmWaiting() { return plan.waiting; }

// Under the lock: a listed directory's descriptor is let go of, and it
// waits to be listed again. The walk's thread gives it to a helper to close.
static void Unlist(Planned& p, bool walk) {
    if (p.step != Step::Listed) return;
    if (walk) {
        Return(p.fd);
    } else {
        host::sys.close(p.fd);
        ring.held--;
    }
    p.fd = -1;
    std::string().swap(p.bytes);
    p.step = Step::Waiting;
    plan.listed--;
    plan.waiting++;
}

// Under the lock: the directories from `from` on leave the plan.
static void DropPlanFrom(size_t from, bool walk) {
    for (size_t i = from; i < plan.dirs.size(); i++) {
        Unlist(plan.dirs[i], walk);
        if (plan.dirs[i].step == Step::Waiting) plan.waiting--;
    }
    plan.dirs.resize(std::min(from, plan.dirs.size()));
}

// Under the lock: names the directories in rels (in the walk's order, all
// after the one at `at`) right after it, those already there passed over.
// The plan keeps the first PLAN.
static void Insert(size_t at, const std::vector<std::string>& rels, bool walk) {
    size_t where = at;
    for (const std::string& r : rels) {
        while (where < plan.dirs.size() && WalkedBefore(plan.dirs[where].rel, r)) where++;
        if (where < plan.dirs.size() && plan.dirs[where].rel == r) continue;
        if (where >= PLAN) break;
        if (Depth(r) > DEEPEST) continue;
        Planned p;
        p.rel = r;
        p.id = ++plan.ids;
        plan.dirs.insert(plan.dirs.begin() + long(where), std::move(p));
        plan.waiting++;
        where++;
    }
    if (plan.dirs.size() > PLAN) DropPlanFrom(PLAN, walk);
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

constexpr size_t WARM_FILES = MAX_WINDOW;

// Keeps the sorted first `most` of names, with name.
static void KeepFirst(std::vector<std::string>* names, const char* name, size_t most) {
    if (names->size() >= most && strcmp(name, names->back().c_str()) >= 0) return;
    std::string n = name;
    names->insert(std::upper_bound(names->begin(), names->end(), n), n);
    if (names->size() > most) names->pop_back();
}

// The whole listing of the directory open at fd, read as the walk reads
// it, with its subdirectories (those the listing says are) in the walk's
// order and its first regular files. False when it
// took more than one buffer or failed: the walk lists it itself.
static bool ListWhole(int fd, std::string* bytes, std::vector<std::string>* dirs, std::vector<std::string>* files) {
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
        for (size_t at = 0; NextListed(buf, size_t(got), &at, &name, &type);) {
            if (type == DT_DIR && strlen(name) < NAME_ROOM) KeepFirst(dirs, name, PLAN);
            if (type == DT_REG) KeepFirst(files, name, WARM_FILES);
        }
    }
}

// Opens the directory rel names below base, one name at a time and
// never through a link; two descriptors at most at once. -1 when it
// cannot, with errno.
static int OpenBelow(int base, const std::string& rel) {
    int fd = -1;
    size_t from = 0;
    for (;;) {
        size_t slash = rel.find('/', from);
        std::string name = rel.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        int next = host::sys.openat(fd >= 0 ? fd : base, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW, 0);
        int err = errno;
        if (fd >= 0) host::sys.close(fd);
        if (next < 0) return errno = err, -1;
        fd = next;
        if (slash == std::string::npos) return fd;
        from = slash + 1;
    }
}

// Under the lock: the directory with this id, or null once it left the plan.
static Planned* Find(uint64_t id, size_t* at) {
    for (size_t i = 0; i < plan.dirs.size(); i++)
        if (plan.dirs[i].id == id) return *at = i, &plan.dirs[i];
    return nullptr;
}

// Under the lock: the first directory waiting, when the window of listings
// has room for it; the furthest listing gives its room to one the walk
// reaches sooner.
static Planned* NextToList() {
    size_t first = plan.dirs.size();
    for (size_t i = 0; i < plan.dirs.size() && first == plan.dirs.size(); i++)
        if (plan.dirs[i].step == Step::Waiting) first = i;
    if (first == plan.dirs.size()) return nullptr;
    if (plan.listed >= LISTED_MOST) {
        size_t last = plan.dirs.size();
        while (last > first && plan.dirs[last - 1].step != Step::Listed) last--;
        if (last == first) return nullptr;
        Unlist(plan.dirs[last - 1], false);
    }
    return &plan.dirs[first];
}

// Under the lock: a directory a helper could not list leaves the plan, for
// the walk to list itself.
static void UnplanLocked(uint64_t id) {
    size_t at = 0;
    Planned* p = Find(id, &at);
    if (!p || p->step != Step::Listing) return;
    plan.dirs.erase(plan.dirs.begin() + long(at));
}

static void Unplan(uint64_t id) {
    pthread_mutex_lock(&crew.lock);
    UnplanLocked(id);
    pthread_mutex_unlock(&crew.lock);
}

// Keeps the listing for the walk and plans its subdirectories, unless the
// run wrote since it began (the walk then lists it) or the directory left
// the plan; true when it was kept (its descriptor then stays counted).
static bool KeepListing(uint64_t id, int fd, std::string& bytes, const std::vector<std::string>& dirs,
                        uint64_t began) {
    pthread_mutex_lock(&crew.lock);
    size_t at = 0;
    Planned* p = Find(id, &at);
    bool keep = p && p->step == Step::Listing && began == plan.generation && !crew.starved && !crew.stopping;
    if (keep) {
        p->step = Step::Listed;
        p->fd = fd;
        p->bytes.swap(bytes);
        plan.listed++;
        std::vector<std::string> rels;
        rels.reserve(dirs.size());
        for (const std::string& d : dirs) rels.push_back(Below(p->rel, d));
        Insert(at + 1, rels, false);
    } else {
        UnplanLocked(id);  // the walk lists it itself
    }
    pthread_mutex_unlock(&crew.lock);
    return keep;
}

// Lists the directory for the walk to take when it gets there. On a cold
// disk (the walk waits, or this listing took long) the host is also asked to start reading the files it lists first,
// as many as the window: the helpers' reads when the walk gets there are
// then served from the host's cache, and a helper keeps many reads in
// flight, not one. Two descriptors at most. False when the host had no
// room; *kept when the directory's descriptor was kept with its listing.
static bool Warm(int base, const std::string& rel, uint64_t id, uint64_t began, bool* kept) {
    *kept = false;
    int64_t start = Now();
    int fd = OpenBelow(base, rel);
    if (fd < 0) {
        bool room = !OutOfRoom(errno);
        Unplan(id);
        return room;
    }
    std::string bytes;
    std::vector<std::string> dirs, files;
    bool whole = ListWhole(fd, &bytes, &dirs, &files);
    // A directory that came from the disk, not the cache, most often holds
    // files that are not in the cache either.
    bool hint = policy.latency_bound || policy.eager || IsSlow(Now() - start);
    if (!hint) files.clear();
    bool room = true;
    for (size_t i = 0; i < files.size() && room; i++) room = Hint(fd, files[i].c_str());
    *kept = whole && room && KeepListing(id, fd, bytes, dirs, began);
    if (!*kept) host::sys.close(fd);
    if (!whole || !room) Unplan(id);
    return room;
}

bool WarmOne() {
    if (!WarmWaits() || crew.starved) return false;
    int r = Reserve(2);
    if (r < 2) {
        ring.held -= r;
        WakeWalk();
        return false;
    }
    std::string rel;
    uint64_t id = 0, began = 0;
    SharedDir* base = nullptr;
    pthread_mutex_lock(&crew.lock);
    Planned* p = plan.base ? NextToList() : nullptr;
    if (p) {
        p->step = Step::Listing;
        plan.waiting--;
        rel = p->rel;
        id = p->id;
        began = plan.generation;
        base = plan.base;
        base->refs++;
    }
    pthread_mutex_unlock(&crew.lock);
    bool kept = false;
    if (base) {
        if (!Warm(base->fd, rel, id, began, &kept)) crew.starved = true;
        LetGoOfDir(base);
    }
    ring.held -= kept ? 1 : 2;
    WakeWalk();
    return base != nullptr;
}

// Under the lock: the plan is of another anchor from now on.
static void DropPlan() {
    DropPlanFrom(0, false);
    LetGoOfDir(plan.base);
    plan.base = nullptr;
    plan.base_serial = 0;
}

void PostWarm(const DirNode* node, uint32_t end) {
    const DirNode* base = NodeBySerial(node->anchor);
    if (!base) {
        crew.warmed_upto = end;
        return;
    }
    pthread_mutex_lock(&crew.lock);
    if (plan.base_serial != base->serial) {
        DropPlan();
        plan.base = ShareDir(base->fd);
        if (plan.base) plan.base_serial = base->serial;
    }
    if (plan.base) {
        // What the walk has passed, it does not come back to.
        size_t passed = 0;
        while (passed < plan.dirs.size() && !WalkedBefore(node->rel, plan.dirs[passed].rel)) passed++;
        if (passed > 0) {
            std::vector<Planned> ahead(std::make_move_iterator(plan.dirs.begin() + long(passed)),
                                       std::make_move_iterator(plan.dirs.end()));
            plan.dirs.resize(passed);
            DropPlanFrom(0, true);
            plan.dirs.swap(ahead);
        }
        std::vector<std::string> rels;
        for (uint32_t i = crew.warmed_upto; i < end; i++) {
            const EntryName& e = node->names.entries[i];
            if (!e.alive || node->kinds[i] != Kind::Dir || e.host.size() >= NAME_ROOM) continue;
            rels.push_back(Below(node->rel, e.host));
        }
        std::sort(rels.begin(), rels.end(), WalkedBefore);
        Insert(0, rels, true);
    }
    crew.warmed_upto = end;
    pthread_mutex_unlock(&crew.lock);
}

// The listings leave the plan: the walk lists those directories itself.
void DropListedAhead() {
    plan.generation++;
    size_t kept = 0;
    for (size_t i = 0; i < plan.dirs.size(); i++) {
        Planned& p = plan.dirs[i];
        if (p.step == Step::Listed) {
            Unlist(p, false);
            plan.waiting--;
            continue;
        }
        if (kept != i) plan.dirs[kept] = std::move(p);
        kept++;
    }
    plan.dirs.resize(kept);
}

void DropListings() {
    DropPlan();
    plan.generation++;
}

uint64_t ReadAheadGeneration() { return plan.generation; }

int TakeListedAhead(const DirNode* parent, uint32_t index, std::string* bytes) {
    if (!crew.up || parent->anchor != plan.base_serial) return -1;
    std::string rel = Below(parent->rel, parent->names.entries[index].host);
    int fd = -1;
    pthread_mutex_lock(&crew.lock);
    for (size_t i = 0; i < plan.dirs.size(); i++) {
        Planned& p = plan.dirs[i];
        if (p.rel != rel) continue;
        if (p.step == Step::Listing) break;  // its helper's listing is dropped when the walk goes on
        if (p.step == Step::Listed) {
            fd = p.fd;
            bytes->swap(p.bytes);
            plan.listed--;
            ring.held--;  // the walk's now
        } else {
            plan.waiting--;
        }
        plan.dirs.erase(plan.dirs.begin() + long(i));
        break;
    }
    pthread_mutex_unlock(&crew.lock);
    return fd;
}

void ForgetListingsInCopy() {
    // What the plan holds is the threads' and the parent's: left as it is,
    // never closed nor freed here.
    new (&plan.dirs) std::vector<Planned>();
    plan.base = nullptr;
    plan.base_serial = 0;
    plan.listed = 0;
    plan.waiting = 0;
}

}  // namespace plat
