// The containers entered as directories. Each stands for a drive of its
// own while it is open: a path through it is routed to the way that reads
// it (archives here, disk images to the image way) as the path within it.
// At most CONTAINER_DRIVES are open at once; the one let go is opened again
// when a path names it.
#include <algorithm>
#include <cstring>

#include "platform/archive/archive.h"
#include "platform/imagefile.h"

namespace plat {

static bool looking_inside = false;
static Container containers[CONTAINER_DRIVES];
static int open_count = 0;  // of containers: none, and no path needs looking at
static bool AnyOpen() { return open_count > 0; }
static uint32_t next_serial = 1;
static uint64_t clock_ticks = 0;
// The verdict of the file last closed after its first block was read.
static struct {
    uint8_t verdict = 0;
    char name[dos::MAXMERGE] = "";
} last_closed;
// The last path routed through a container: the containers along it are
// in use by the walk's searches, and are never let go.
static DosPath last_routed;

bool IsContainerDrive(char drive) {
    return drive >= FIRST_CONTAINER_DRIVE && drive < FIRST_CONTAINER_DRIVE + CONTAINER_DRIVES;
}

Container* ContainerOfDrive(char drive) {
    if (!IsContainerDrive(drive)) return nullptr;
    Container& c = containers[drive - FIRST_CONTAINER_DRIVE];
    return c.used ? &c : nullptr;
}

static char DriveOf(const Container& c) { return char(FIRST_CONTAINER_DRIVE + (&c - containers)); }

bool ContainerImageOf(char drive, std::string* file, bool* writable, unsigned* volume) {
    Container* c = ContainerOfDrive(drive);
    if (!c || !c->image) return false;
    *file = HostName(c->fd, c->host_file);
    *writable = c->host_file;
    *volume = c->volume;
    return true;
}

// How many components of path the container's own path is, or -1 when
// path does not go through it (a drive mapped to a container: 0).
static long MatchLength(const Container& c, const DosPath& path) {
    if (!c.used || c.at.base != path.base || c.at.drive != path.drive ||
        c.at.parts.size() > path.parts.size() ||
        (c.at.parts.size() == path.parts.size() && !path.trailing && !c.at.parts.empty()))
        return -1;
    for (size_t i = 0; i < c.at.parts.size(); i++)
        if (Upper(path.parts[i]) != c.at.parts[i]) return -1;
    return long(c.at.parts.size());
}

static Container* Along(const DosPath& path) {
    Container* best = nullptr;
    long longest = -1;
    for (Container& c : containers) {
        long n = MatchLength(c, path);
        if (n > longest) {
            longest = n;
            best = &c;
        }
    }
    return best;
}

bool ContainersRoute() { return looking_inside && AnyOpen(); }

Container* RouteInto(const DosPath& path, DosPath* within) {
    Container* c = ContainersRoute() ? Along(path) : nullptr;
    if (!c) return nullptr;
    c->touched = ++clock_ticks;
    last_routed = path;
    within->base = Base::Drive;
    within->drive = DriveOf(*c);
    within->parts.assign(path.parts.begin() + long(c->at.parts.size()), path.parts.end());
    within->trailing = path.trailing;
    return c;
}

static void LetGo(Container& c) {
    char drive = DriveOf(c);
    if (c.image)
        image::ForgetDrive(drive);
    else
        ForgetArchive(drive);
    if (c.fd >= 0) CloseHost(c.fd);
    for (int fd : c.later_fds) CloseHost(fd);
    c = Container();
    open_count--;
}

// A free drive, the least recently used container let go for it when all
// are taken; null when every one is along the path in use.
static Container* FreeSlot() {
    Container* oldest = nullptr;
    for (Container& c : containers) {
        if (!c.used) return &c;
        if (MatchLength(c, last_routed) >= 0) continue;
        if (!oldest || c.touched < oldest->touched) oldest = &c;
    }
    if (oldest) LetGo(*oldest);
    return oldest;
}

static std::string Joined(const DosPath& p, size_t count) {
    std::string s;
    if (p.base == Base::Drive) s = std::string(1, p.drive) + ":";
    if (p.base == Base::HostRoot) s = "\\";
    for (size_t i = 0; i < count; i++) {
        if (i) s += "\\";
        s += p.parts[i];
    }
    return s;
}

// What a file's bytes are, from its first block and, when that leaves it
// open, the bytes at 32 KiB or at its end (its length asked for only then).
struct Bytes {
    const Handle* h;  // else the host descriptor
    int fd;
};
static long ReadBytes(const Bytes& b, void* buf, size_t count, uint64_t offset) {
    return b.h ? b.h->way->ReadAt(*b.h, buf, count, offset) : ReadHost(b.fd, buf, count, offset);
}

static bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A later segment of an EWF set is a part of the set, unless no earlier
// segment lies beside it by name (DISK.E01 for DISK.E03): the set then lacks
// its start, and its lowest segment there stands for it, to be said unread
// rather than left out. Only for names of the usual .E01 to .E99.
static bool StandsForItsSet(const char* name, uint32_t segment) {
    std::string sibling(name);
    size_t len = sibling.size();
    if (segment > 99 || len < 4 || sibling[len - 4] != '.' || !IsAsciiLetter(sibling[len - 3]) ||
        sibling[len - 2] != char('0' + segment / 10) || sibling[len - 1] != char('0' + segment % 10))
        return false;
    for (uint32_t k = 1; k < segment; k++) {
        sibling[len - 2] = char('0' + k / 10);
        sibling[len - 1] = char('0' + k % 10);
        dos::ffblk blk;
        int16_t saved = dos::_doserrno;
        bool there = dos::findfirst(sibling.c_str(), &blk, 0x27) == 0;
        dos::_doserrno = saved;
        if (there) return false;
    }
    return true;
}

// An ARJ archive is read by the arj program: without it, by nothing (asked
// only when containers are looked into, and said then).
static bool Unread(const uint8_t* at, size_t len) {
    return looking_inside && len >= 2 && at[0] == 0x60 && at[1] == 0xEA && !ArjThere();
}

// Where the archive a self-extractor carries after its load image begins,
// or 0 when the program carries none there.
static uint64_t SelfExtractedAt(const Bytes& h, const uint8_t* first, size_t len) {
    uint64_t end;
    if (!LoadImageEnd(first, len, &end)) return 0;
    uint8_t at[SELF_EXTRACTED_BYTES];
    long got = ReadBytes(h, at, sizeof at, end);
    return got > 0 && BeginsSelfExtracted(at, size_t(got)) ? end : 0;
}

uint64_t ArchiveOrigin(int fd) {
    uint8_t first[FIRST_BYTES];
    long n = ReadHost(fd, first, sizeof first, 0);
    if (n <= 0 || Recognize(first, size_t(n)) != Content::Plain || !MayHoldTail(first, size_t(n))) return 0;
    return SelfExtractedAt(Bytes{nullptr, fd}, first, size_t(n));
}

static Content ContentOf(const Bytes& h) {
    uint8_t first[FIRST_BYTES];
    long n = ReadBytes(h, first, sizeof first, 0);
    if (n <= 0) return Content::Plain;
    size_t len = size_t(n);
    Content c = Recognize(first, len);
    if (c == Content::Archive && Unread(first, len)) return Content::Unread;
    if (c != Content::Plain) return c;
    uint32_t segment = EwfSegmentNumber(first, len);
    if (segment > 1) return h.h && StandsForItsSet(h.h->name, segment) ? Content::Image : Content::Plain;
    if (NeedsDescriptorCheck(first, len)) {
        uint8_t d[8];
        long got = ReadBytes(h, d, sizeof d, DESCRIPTOR_AT);
        return got > 0 && IsIsoDescriptor(d, size_t(got)) ? Content::Image : Content::Plain;
    }
    // A program inside an archive would be decompressed past its image for
    // this: one there is scanned, not entered.
    if (!MayHoldTail(first, len) || (h.h && IsArchiveMember(*h.h))) return Content::Plain;
    if (uint64_t at = SelfExtractedAt(h, first, len)) {
        uint8_t begins[SELF_EXTRACTED_BYTES];
        long got = ReadBytes(h, begins, sizeof begins, at);
        return got > 0 && Unread(begins, size_t(got)) ? Content::Unread : Content::Archive;
    }
    int64_t length = h.h ? h.h->way->Length(*h.h) : HostLength(h.fd);
    if (length <= 0 || !NeedsTailCheck(first, len, uint64_t(length))) return Content::Plain;
    uint8_t tail[TAIL_BYTES];
    uint64_t want = uint64_t(length) < TAIL_BYTES ? uint64_t(length) : TAIL_BYTES;
    long got = ReadBytes(h, tail, size_t(want), uint64_t(length) - want);
    return got == long(want) && TailHoldsZip(tail, size_t(got)) ? Content::Archive : Content::Plain;
}

// A set's volumes are read as one run of bytes, each volume after the one
// before, for every kind of set: a raw or 7-Zip split is such a cut; RAR's
// reader goes from volume to volume in one stream (archive_read_open_filenames
// gives it no more than this concatenation); and a split ZIP, whose end
// record names another disk, is refused by libarchive's seekable reader and
// read by its streaming one, local header after local header, across the
// cuts. Descriptors opened once keep every volume the one first checked.
long ReadContainer(const Container& c, void* buf, size_t count, uint64_t offset) {
    if (c.later_fds.empty()) return ReadHost(c.fd, buf, count, offset);
    size_t done = 0;
    for (size_t k = 0; k < c.volume_ends.size() && done < count; k++) {
        uint64_t start = k ? c.volume_ends[k - 1] : 0;
        uint64_t at = offset + done;
        if (at >= c.volume_ends[k]) continue;
        size_t want = size_t(std::min<uint64_t>(count - done, c.volume_ends[k] - at));
        long n = ReadHost(k ? c.later_fds[k - 1] : c.fd, static_cast<uint8_t*>(buf) + done, want, at - start);
        if (n < 0) return done ? long(done) : -1;
        done += size_t(n);
        if (size_t(n) < want) break;  // a volume shorter than it was: the set ends there
    }
    return long(done);
}

int64_t ContainerLength(const Container& c) {
    return c.later_fds.empty() ? HostLength(c.fd) : int64_t(c.volume_ends.back());
}

// A host file named as a later volume of a set whose first volume is a
// container: it is read with its set, not on its own. (Beside a first
// volume that is none, such as a text REPORT.001, it is what its bytes say.)
static bool IsLaterVolume(const std::string& host) {
    std::string first;
    if (!LaterVolumeOf(host, &first)) return false;
    int fd = OpenHostFile(first);
    if (fd < 0) return false;
    bool container = ContentOf(Bytes{nullptr, fd}) != Content::Plain;
    CloseHost(fd);
    return container;
}

// A later volume of a set on the host tree (not in a container).
static bool PartOfASet(const char* name) {
    dos::place where;
    int16_t saved = dos::_doserrno;
    bool tree_file = dos::realplace(name, &where) == 0 && !where.contained;
    dos::_doserrno = saved;
    if (!tree_file) return false;
    return IsLaterVolume(where.host) || TrackOfACueSheet(where.host);
}

// The volumes after the first of a set the host file fd is the first of:
// false when one is missing or cannot be opened.
static bool OpenLaterVolumes(int fd, std::vector<int>* fds, std::vector<uint64_t>* ends) {
    std::vector<std::string> later;
    if (LaterVolumes(HostName(fd, true), &later) < 0) return false;
    int64_t length = HostLength(fd);
    bool opened = length >= 0;
    ends->push_back(uint64_t(length));
    for (const std::string& volume : later) {
        int v = opened ? OpenHostFile(volume) : -1;
        length = v >= 0 ? HostLength(v) : -1;
        if (v >= 0) fds->push_back(v);
        opened = length >= 0;
        if (opened) ends->push_back(ends->back() + uint64_t(length));
    }
    if (opened) return true;
    for (int v : *fds) CloseHost(v);
    fds->clear();
    return false;
}

static constexpr uint16_t READ_MODE = dos::OPEN_BINARY | dos::OPEN_DENYWRITE | dos::OPEN_READ;

static Container* Register(const DosPath& at, const std::string& name, Content content, int fd, bool host_file,
                          unsigned depth, unsigned volume = 0, std::vector<int> later_fds = {},
                          std::vector<uint64_t> volume_ends = {});

static unsigned DepthOf(const DosPath& path) {
    Container* c = Along(path);
    return c ? c->depth : 0;
}

// The long name of a file inside a container, as its container names it;
// "" when it cannot be had.
static std::string LongNameWithin(const std::string& where) {
    dos::place p;
    if (dos::realplace(where.c_str(), &p) != 0 || !p.contained) return "";
    size_t slash = p.inside.rfind('/');
    return slash == std::string::npos ? "" : p.inside.substr(slash + 1);
}

// Opens the container file path names (its first `count` components):
// its bytes as a host descriptor, a copy when they are not a host file.
static bool Enter(const DosPath& original, size_t count, const char* found_name) {
    std::string where = Joined(original, count);
    unsigned depth = DepthOf(original) + 1;
    if (depth > CONTAINER_DEPTH_LIMIT) return false;
    int16_t h = dos::open(where.c_str(), READ_MODE);
    Handle* hh = h >= 0 ? HandleFor(h) : nullptr;
    if (!hh) return false;
    Content content = ContentOf(Bytes{hh, -1});
    if (content == Content::Plain || content == Content::Unread) {
        dos::close(h);
        return false;
    }
    int fd = DescriptorOf(*hh);
    bool host_file = fd >= 0;
    if (fd < 0) fd = CopyToTemporary(*hh, MEMBER_READ_LIMIT);
    std::string name = host_file ? TreeLongName(ParsePath(where.c_str())) : LongNameWithin(where);
    dos::close(h);
    if (fd < 0) return false;
    // Sets are known among the host tree's files only; a later volume is
    // read as part of its set, never on its own.
    std::vector<int> later_fds;
    std::vector<uint64_t> volume_ends;
    if (host_file && (IsLaterVolume(HostName(fd, true)) || !OpenLaterVolumes(fd, &later_fds, &volume_ends))) {
        CloseHost(fd);
        return false;
    }
    if (later_fds.empty()) volume_ends.clear();
    DosPath at;
    at.base = original.base;
    at.drive = original.drive;
    for (size_t i = 0; i + 1 < count; i++) at.parts.push_back(Upper(original.parts[i]));
    at.parts.push_back(found_name);
    return Register(at, name.empty() ? found_name : name, content, fd, host_file, depth, 0, std::move(later_fds),
                    std::move(volume_ends)) != nullptr;
}

// A drive mapped to a file that is no disk image the image way reads.
static bool EnterMappedDrive(const DosPath& path) {
    std::string file;
    unsigned volume;
    if (path.base != Base::Drive || !ImageOf(path.drive, &file, &volume) || volume != 0) return false;
    int fd = OpenHostFile(file);
    if (fd < 0) return false;
    Content content = ContentOf(Bytes{nullptr, fd});
    if (content != Content::Archive && content != Content::Compressed) {
        CloseHost(fd);
        return false;
    }
    DosPath at;
    at.base = Base::Drive;
    at.drive = path.drive;
    size_t slash = file.find_last_of('/');
    return Register(at, slash == std::string::npos ? file : file.substr(slash + 1), content, fd, true, 1) != nullptr;
}

static Container* Register(const DosPath& at, const std::string& name, Content content, int fd, bool host_file,
                          unsigned depth, unsigned volume, std::vector<int> later_fds,
                          std::vector<uint64_t> volume_ends) {
    Container* c = FreeSlot();
    if (!c) {
        CloseHost(fd);
        for (int v : later_fds) CloseHost(v);
        return nullptr;
    }
    c->used = true;
    open_count++;
    c->serial = next_serial++;
    c->at = at;
    c->name = name;
    c->content = content;
    c->image = content == Content::Image;
    c->fd = fd;
    c->host_file = host_file;
    c->depth = depth;
    c->volume = volume;
    c->later_fds = std::move(later_fds);
    c->volume_ends = std::move(volume_ends);
    c->touched = ++clock_ticks;
    // A disk with a partition table is a directory of its volumes.
    if (c->image && !c->volume) {
        c->volumes = DiskVolumes(DriveOf(*c));
        c->disk = c->volumes > 0;
        if (c->disk) ListVolumes(DriveOf(*c), c->volumes);
    }
    return c;
}

// VOLk of a partitioned disk: a container of its own, on the same bytes.
static bool EnterVolume(const Container& disk, const std::string& part) {
    for (unsigned k = 1; k <= disk.volumes; k++) {
        std::string name = "VOL" + std::to_string(k);
        if (Upper(part) != name) continue;
        int fd = DuplicateHost(disk.fd);
        if (fd < 0) return false;
        DosPath at = disk.at;
        at.parts.push_back(name);
        return Register(at, name, Content::Image, fd, disk.host_file, disk.depth, k) != nullptr;
    }
    return false;
}

// The first directory along path, past its first `from` components, that
// is a file (a container, maybe): true with its count of components and
// its find record; none is looked for past a wildcard.
static bool FileAlong(const DosPath& path, size_t from, size_t* count, dos::ffblk* blk) {
    size_t last = path.trailing ? path.parts.size() : path.parts.size() - (path.parts.empty() ? 0 : 1);
    for (size_t k = from + 1; k <= last; k++) {
        if (HasWildcards(path.parts[k - 1].c_str())) return false;
        int16_t saved = dos::_doserrno;
        bool file = dos::findfirst(Joined(path, k).c_str(), blk, 0x27) == 0;
        dos::_doserrno = saved;
        if (file) {
            *count = k;
            return true;
        }
    }
    return false;
}

bool OpenContainerAlong(const DosPath& path) {
    if (!looking_inside || !ParsersHere() || IsContainerDrive(path.drive)) return false;
    Container* c = Along(path);
    if (!c && path.base == Base::Drive && MappedToImage(path.drive) && EnterMappedDrive(path)) return true;
    size_t from = c ? c->at.parts.size() : 0;
    if (c && c->disk && from < path.parts.size()) return EnterVolume(*c, path.parts[from]);
    size_t k;
    dos::ffblk blk;
    return FileAlong(path, from, &k, &blk) && Enter(path, k, blk.ff_name);
}

bool PathThroughContainer(const DosPath& path) {
    if (IsContainerDrive(path.drive)) return false;
    size_t k;
    dos::ffblk blk;
    return FileAlong(path, 0, &k, &blk) && ContainerVerdict(Joined(path, k).c_str()) != 0;
}

void ForgetContainers() {
    for (Container& c : containers)
        if (c.used) LetGo(c);
    last_routed = DosPath();
}

int16_t ContainerPlace(const Container& c, const DosPath& within, dos::place* where) {
    dos::place outer;
    std::string names;
    if (c.at.parts.empty()) {
        unsigned volume;
        if (!ImageOf(c.at.drive, &outer.host, &volume)) return -1;
        outer.host = AbsoluteHostPath(outer.host);  // a drive may be mapped by a relative name
    } else if (dos::realplace(Joined(c.at, c.at.parts.size()).c_str(), &outer) != 0) {
        return -1;
    }
    if (c.image && !c.disk) {
        dos::place inner;
        if (image::WAY.RealPlace(within, &inner) != 0) return -1;
        names = inner.inside == "/" ? "" : inner.inside;
    } else if (!ArchiveNames(DriveOf(c), within, &names)) {
        return -1;
    }
    where->host = outer.host;
    where->inside = (outer.contained ? outer.inside : "") + names;
    if (where->inside.empty()) where->inside = "/";
    where->contained = true;
    return 0;
}

void LookInsideContainers(bool on) { looking_inside = on; }

// What the walk asks of a file: whether it is a container, from the bytes
// a scan has just read (the first block); 2 for a container entered whose
// contents stopped at a break.

int16_t ContainerVerdict(const char* name) {
    if (looking_inside && AnyOpen()) {
        DosPath p = ParsePath(name);
        p.trailing = true;
        Container* c = Along(p);
        if (c && c->at.parts.size() == p.parts.size())
            return !c->image && ArchiveBroken(DriveOf(*c)) ? 2 : 1;
    }
    Content content;
    if (last_closed.verdict != FIRST_UNDECIDED && last_closed.verdict != 0 && strcmp(last_closed.name, name) == 0) {
        content = last_closed.verdict == FIRST_CONTAINER ? Content::Archive
                  : last_closed.verdict == FIRST_UNREAD  ? Content::Unread
                                                         : Content::Plain;
    } else {
        int16_t h = dos::open(name, READ_MODE);
        Handle* hh = h >= 0 ? HandleFor(h) : nullptr;
        if (!hh) return 0;
        content = ContentOf(Bytes{hh, -1});
        dos::close(h);
    }
    if (content == Content::Plain || PartOfASet(name)) return 0;
    return content == Content::Unread ? 3 : 1;
}

// Decided from the block alone where it can be: a file shorter than a
// block is all there, its end included; a longer program needs its length.
uint8_t FirstBlockVerdict(const Handle& h, const uint8_t* first, size_t len) {
    if (len == 0) return FIRST_PLAIN;
    Content content = Recognize(first, len);
    if (content != Content::Plain) return content == Content::Archive && Unread(first, len) ? FIRST_UNREAD : FIRST_CONTAINER;
    if (NeedsDescriptorCheck(first, len) || EwfSegmentNumber(first, len) > 1) return FIRST_UNDECIDED;
    if (!MayHoldTail(first, len) || IsArchiveMember(h)) return FIRST_PLAIN;
    bool whole = len < FIRST_BYTES;
    uint64_t end = 0;
    bool image = LoadImageEnd(first, len, &end);
    int64_t length = whole ? int64_t(len) : h.way->Length(h);
    if (length <= 0) return FIRST_PLAIN;
    if (image && end < uint64_t(length)) {
        if (!whole && end + SELF_EXTRACTED_BYTES > len) return FIRST_UNDECIDED;
        size_t there = size_t(std::min<uint64_t>(len - end, SELF_EXTRACTED_BYTES));
        if (BeginsSelfExtracted(first + end, there)) return Unread(first + end, there) ? FIRST_UNREAD : FIRST_CONTAINER;
    }
    if (!NeedsTailCheck(first, len, uint64_t(length))) return FIRST_PLAIN;
    if (!whole) return FIRST_UNDECIDED;
    size_t tail = len < TAIL_BYTES ? len : TAIL_BYTES;
    return TailHoldsZip(first + len - tail, tail) ? FIRST_CONTAINER : FIRST_PLAIN;
}

void NoteClosed(const Handle& h) {
    if (!h.first_block) return;
    last_closed.verdict = h.first_block;
    memcpy(last_closed.name, h.name, size_t(h.name_len) + 1);
}

}  // namespace plat
