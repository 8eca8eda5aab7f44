// The directories of the path being worked in, from the base down, each
// with the DOS names of its entries. Only the chain of the most recent path
// is held, so memory follows the depth of a walk, not the size of the tree.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <list>
#include <string_view>
#include <time.h>
#include <unordered_map>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

static std::vector<std::unique_ptr<DirNode>> chain;
static Base chain_base = Base::Cwd;
static char chain_drive = 0;
static uint32_t next_serial = 1;

// The last directory resolved and the last name resolved in it: the walk
// names the same directory in every open of its files, and opens each file
// twice in a row.
// Each holds for the way names were looked up when it was made.
static DosPath memo_path;
static size_t memo_count = 0;
static uint32_t memo_serial = 0;
static bool memo_host_first = false;
// The opened name's version memo_path was taken from: while it holds, the
// opened name's prefix is memo_path's without comparing (0: none).
static uint32_t memo_opened_version = 0;
static uint32_t name_serial = 0;  // 0: no name remembered
static std::string name_part;
static Named name_found;
static bool name_host_first = false;

// The entry a search returned last (see NoteFound); 0: none.
static uint32_t found_serial = 0;
static uint32_t found_index = 0;

static void ForgetNames() {
    name_serial = 0;
    found_serial = 0;
}

void NoteFound(DirNode* node, uint32_t index) {
    found_serial = node->serial;
    found_index = index;
}

// Whether name in dir is the entry a search returned last, by its DOS
// name: a lookup by DOS name first leads there (while host names come
// first, it may lead to another entry).
static bool JustFound(const DirNode* dir, const std::string& name) {
    return found_serial == dir->serial && !HostNamesFirst &&
           std::string_view(name) == std::string_view(dir->names.entries[found_index].dos);
}

// Listings of directories dropped from the chain while host names come
// first (a list of files, in any order): a directory named again is not
// listed again while its times say it has not changed. Most recent first,
// up to so many directories and names.
struct Kept {
    std::string key;
    std::unique_ptr<DirNode> node;
    size_t names;
};
static std::list<Kept> kept;
static std::unordered_map<std::string, std::list<Kept>::iterator> kept_by_key;
static size_t kept_names = 0;
constexpr size_t KEPT_DIRECTORIES = 4096;
constexpr size_t KEPT_NAMES = 1 << 18;
// A listing read this long after the directory's last change is whole: a
// change after it gets a later time, even from a coarse clock.
constexpr int64_t SETTLED_NS = 50000000;

// The chain's directories down to level, as one key.
static std::string KeyOf(size_t level, const std::string& last) {
    std::string key{char('0' + int(chain_base)), chain_drive ? chain_drive : '-'};
    for (size_t i = 1; i < level && i < chain.size(); i++) key += "/" + chain[i]->host;
    return key + "/" + last;
}

static void ForgetKept(std::list<Kept>::iterator k) {
    kept_names -= k->names;
    kept_by_key.erase(k->key);
    kept.erase(k);
}

static void Keep(size_t level, std::unique_ptr<DirNode> node) {
    std::string key = KeyOf(level, node->host);
    auto old = kept_by_key.find(key);
    if (old != kept_by_key.end()) ForgetKept(old->second);
    size_t names = node->names.entries.size();
    kept_names += names;
    kept.push_front(Kept{key, std::move(node), names});
    kept_by_key[key] = kept.begin();
    while (!kept.empty() && (kept.size() > KEPT_DIRECTORIES || kept_names > KEPT_NAMES))
        ForgetKept(std::prev(kept.end()));
}

