// ZIP members read by our own inflater, from where libarchive's reader
// found their data. libarchive inflates a buffer at a time, past the bytes
// a read asks for, and a member whose stream fails a byte past the entry
// region would fail whole; here no byte is inflated past the last one a read
// asks for, and the checksum is checked only once every byte of the member
// has been read, in order.
#include <archive.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/archive/archive.h"

namespace plat {

namespace {

constexpr size_t LOCAL_HEADER = 30;
constexpr uint32_t LOCAL_SIGNATURE = 0x04034b50;
// Flags that leave the data to libarchive: encryption, and sizes and
// checksum given after the data rather than in the header.
constexpr uint16_t NOT_OURS = 0x0001 | 0x0008 | 0x0040;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The member a drive's archive is being read at: the inflater, how far it
// has come, and the checksum of the bytes given from the first while they
// follow each other.
struct ZipRead {
    bool inflating = false;
    z_stream s;
    int64_t member = -1;
    uint64_t produced = 0;
    uint64_t in_at = 0;  // the next compressed byte, in the container
    bool ended = false;
    bool failed = false;
    int64_t summed_member = -1;
    uint64_t summed = 0;
    uint32_t crc = 0;
    bool bad = false;  // its checksum failed
    uint8_t in[FIRST_BYTES];
};

ZipRead reads[CONTAINER_DRIVES];

}  // namespace

// The local header whose name and extra field end where the data begins:
// searched back from there (the two lengths it gives must land on it),
// first among the few bytes most names and fields take, never below the
// archive's start (origin: past a self-extractor's load image).
static bool FindLocalHeader(const Container& c, uint64_t origin, uint64_t data, uint8_t header[LOCAL_HEADER]) {
    for (uint64_t window : {uint64_t(1024), uint64_t(LOCAL_HEADER + 2 * 65535)}) {
        uint64_t from = data - origin > window ? data - window : origin;
        std::vector<uint8_t> bytes(size_t(data - from));
        if (bytes.size() < LOCAL_HEADER || ReadContainer(c, bytes.data(), bytes.size(), from) != long(bytes.size()))
            return false;
        for (size_t at = bytes.size() - LOCAL_HEADER + 1; at-- > 0;) {
            const uint8_t* h = &bytes[at];
            if (Le32(h) == LOCAL_SIGNATURE && LOCAL_HEADER + Le16(h + 26) + Le16(h + 28) == bytes.size() - at) {
                memcpy(header, h, LOCAL_HEADER);
                return true;
            }
        }
        if (from == origin) return false;
    }
    return false;
}

void NoteZipMember(ArchiveState* a, const Container& c, uint32_t member, uint64_t length) {
    // Only in a ZIP read as it lies: through a filter the positions would be
    // the filter's.
    if (c.content != Content::Archive ||
        (archive_format(a->reader) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP)
        return;
    // libarchive counts the bytes it took from the archive's start; the
    // container's bytes are those of the whole set, read as ReadSome reads them.
    la_int64_t taken = archive_filter_bytes(a->reader, 0);
    if (taken < la_int64_t(LOCAL_HEADER)) return;
    uint64_t data = a->origin + uint64_t(taken);
    uint8_t h[LOCAL_HEADER];
    if (!FindLocalHeader(c, a->origin, data, h)) return;
    uint16_t flags = Le16(h + 6), method = Le16(h + 8);
    uint32_t packed = Le32(h + 18), size = Le32(h + 22);
    int64_t end = ContainerLength(c);
    bool ours = !(flags & NOT_OURS) && (method == 8 || (method == 0 && packed == size)) && size == length &&
                size != 0xFFFFFFFF && packed != 0xFFFFFFFF && end >= 0 && data + packed <= uint64_t(end);
    if (!ours) return;
    if (a->zipped.size() <= member) a->zipped.resize(size_t(member) + 1);
    ZipMember& z = a->zipped[member];
    z.known = true;
    z.deflated = method == 8;
    z.crc = Le32(h + 14);
    z.data = data;
    z.packed = packed;
}

bool ZipMemberKnown(const ArchiveState* a, uint32_t member) {
    return member < a->zipped.size() && a->zipped[member].known;
}

static bool Restart(ZipRead& r, const ZipMember& z, uint32_t member) {
    if (!r.inflating) {
        memset(&r.s, 0, sizeof r.s);
        if (inflateInit2(&r.s, -MAX_WBITS) != Z_OK) return false;
        r.inflating = true;
    } else if (inflateReset(&r.s) != Z_OK) {
        return false;
    }
    r.member = member;
    r.produced = 0;
    r.in_at = z.data;
    r.ended = r.failed = false;
    r.s.avail_in = 0;
    return true;
}

// Inflates up to want bytes into out (a scratch buffer when null), feeding
// the compressed bytes a block at a time; the bytes made. What a failure
// leaves made came from sound bytes before it, and is kept.
static uint64_t Inflate(ZipRead& r, ArchiveState* a, const Container& c, const ZipMember& z, uint8_t* out,
                        uint64_t want) {
    static uint8_t scratch[1 << 16];
    uint64_t done = 0;
    while (done < want && !r.ended && !r.failed) {
        if (r.s.avail_in == 0) {
            uint64_t left = z.data + z.packed - r.in_at;
            long n = left ? ReadContainer(c, r.in, size_t(std::min<uint64_t>(sizeof r.in, left)), r.in_at) : 0;
            if (n <= 0) {
                r.failed = true;  // the data ends before its stream does
                break;
            }
            r.in_at += uint64_t(n);
            r.s.next_in = r.in;
            r.s.avail_in = uInt(n);
        }
        uint8_t* to = out ? out + done : scratch;
        uint64_t room = out ? want - done : std::min<uint64_t>(want - done, sizeof scratch);
        r.s.next_out = to;
        r.s.avail_out = uInt(room);
        int got = inflate(&r.s, Z_NO_FLUSH);
        size_t made = size_t(room - r.s.avail_out);
        KeepHead(a, r.member, r.produced, to, made);
        done += made;
        r.produced += made;
        if (got == Z_STREAM_END)
            r.ended = true;
        else if (got != Z_OK && !(got == Z_BUF_ERROR && made > 0))
            r.failed = true;
    }
    return done;
}

static long Inflated(ZipRead& r, ArchiveState* a, const Container& c, const ZipMember& z, uint32_t member,
                     uint8_t* buf, size_t count, uint64_t offset) {
    if ((r.member != int64_t(member) || offset < r.produced) && !Restart(r, z, member)) return -1;
    uint64_t skip = offset - r.produced;
    if (skip && Inflate(r, a, c, z, nullptr, skip) != skip) return -1;
    return Inflate(r, a, c, z, buf, count) == count ? long(count) : -1;
}

// The checksum over the bytes given, while they follow each other from the
// first: false when they have come to the member's end and it fails.
static bool Summed(ZipRead& r, const ZipMember& z, uint32_t member, uint64_t length, const uint8_t* bytes,
                   size_t n, uint64_t offset) {
    if (r.summed_member != int64_t(member)) {
        r.summed_member = member;
        r.summed = 0;
        r.crc = 0;
        r.bad = false;
    }
    if (offset <= r.summed && offset + n > r.summed) {
        size_t from = size_t(r.summed - offset);
        r.crc = uint32_t(crc32(r.crc, bytes + from, uInt(n - from)));
        r.summed = offset + n;
        if (r.summed == length && r.crc != z.crc) r.bad = true;
    }
    return !(r.bad && offset + n == length);
}

long ReadZipMember(char drive, ArchiveState* a, const Container& c, uint32_t member, uint64_t length, uint8_t* buf,
                   size_t count, uint64_t offset) {
    const ZipMember& z = a->zipped[member];
    ZipRead& r = reads[drive - FIRST_CONTAINER_DRIVE];
    long got;
    if (z.deflated) {
        got = Inflated(r, a, c, z, member, buf, count, offset);
    } else {
        got = ReadContainer(c, buf, count, z.data + offset);
        if (got == long(count)) KeepHead(a, member, offset, buf, count);
    }
    if (got != long(count) || !Summed(r, z, member, length, buf, count, offset)) return -1;
    return got;
}

void ForgetZipRead(char drive) {
    ZipRead& r = reads[drive - FIRST_CONTAINER_DRIVE];
    if (r.inflating) inflateEnd(&r.s);
    r.inflating = false;
    r.member = r.summed_member = -1;
}

}  // namespace plat
