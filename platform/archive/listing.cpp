// Archives listed once per opening through libarchive: every member in the
// order the archive stores it, with the directories its names imply.
#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <locale.h>

#include "platform/archive/archive.h"

namespace plat {

static ArchiveState states[CONTAINER_DRIVES];

static ArchiveState& StateOf(char drive) { return states[drive - FIRST_CONTAINER_DRIVE]; }

// ---- the reader: libarchive's calls into the container's bytes ----------------

static la_ssize_t ReadSome(struct archive*, void* data, const void** out) {
    ArchiveState* a = static_cast<ArchiveState*>(data);
    long n = ReadContainer(*a->source, a->buffer.data(), a->buffer.size(), a->origin + a->pos);
    if (n < 0) return -1;
    a->pos += uint64_t(n);
    *out = a->buffer.data();
    return n;
}

static la_int64_t SkipSome(struct archive*, void* data, la_int64_t request) {
    ArchiveState* a = static_cast<ArchiveState*>(data);
    a->pos += uint64_t(request);
    return request;
}

static la_int64_t SeekTo(struct archive*, void* data, la_int64_t offset, int whence) {
    ArchiveState* a = static_cast<ArchiveState*>(data);
    int64_t base = whence == SEEK_SET ? 0
                   : whence == SEEK_CUR ? int64_t(a->pos)
                                        : ContainerLength(*a->source) - int64_t(a->origin);
    if (base < 0 || base + offset < 0) return ARCHIVE_FATAL;
    a->pos = uint64_t(base + offset);
    return la_int64_t(a->pos);
}

// libarchive gives names in the character set of the thread's locale:
// under C.UTF-8 they come as UTF-8, whatever locale the process runs in,
// and a name that needs converting is not lost to an ASCII locale. The
// locale before, to be put back (0: none was changed).
static locale_t NamesInUtf8() {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return utf8 ? uselocale(utf8) : locale_t(0);
}

static void NamesAsBefore(locale_t before) {
    if (before) uselocale(before);
}

// Only what Recognize knows is read: the archives its magic numbers name,
// and within a compressor's stream those, else the one raw file (no text
// is then taken for an mtree listing, nor a program for another format).
static void SupportCompression(struct archive* r) {
    archive_read_support_filter_gzip(r);
    archive_read_support_filter_compress(r);
    archive_read_support_filter_xz(r);
    archive_read_support_filter_zstd(r);
    archive_read_support_filter_bzip2(r);
    archive_read_support_format_raw(r);
}

static void SupportClaimed(struct archive* r, Content content, bool raw_only) {
    if (raw_only) {
        SupportCompression(r);
        return;
    }
    archive_read_support_format_zip(r);
    archive_read_support_format_7zip(r);
    archive_read_support_format_cab(r);
    archive_read_support_format_rar(r);
    archive_read_support_format_rar5(r);
    archive_read_support_format_cpio(r);
    archive_read_support_format_lha(r);
    archive_read_support_format_tar(r);
    if (content == Content::Compressed) SupportCompression(r);
}

// A reader at the start of the archive, or null; opened under NamesInUtf8.
// Names without a flag that says UTF-8 are read in the DOS code page, as the
// DOS-era writers of ZIP, LHA and CAB stored them.
struct archive* OpenReader(ArchiveState* a, const Container& c) {
    if (!LibarchiveLoaded()) return nullptr;
    struct archive* r = archive_read_new();
    if (!r) return nullptr;
    SupportClaimed(r, c.content, a->raw_only);
    // Without iconv the option fails, and such names come as their bytes.
    archive_read_set_options(r, "zip:hdrcharset=CP437,lha:hdrcharset=CP437,cab:hdrcharset=CP437");
    a->source = &c;
    a->pos = 0;
    // Small reads: libarchive decompresses what the bytes it was given hold,
    // so little more than was asked for is ever decompressed.
    if (a->buffer.empty()) a->buffer.resize(FIRST_BYTES);
    archive_read_set_read_callback(r, ReadSome);
    archive_read_set_skip_callback(r, SkipSome);
    archive_read_set_seek_callback(r, SeekTo);
    archive_read_set_callback_data(r, a);
    if (archive_read_open1(r) != ARCHIVE_OK) {
        archive_read_free(r);
        return nullptr;
    }
    return r;
}

void CloseReader(ArchiveState* a) {
    if (a->reader) archive_read_free(a->reader);
    a->reader = nullptr;
    a->at_member = -1;
    a->consumed = 0;
    a->failed = false;
}

// ---- the listing ---------------------------------------------------------------

static void DosTime(time_t when, uint16_t* time, uint16_t* date) {
    struct tm t;
    localtime_r(&when, &t);
    int year = t.tm_year + 1900 < 1980 ? 0 : t.tm_year + 1900 - 1980;
    *time = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    *date = uint16_t((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

// The components of a member's name; what would climb out of the archive
// ("..", a leading "/") names nothing.
static std::vector<std::string> Components(const char* name) {
    std::vector<std::string> parts;
    std::string part;
    for (const char* s = name;; s++) {
        if (*s == 0 || *s == '/' || *s == '\\') {
            if (!part.empty() && part != "." && part != "..") parts.push_back(part);
            part.clear();
            if (*s == 0) break;
        } else {
            part += *s;
        }
    }
    return parts;
}

// Appends an entry to a directory; a directory is also made findable by
// its name, for the members below it that come later.
static uint32_t AddEntry(ArchiveState* a, uint32_t dir, const std::string& name, bool is_dir) {
    ArchiveEntry e = {};
    e.name = name;
    e.attrib = is_dir ? dos::FA_DIREC : dos::FA_ARCH;
    if (is_dir) {
        e.dir = uint32_t(a->dirs.size());
        a->dirs.emplace_back();
    }
    ArchiveDir& d = a->dirs[dir];
    uint32_t index = uint32_t(d.entries.size());
    d.entries.push_back(e);
    if (is_dir) d.subdirs.emplace(name, index);
    return index;
}

// The directory a member lies in, made as its name implies; a file of the
// same name beside it is another entry.
static uint32_t DirectoryFor(ArchiveState* a, const std::vector<std::string>& parts, size_t count) {
    uint32_t dir = 0;
    for (size_t i = 0; i < count; i++) {
        auto known = a->dirs[dir].subdirs.find(parts[i]);
        uint32_t index = known != a->dirs[dir].subdirs.end() ? known->second : AddEntry(a, dir, parts[i], true);
        dir = a->dirs[dir].entries[index].dir;
    }
    return dir;
}

std::string DecompressedName(const std::string& compressed) {
    size_t dot = compressed.rfind('.');
    if (dot == std::string::npos || dot == 0) return compressed;
    std::string stem = compressed.substr(0, dot), ext = Upper(compressed.substr(dot + 1));
    for (const char* tar : {"TGZ", "TAZ", "TBZ", "TBZ2", "TXZ", "TLZ", "TZST", "TZ"})
        if (ext == tar) return stem + (compressed[dot + 1] == tar[0] ? ".TAR" : ".tar");
    return stem;
}

// A compressed stream, or an archive whose members are compressed as one
// (7-Zip's and RAR's solid blocks, a cabinet's folders): its members can be
// had only in order, and the listing passes through all their data anyway.
static bool IsStream(ArchiveState* a, const Container& c) {
    if (c.content == Content::Compressed) return true;
    int format = archive_format(a->reader) & ARCHIVE_FORMAT_BASE_MASK;
    return format == ARCHIVE_FORMAT_7ZIP || format == ARCHIVE_FORMAT_RAR || format == ARCHIVE_FORMAT_RAR_V5 ||
           format == ARCHIVE_FORMAT_CAB;
}

// Reads the member's data as the listing passes it, keeping what fits in
// the spool (a member up to the read limit, the spool up to its own); the
// length it found, which a compressed file says only at its end (past the
// limit, or unreadable from its first byte, it cannot be read).
static uint64_t Spool(ArchiveState* a, uint32_t member) {
    static uint8_t scratch[1 << 16];
    if (!a->spool_tried) a->spool_fd = NewTemporary();
    a->spool_tried = true;
    if (a->spooled.size() <= member) a->spooled.resize(size_t(member) + 1);
    Spooled& s = a->spooled[member];
    s.at = a->spool_used;
    bool keeping = a->spool_fd >= 0;
    uint64_t length = 0;
    for (;;) {
        la_ssize_t n = archive_read_data(a->reader, scratch, sizeof scratch);
        if (n == 0) {
            s.ended = keeping;
            break;
        }
        if (n < 0) {
            s.failed = keeping;
            if (!length) length = MEMBER_READ_LIMIT + 1;
            break;
        }
        length += uint64_t(n);
        if (length > MEMBER_READ_LIMIT) {
            length = MEMBER_READ_LIMIT + 1;
            break;
        }
        keeping = keeping && s.at + length <= SPOOL_LIMIT && WriteHost(a->spool_fd, scratch, size_t(n), s.at + s.len);
        if (keeping) s.len += uint64_t(n);
    }
    a->spool_used = s.at + s.len;
    return length;
}

// Where a file member is listed.
struct FileAt {
    uint32_t dir, index;
};

// What the listing keeps as it goes: where each file is listed, by the
// archive's own name of it (for the hard links that name it), and the empty
// entries whose data a later link's header carries.
struct Listing {
    std::unordered_map<std::string, FileAt> files;
    std::vector<FileAt> dropped;
};

// The name libarchive gives an entry (UTF-8, else its bytes), or "" when
// it could give none: it could not decode the name.
static std::string NameOf(const char* utf8, const char* bytes) {
    return utf8 ? utf8 : bytes ? bytes : "";
}

// A file member under its components, listed whatever its name: a second
// member of one name the naming core gives an alias.
static ArchiveEntry* AddFile(ArchiveState* a, std::vector<std::string> parts) {
    if (parts.empty()) parts.push_back("");
    uint32_t dir = DirectoryFor(a, parts, parts.size() - 1);
    if (dir == UINT32_MAX) return nullptr;
    uint32_t index = AddEntry(a, dir, parts.back(), false);
    return &a->dirs[dir].entries[index];
}

static void SetLength(ArchiveEntry* e, uint64_t length) {
    e->length = length;
    e->size = uint32_t(length > 0xFFFFFFFFull ? 0xFFFFFFFFull : length);
}

void AddListedMember(ArchiveState* a, const std::string& name, uint64_t length, uint32_t member,
                     uint16_t time, uint16_t date) {
    ArchiveEntry* e = AddFile(a, Components(name.c_str()));
    if (!e) return;
    SetLength(e, length);
    e->member = member;
    e->time = time;
    e->date = date;
}

static void GiveData(ArchiveState* a, const Container& c, ArchiveEntry* e, struct archive_entry* entry,
                     uint32_t member) {
    int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    uint64_t passed = size < 0 || IsStream(a, c) ? Spool(a, member) : 0;
    SetLength(e, size >= 0 ? uint64_t(size) : passed);
    if (size >= 0) NoteZipMember(a, c, member, e->length);
    e->member = member;
    if (archive_entry_mtime_is_set(entry)) DosTime(archive_entry_mtime(entry), &e->time, &e->date);
}

// A hard link is listed only where its header carries data that no file
// listed before holds: tar gives the data to the first name, cpio's newc
// to the last, the earlier names empty (the empty one is then dropped, and
// *replaced is its name). Whether the entry is left out.
static bool LeftOutLink(ArchiveState* a, Listing& l, struct archive_entry* entry, std::string* replaced) {
    const char* link_utf8 = archive_entry_hardlink_utf8(entry);
    const char* link = archive_entry_hardlink(entry);
    if (!link_utf8 && !link) return false;
    if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) <= 0) return true;
    auto target = l.files.find(NameOf(link_utf8, link));
    if (target == l.files.end()) return false;  // linked to nothing listed: a file of its own
    FileAt at = target->second;
    if (a->dirs[at.dir].entries[at.index].length > 0) return true;  // read there
    l.dropped.push_back(at);
    *replaced = target->first;
    return false;
}

// Every file and directory is listed, in the order stored: a second member
// of a name the naming core gives an alias, as it does to a long name.
static void Add(ArchiveState* a, const Container& c, struct archive_entry* entry, uint32_t member, Listing& l) {
    mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) return;
    std::string name = NameOf(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
    bool raw = archive_format(a->reader) == ARCHIVE_FORMAT_RAW;
    std::vector<std::string> parts = raw ? std::vector<std::string>{DecompressedName(c.name)}
                                         : Components(name.c_str());
    if (type == AE_IFDIR) {
        DirectoryFor(a, parts, parts.size());
        return;
    }
    std::string replaced;
    if (LeftOutLink(a, l, entry, &replaced)) return;
    // A file whose name is nothing (undecodable, or "..") is still a
    // member: its alias is made from the name it has.
    if (parts.empty()) parts.push_back("");
    uint32_t dir = DirectoryFor(a, parts, parts.size() - 1);
    uint32_t index = AddEntry(a, dir, parts.back(), false);
    GiveData(a, c, &a->dirs[dir].entries[index], entry, member);
    l.files[name] = FileAt{dir, index};
    if (!replaced.empty()) l.files[replaced] = FileAt{dir, index};
}

// Takes out the empty entries whose data a later link's header carried.
static void DropEmptyLinks(ArchiveState* a, const std::vector<FileAt>& dropped) {
    std::vector<std::vector<bool>> gone(a->dirs.size());
    for (FileAt at : dropped) {
        gone[at.dir].resize(a->dirs[at.dir].entries.size());
        gone[at.dir][at.index] = true;
    }
    for (size_t d = 0; d < gone.size(); d++) {
        if (gone[d].empty()) continue;
        std::vector<ArchiveEntry>& entries = a->dirs[d].entries;
        size_t kept = 0;
        for (size_t i = 0; i < entries.size(); i++) {
            if (gone[d][i]) continue;
            if (kept != i) entries[kept] = std::move(entries[i]);
            kept++;
        }
        entries.resize(kept);
    }
}

// Every entry named by the naming core, in the order the archive lists it.
static void GiveNames(ArchiveDir& dir) {
    std::vector<NewName> fresh(dir.entries.size());
    for (size_t i = 0; i < dir.entries.size(); i++) fresh[i].host = dir.entries[i].name;
    AddNames(dir.names, std::move(fresh));
    dir.subdirs.clear();
}

// The listing by the reader the archive's first bytes call for; a cabinet
// libarchive cannot read (or reads to a break) is listed again by libmspack.
static void ListThrough(ArchiveState* a, const Container& c);

static void List(ArchiveState* a, const Container& c) {
    a->listed = true;
    a->origin = ArchiveOrigin(c.fd);
    ListThrough(a, c);
    for (ArchiveDir& d : a->dirs) GiveNames(d);
}

// A listing starts over with nothing of an earlier one: no entry, and no
// member data kept for members it listed.
static void StartListing(ArchiveState* a) {
    a->dirs.clear();
    a->dirs.emplace_back();
    a->readable = a->broken = false;
    if (a->spool_fd >= 0) CloseHost(a->spool_fd);
    a->spool_fd = -1;
    a->spool_tried = false;
    a->spool_used = 0;
    a->spooled.clear();
    a->zipped.clear();
}

static void ListWithLibarchive(ArchiveState* a, const Container& c);

static void ListThrough(ArchiveState* a, const Container& c) {
    uint8_t first[SELF_EXTRACTED_BYTES];
    long n = ReadHost(c.fd, first, sizeof first, a->origin);
    size_t len = n > 0 ? size_t(n) : 0;
    StartListing(a);
    if (IsCompressFile(first, len)) {
        a->kind = Reader::Mspack;
        ListCompressFile(a, c);
        return;
    }
    if (len >= 2 && first[0] == 0x60 && first[1] == 0xEA) {
        a->kind = Reader::Arj;
        ListArj(a, c);
        return;
    }
    bool cabinet = len >= 8 && memcmp(first, "MSCF\0\0\0\0", 8) == 0;
    if (cabinet && CabinetNeedsMspack(a, c)) {
        a->kind = Reader::Mspack;
        ListCabinet(a, c);
        return;
    }
    ListWithLibarchive(a, c);
    // libmspack lists it again only when it read the cabinet's headers.
    if (cabinet && (!a->readable || a->broken) && a->cabinet) {
        StartListing(a);
        a->kind = Reader::Mspack;
        ListCabinet(a, c);
    }
}

static void ListWithLibarchive(ArchiveState* a, const Container& c) {
    a->kind = Reader::Libarchive;
    locale_t before = NamesInUtf8();
    a->reader = OpenReader(a, c);
    if (!a->reader) {
        NamesAsBefore(before);
        return;
    }
    Listing listing;
    struct archive_entry* entry;
    uint32_t member = 0;
    for (;; member++) {
        int r = archive_read_next_header(a->reader, &entry);
        if (r == ARCHIVE_EOF) {
            a->readable = true;
            break;
        }
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            // What came before the break is listed; a break before any
            // member leaves nothing that could be called the archive's.
            a->readable = member > 0;
            a->broken = true;
            break;
        }
        // Memory follows the listing: past this many members the rest of
        // the archive is not listed, and it is said as a break is.
        if (member == MEMBERS_LISTED) {
            a->readable = true;
            a->broken = true;
            break;
        }
        if (member == 0) {
            // Every filter but the last, which passes the bytes as they are.
            int filters = archive_filter_count(a->reader);
            a->streams = filters > 1 ? unsigned(filters - 1) : 0;
            if (a->streams && archive_format(a->reader) == ARCHIVE_FORMAT_RAW) a->streams--;
        }
        Add(a, c, entry, member, listing);
    }
    CloseReader(a);
    NamesAsBefore(before);
    if (member == 0 && a->readable && c.content == Content::Compressed && !a->raw_only) {
        a->raw_only = true;
        StartListing(a);
        ListWithLibarchive(a, c);
        return;
    }
    DropEmptyLinks(a, listing.dropped);
}

void ListVolumes(char drive, size_t count) {
    ArchiveState* a = &StateOf(drive);
    ForgetArchive(drive);
    a->listed = a->readable = true;
    a->dirs.emplace_back();
    for (size_t k = 1; k <= count; k++) {
        uint32_t index = AddEntry(a, 0, "VOL" + std::to_string(k), false);
        ArchiveEntry& e = a->dirs[0].entries[index];
        e.attrib = dos::FA_DIREC;  // entered as a container of its own, never listed here
        e.dir = UINT32_MAX;
    }
    GiveNames(a->dirs[0]);
}

ArchiveState* ArchiveOf(char drive) {
    Container* c = ContainerOfDrive(drive);
    if (!c || (c->image && !c->disk)) return nullptr;
    ArchiveState* a = &StateOf(drive);
    if (!a->listed) List(a, *c);
    return a->readable ? a : nullptr;
}

bool ArchiveBroken(char drive) {
    Container* c = ContainerOfDrive(drive);
    return c && !c->image && StateOf(drive).broken && StateOf(drive).readable;
}

// What a reader other than libarchive holds of the member it read last.
static void ForgetExtracted(ArchiveState* a) {
    StopArj(a);
    if (a->member_fd >= 0) CloseHost(a->member_fd);
    a->member_fd = -1;
    a->member_of = -1;
    a->member_have = 0;
    a->member_whole = a->member_failed = false;
}

void ForgetArchive(char drive) {
    ArchiveState& a = StateOf(drive);
    CloseReader(&a);
    ForgetZipRead(drive);
    if (a.spool_fd >= 0) CloseHost(a.spool_fd);
    ForgetExtracted(&a);
    ForgetMspack(&a);
    a = ArchiveState();
}

uint32_t LookupArchive(const ArchiveDir& dir, const std::string& name) { return FindName(dir.names, name); }

// The directory a path component names, or NO_ARCHIVE_ENTRY. Where a file
// of the same long name came first and the name finds it, the directory
// beside it is meant: a file has nothing below it.
static uint32_t LookupDirectory(const ArchiveDir& dir, const std::string& part) {
    uint32_t index = LookupArchive(dir, part);
    if (index == NO_ARCHIVE_ENTRY || (dir.entries[index].attrib & dos::FA_DIREC)) return index;
    const std::string& host = dir.names.entries[index].host;
    for (uint32_t i = index + 1; i < dir.entries.size(); i++)
        if ((dir.entries[i].attrib & dos::FA_DIREC) && dir.names.entries[i].host == host) return i;
    return NO_ARCHIVE_ENTRY;
}

int64_t ResolveArchiveDir(ArchiveState* a, const DosPath& path, size_t count) {
    std::vector<uint32_t> chain{0};
    for (size_t i = 0; i < count; i++) {
        const std::string& part = path.parts[i];
        if (part == "..") {
            if (chain.size() > 1) chain.pop_back();
            continue;
        }
        const ArchiveDir& dir = a->dirs[chain.back()];
        uint32_t index = LookupDirectory(dir, part);
        if (index == NO_ARCHIVE_ENTRY || dir.entries[index].dir >= a->dirs.size()) return -1;
        chain.push_back(dir.entries[index].dir);
    }
    return chain.back();
}

bool ArchiveNames(char drive, const DosPath& within, std::string* names) {
    ArchiveState* a = ArchiveOf(drive);
    if (!a) return false;
    std::string level = ContainerOfDrive(drive)->name;
    for (unsigned i = 0; i < a->streams; i++) {
        level = DecompressedName(level);
        *names += "/" + level;
    }
    uint32_t dir = 0;
    for (size_t i = 0; i < within.parts.size(); i++) {
        bool last = i + 1 == within.parts.size();
        uint32_t index = last ? LookupArchive(a->dirs[dir], within.parts[i])
                              : LookupDirectory(a->dirs[dir], within.parts[i]);
        if (index == NO_ARCHIVE_ENTRY) return false;
        const ArchiveEntry& e = a->dirs[dir].entries[index];
        // A name libarchive could not give is known by its alias alone.
        *names += "/" + (e.name.empty() ? std::string(a->dirs[dir].names.entries[index].dos) : e.name);
        if (!last && e.dir >= a->dirs.size()) return false;
        dir = e.dir;
    }
    return true;
}

// ---- reads of a member's data ------------------------------------------------

void KeepHead(ArchiveState* a, int64_t member, uint64_t at, const uint8_t* bytes, size_t n) {
    if (a->head_member != member) {
        if (at != 0) return;
        a->head_member = member;
        a->head_len = 0;
    }
    if (at > a->head_len || at + n <= a->head_len || a->head_len >= FIRST_BYTES) return;
    size_t from = size_t(a->head_len - at);
    size_t keep = std::min<size_t>(n - from, FIRST_BYTES - a->head_len);
    memcpy(a->head + a->head_len, bytes + from, keep);
    a->head_len += uint32_t(keep);
}

// Decompresses into buf (or a scratch buffer when buf is null) until count
// bytes or the member's end; bytes given, or -1.
static long Decompress(ArchiveState* a, uint8_t* buf, size_t count) {
    static uint8_t scratch[1 << 16];
    size_t done = 0;
    while (done < count) {
        size_t want = count - done;
        uint8_t* to = buf ? buf + done : scratch;
        if (!buf && want > sizeof scratch) want = sizeof scratch;
        la_ssize_t n = archive_read_data(a->reader, to, want);
        if (n < 0) {
            a->failed = true;
            return -1;
        }
        if (n == 0) break;
        KeepHead(a, a->at_member, a->consumed, to, size_t(n));
        a->consumed += uint64_t(n);
        done += size_t(n);
    }
    return long(done);
}

// At a member's last byte: libarchive checks what it checks at the end (a
// ZIP member's CRC) only when asked for the byte past it.
static bool MemberEndsWell(ArchiveState* a) {
    uint8_t past;
    la_ssize_t n = archive_read_data(a->reader, &past, 1);
    if (n > 0) a->consumed += uint64_t(n);  // past the stated length: never read
    if (n >= 0) return true;
    a->failed = true;
    return false;
}

// The reader standing in member's data at or before offset.
static bool StandAt(ArchiveState* a, const Container& c, uint32_t member, uint64_t offset) {
    bool behind = a->reader && !a->failed &&
                  (a->at_member < int64_t(member) || (a->at_member == int64_t(member) && a->consumed <= offset));
    if (!behind) {
        CloseReader(a);
        a->reader = OpenReader(a, c);
        if (!a->reader) return false;
    }
    while (a->at_member < int64_t(member)) {
        struct archive_entry* entry;
        int r = archive_read_next_header(a->reader, &entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            CloseReader(a);
            return false;
        }
        a->at_member++;
        a->consumed = 0;
        if (a->at_member == int64_t(member)) {
            a->head_member = -1;
            a->head_len = 0;
        }
    }
    return true;
}

// libmspack extracts a member whole, arj gives it as far as it is read:
// either way into a temporary file the reads are served from.
static long ReadExtracted(ArchiveState* a, const Container& c, uint32_t member, uint64_t length, void* buf,
                          size_t count, uint64_t offset) {
    if (offset + count > MEMBER_READ_LIMIT) return -1;
    if (a->member_of != int64_t(member)) {
        ForgetExtracted(a);
        a->member_fd = NewTemporary();
        if (a->member_fd < 0) return -1;
        a->member_of = member;
    }
    if (a->member_failed) return -1;
    bool had = a->kind == Reader::Mspack ? a->member_whole || ExtractWithMspack(a, c, member, length)
                                         : StreamArj(a, c, member, offset + count, length);
    if (!had) {
        a->member_failed = true;
        return -1;
    }
    if (offset >= a->member_have) return 0;  // the member ended before its stated length
    if (count > a->member_have - offset) count = size_t(a->member_have - offset);
    return ReadHost(a->member_fd, buf, count, offset);
}

long ReadMember(char drive, uint32_t member, uint64_t length, void* buf, size_t count, uint64_t offset) {
    Container* c = ContainerOfDrive(drive);
    if (!c) return -1;
    ArchiveState* a = &StateOf(drive);
    if (offset >= length) return 0;
    if (count > length - offset) count = size_t(length - offset);
    if (count == 0) return 0;
    if (a->kind != Reader::Libarchive) return ReadExtracted(a, *c, member, length, buf, count, offset);
    // What the listing kept of a stream's member is read there, never
    // again from the stream's start; a read that reaches the point where
    // its data failed (a checksum at its end) fails as it did.
    if (member < a->spooled.size()) {
        const Spooled& s = a->spooled[member];
        uint64_t end = offset + count;
        bool failed_there = s.failed && (end > s.len || (end == s.len && s.len == length));
        if (failed_there) return -1;
        if (end <= s.len) return ReadHost(a->spool_fd, buf, count, s.at + offset);
        if (s.ended) return offset >= s.len ? 0 : ReadHost(a->spool_fd, buf, size_t(s.len - offset), s.at + offset);
    }
    // The member's first bytes are kept: a read that starts in them takes
    // them from there and decompresses only what follows.
    uint8_t* to = static_cast<uint8_t*>(buf);
    size_t kept = 0;
    if (a->head_member == int64_t(member) && offset < a->head_len) {
        kept = std::min<size_t>(count, size_t(a->head_len - offset));
        memcpy(to, a->head + offset, kept);
        if (kept == count) return long(count);
        to += kept;
        offset += kept;
        count -= kept;
    }
    // Beyond the limit a crafted header could make every read decompress
    // gigabytes: such a member is not read.
    if (offset + count > MEMBER_READ_LIMIT) {
        errno = EFBIG;
        return -1;
    }
    if (ZipMemberKnown(a, member) && ZlibLoaded()) {
        long got = ReadZipMember(drive, a, *c, member, length, to, count, offset);
        return got < 0 ? -1 : long(kept) + got;
    }
    locale_t before = NamesInUtf8();  // the headers passed read as the listing read them
    bool standing = StandAt(a, *c, member, offset);
    NamesAsBefore(before);
    if (!standing) return -1;
    if (a->consumed < offset && Decompress(a, nullptr, size_t(offset - a->consumed)) < 0) return -1;
    if (a->consumed < offset) return long(kept);  // the member ended before its stated length
    long got = Decompress(a, to, count);
    if (got < 0 || (a->consumed == length && !MemberEndsWell(a))) return -1;
    return long(kept) + got;
}

}  // namespace plat