static bool SameTimes(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The kept listing of the directory n (just opened as the child host at
// level), when it still stands.
static void TakeKeptListing(size_t level, DirNode* n) {
    if (kept.empty() || !HostNamesFirst) return;
    auto k = kept_by_key.find(KeyOf(level, n->host));
    if (k == kept_by_key.end()) return;
    DirNode* old = k->second->node.get();
    struct stat now;
    if (host::sys.fstat(n->fd, &now) == 0 && SameTimes(now, old->listed_as)) {
        n->names = std::move(old->names);
        n->kinds = std::move(old->kinds);
        n->listed_as = old->listed_as;
        n->listed = n->keepable = true;
    }
    ForgetKept(k->second);
}

static void DropFrom(size_t level) {
    while (chain.size() > level) {
        host::sys.close(chain.back()->fd);
        chain.back()->fd = -1;
        if (HostNamesFirst && chain.back()->listed && chain.back()->keepable && chain.size() > 1)
            Keep(chain.size() - 1, std::move(chain.back()));
        chain.pop_back();
    }
}

void ForgetDirectories() {
    ForgetNames();
    ListingsMayHaveChanged();
    memo_serial = 0;
    DropFrom(0);
    kept.clear();
    kept_by_key.clear();
    kept_names = 0;
    ForgetTrust();
}

// From the deepest: the directory a search or an open is in is most often it.
DirNode* NodeBySerial(uint32_t serial) {
    for (auto n = chain.rbegin(); n != chain.rend(); ++n)
        if ((*n)->serial == serial) return n->get();
    return nullptr;
}

static bool SameFile(int fd, const char* path) {
    struct stat a, b;
    return host::sys.fstat(fd, &a) == 0 && host::sys.fstatat(AT_FDCWD, path, &b, 0) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static bool SameDirectory(int a, int b) {
    struct stat x, y;
    return host::sys.fstat(a, &x) == 0 && host::sys.fstat(b, &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

static DirNode* OpenBase(Base base, char drive) {
    const char* where = ".";
    if (base == Base::HostRoot) where = "/";
    if (base == Base::Drive) {
        where = DriveMapping(drive);
        if (!where) return nullptr;  // an invalid drive
    }
    int fd = OpenWithRoom(AT_FDCWD, where, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DirNode* n = new DirNode;
    n->fd = fd;
    n->serial = next_serial++;
    // A drive's root and the host root list no "." and "..".
    n->is_root = base != Base::Cwd || SameFile(fd, "/");
    return n;
}

static Kind KindOf(int dirfd, const char* name, unsigned char type) {
    switch (type) {
        case DT_REG: return Kind::File;
        case DT_DIR: return Kind::Dir;
        case DT_LNK: return Kind::Link;
        case DT_UNKNOWN: break;
        default: return Kind::Other;
    }
    struct stat st;
    if (host::sys.fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Other;
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISDIR(st.st_mode)) return Kind::Dir;
    if (S_ISLNK(st.st_mode)) return Kind::Link;
    return Kind::Other;
}

// Names a listing found that the node does not hold yet, one after another
// in `text`, each with its kind and its first eight bytes as a number that
// orders as they do (no host name holds a NUL), so most comparisons of a
// sort take one step.
struct Fresh {
    std::string text;
    struct Name {
        uint64_t head;
        uint32_t at, length;
        Kind kind;
    };
    std::vector<Name> names;
    std::vector<std::string> hosts;  // the names in order, for the node's entries
};

// A name's first eight bytes (zeros past its end) as a number whose order is theirs.
static uint64_t HeadOf(const char* name, size_t length) {
    uint64_t head = 0;
    if (length >= 8)
        memcpy(&head, name, 8);
    else
        memcpy(&head, name, length);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    head = __builtin_bswap64(head);
#endif
    return head;
}

static void Note(Fresh& fresh, const char* name, size_t length, Kind kind) {
    uint64_t head = HeadOf(name, length);
    fresh.names.push_back(Fresh::Name{head, uint32_t(fresh.text.size()), uint32_t(length), kind});
    fresh.text.append(name, length);
}

// How two names that share their first eight bytes order by the rest of
// the shorter's length, as memcmp would: eight bytes a step, the last step
// overlapping bytes already found equal. The bench's and many real names
// tie on their first sixteen, where a call of memcmp costs more.
static int OrderAfterHead(const char* a, const char* b, uint32_t shorter) {
    for (uint32_t at = 8; at < shorter; at += 8) {
        uint32_t from = at + 8 <= shorter ? at : shorter - 8;
        uint64_t x = HeadOf(a + from, 8), y = HeadOf(b + from, 8);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Appends names sorted by host name (bytes as unsigned), as the listing is
// every time.
static void Append(DirNode* node, Fresh& fresh) {
    const std::string& text = fresh.text;
    std::sort(fresh.names.begin(), fresh.names.end(), [&text](const Fresh::Name& a, const Fresh::Name& b) {
        if (a.head != b.head) return a.head < b.head;
        // Equal heads: the same name shorter than eight bytes, or two that
        // share their first eight.
        int order = OrderAfterHead(text.data() + a.at, text.data() + b.at, std::min(a.length, b.length));
        if (order != 0) return order < 0;
        return a.length != b.length ? a.length < b.length : a.kind < b.kind;
    });
    fresh.hosts.clear();
    fresh.hosts.reserve(fresh.names.size());
    node->kinds.reserve(node->kinds.size() + fresh.names.size());
    for (const Fresh::Name& n : fresh.names) {
        fresh.hosts.emplace_back(text, n.at, n.length);
        node->kinds.push_back(n.kind);
    }
    AddHostNames(node->names, fresh.hosts);
}

void KillEntry(DirNode* node, uint32_t index) {
    ForgetNames();
    KillName(node->names, index);
}

bool NextListed(const char* buf, size_t len, size_t* at, const char** name, unsigned char* type) {
    while (*at < len) {
        const struct dirent64* de = reinterpret_cast<const struct dirent64*>(buf + *at);
        *at += de->d_reclen;
        const char* n = de->d_name;
        if (de->d_ino == 0) continue;  // a deleted entry, as readdir leaves it out
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        *name = n;
        *type = de->d_type;
        return true;
    }
    return false;
}

// The entries of one buffer of a listing: those already listed in node are
// marked in seen, the others added to fresh.
static void TakeEntries(const char* buf, size_t len, DirNode* node, std::vector<bool>& seen, Fresh& fresh) {
    const char* name;
    unsigned char type;
    for (size_t at = 0; NextListed(buf, len, &at, &name, &type);) {
        size_t length = strlen(name);
        uint32_t known = FindHost(node->names, name, length);
        if (known != NO_NAME) {
            seen[known] = true;
            continue;
        }
        Note(fresh, name, length, KindOf(node->fd, name, type));
    }
}

// The entries of the directory open at fd. False when the host's listing
// failed part way.
static bool ReadEntries(int fd, DirNode* node, std::vector<bool>& seen, Fresh& fresh) {
    alignas(8) char buf[LISTING_BUFFER];
    for (;;) {
        ssize_t got = host::sys.getdents(fd, buf, sizeof buf);
        // A directory removed since it was opened has nothing more to
        // list, as readdir takes it.
        if (got < 0 && errno == ENOENT) return true;
        if (got < 0) return false;
        if (got == 0) return true;
        TakeEntries(buf, size_t(got), node, seen, fresh);
    }
}

// Its listing from a helper, when one stands: taken once.
static bool TakeListingAhead(DirNode* node, std::vector<bool>& seen, Fresh& fresh) {
    bool stands = node->ahead_generation != 0 && node->ahead_generation == ReadAheadGeneration();
    if (stands) TakeEntries(node->ahead.data(), node->ahead.size(), node, seen, fresh);
    node->ahead_generation = 0;
    std::string().swap(node->ahead);
    return stands;
}

bool Refresh(DirNode* node) {
    ForgetNames();  // a name may mean another entry once the listing changed
    node->listed = true;
    std::vector<bool> seen(node->names.entries.size(), false);
    // Kept from listing to listing, so its room is found once.
    static Fresh fresh;
    fresh.text.clear();
    fresh.names.clear();
    node->keepable = false;
    if (!TakeListingAhead(node, seen, fresh)) {
        int fd = OpenWithRoom(node->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        if (HostNamesFirst && host::sys.fstat(fd, &node->listed_as) == 0) {
            struct timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            int64_t since = (int64_t(now.tv_sec) - int64_t(node->listed_as.st_mtim.tv_sec)) * 1000000000 +
                            (now.tv_nsec - node->listed_as.st_mtim.tv_nsec);
            int64_t since_c = (int64_t(now.tv_sec) - int64_t(node->listed_as.st_ctim.tv_sec)) * 1000000000 +
                              (now.tv_nsec - node->listed_as.st_ctim.tv_nsec);
            node->keepable = since > SETTLED_NS && since_c > SETTLED_NS;
        }
        // A listing cut short by an error says nothing of the entries it missed.
        bool whole = ReadEntries(fd, node, seen, fresh);
        host::sys.close(fd);
        if (!whole) return false;
    }
    for (uint32_t i = 0; i < seen.size(); i++)
        if (!seen[i]) KillEntry(node, i);
    Append(node, fresh);
    return true;
}

void AddEntry(DirNode* node, const std::string& host, Kind kind) {
    ForgetNames();
    if (!node->listed || FindHost(node->names, host) != NO_NAME) return;
    Fresh fresh;
    Note(fresh, host.data(), host.size(), kind);
    Append(node, fresh);
}

uint32_t Lookup(DirNode* node, const std::string& name) {
    if (!node->listed) Refresh(node);
    uint32_t index = FindName(node->names, name);
    if (index != NO_ENTRY) return index;
    Refresh(node);  // it may have appeared since the directory was read
    return FindName(node->names, name);
}

static bool IsParent(const std::string& part) { return part.size() == 2 && part[0] == '.' && part[1] == '.'; }

static bool SamePrefix(const DosPath& a, const DosPath& b, size_t count) {
    if (a.base != b.base || a.drive != b.drive || a.parts.size() < count || b.parts.size() < count)
        return false;
    for (size_t i = 0; i < count; i++)
        if (a.parts[i] != b.parts[i]) return false;
    return true;
}

static DirNode* ResolveAnew(const DosPath& path, size_t count);

// A directory still held under the path it was reached by is the one the
// path names: ResolveAnew would walk down to the same node. A node keeps
// its place in the chain until it is dropped.
// The opened name's version when path is that name and its first count
// components stay with the version (OpenedNamePrefix); 0 otherwise.
static uint32_t OpenedVersionOf(const DosPath& path, size_t count) {
    OpenedPrefix o = OpenedNamePrefix();
    return o.path == &path && count <= o.parts ? o.version : 0;
}

// The opened name's prefix once found memo_path's stays so while its
// version does: the walk's opens in one directory compare it once.
static bool SameAsMemo(const DosPath& path, size_t count, uint32_t opened_version) {
    if (opened_version && opened_version == memo_opened_version) return true;
    if (!SamePrefix(path, memo_path, count)) return false;
    memo_opened_version = opened_version;
    return true;
}

DirNode* HeldDirectoryOf(const DosPath& path) {
    if (path.parts.empty() || path.trailing) return nullptr;
    size_t count = path.parts.size() - 1;
    if (!memo_serial || memo_count != count || memo_host_first != HostNamesFirst || count >= chain.size() ||
        chain[count]->serial != memo_serial || !SamePrefix(path, memo_path, count))
        return nullptr;
    return chain[count].get();
}

DirNode* ResolveDir(const DosPath& path, size_t count) {
    uint32_t opened_version = OpenedVersionOf(path, count);
    if (memo_serial && memo_count == count && memo_host_first == HostNamesFirst && count < chain.size() &&
        chain[count]->serial == memo_serial && SameAsMemo(path, count, opened_version))
        return chain[count].get();
    DirNode* n = ResolveAnew(path, count);
    memo_serial = n ? n->serial : 0;
    if (n) {
        memo_path = path;
        memo_count = count;
        memo_host_first = HostNamesFirst;
        memo_opened_version = opened_version;
    }
    return n;
}

static DirNode* ResolveAnew(const DosPath& path, size_t count) {
    if (chain.empty() || chain_base != path.base || chain_drive != path.drive) {
        DropFrom(0);
        DirNode* base = OpenBase(path.base, path.drive);
        if (!base) return nullptr;
        chain.emplace_back(base);
        chain_base = path.base;
        chain_drive = path.drive;
    }
    for (size_t i = 0; i < count; i++) {
        DirNode* parent = chain[i].get();
        const std::string& part = path.parts[i];
        // ".." is never a link; at a drive's root it is the root, as on DOS,
        // so no path leaves the directory a drive is mapped to.
        std::string host = parent->is_root ? "." : "..";
        bool follow = true;
        uint32_t index = NO_ENTRY;
        if (!IsParent(part)) {
            index = Lookup(parent, part);
            if (index == NO_ENTRY) return errno = ENOENT, nullptr;  // errno says why, for a typed path
            Kind kind = parent->kinds[index];
            follow = kind == Kind::Link && Trusted(path, i);
            if (kind != Kind::Dir && !follow) return errno = ENOTDIR, nullptr;
            host = parent->names.entries[index].host;
        }
        if (chain.size() > i + 1 && chain[i + 1]->host == host) continue;
        DropFrom(i + 1);
        // A subdirectory a helper opened (never through a link) and listed.
        std::string ahead;
        int fd = index != NO_ENTRY && !follow ? TakeListedAhead(parent->serial, index, &ahead) : -1;
        uint64_t generation = fd >= 0 ? ReadAheadGeneration() : 0;
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
        if (fd < 0) fd = OpenWithRoom(parent->fd, host.c_str(), flags);
        if (fd < 0) return nullptr;
        DirNode* n = new DirNode;
        n->fd = fd;
        n->ahead.swap(ahead);
        n->ahead_generation = generation;
        n->host = host;
        n->serial = next_serial++;
        // A ".." that comes back to the base is the root again.
        n->is_root = host == "." ? parent->is_root
                                 : host == ".." && chain[0]->is_root && SameDirectory(fd, chain[0]->fd);
        if (generation == 0 && host != "." && host != "..") TakeKeptListing(i + 1, n);
        chain.emplace_back(n);
    }
    return chain[count].get();
}

Named ResolveName(const DosPath& p) {
    Named r;
    if (p.parts.empty() || IsParent(p.parts.back())) return r;
    DirNode* dir = ResolveDir(p, p.parts.size() - 1);
    if (!dir) return r;
    if (name_serial == dir->serial && name_part == p.parts.back() && name_host_first == HostNamesFirst) {
        r = name_found;
        r.follow = Trusted(p, p.parts.size() - 1);  // the trusted path may be set anew
        return r;
    }
    if (JustFound(dir, p.parts.back())) {
        r.dir = dir;
        r.index = found_index;
        r.follow = Trusted(p, p.parts.size() - 1);
        return r;
    }
    uint32_t index = Lookup(dir, p.parts.back());
    if (index == NO_ENTRY) return r;
    r.dir = dir;
    r.index = index;
    r.follow = Trusted(p, p.parts.size() - 1);
    name_serial = dir->serial;
    name_part = p.parts.back();
    name_found = r;
    name_host_first = HostNamesFirst;
    return r;
}

bool HostNamesOf(const DosPath& p, std::vector<std::string>* names) {
    if (p.parts.empty()) return ResolveDir(p, 0) != nullptr;
    Named n = ResolveName(p);
    if (!n.dir) return false;
    // Resolving the name left the chain down to its directory in place.
    for (size_t i = 1; i < p.parts.size(); i++) names->push_back(chain[i]->host);
    names->push_back(n.dir->names.entries[n.index].host);
    return true;
}

}  // namespace plat
