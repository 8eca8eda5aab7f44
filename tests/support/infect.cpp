/*
 * Turns a PE32 image into a synthetic infected sample by placing a signature, filler and a table
 * of fragments in zero bytes of the file and pointing the entry point at them. Infect reads the
 * headers, lists the zero stretches, claims room for the entry block and then for the fragments,
 * and writes only when every claim has succeeded, so a refused image is unchanged. The file keeps
 * its length. InfectFile does the same to a file on disk, and the two Flavoured functions build
 * ready samples.
 */
#include "support/infect.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/peimage.h"

namespace testinfect {

namespace {

// The strains' entry code. Kept here rather than taken from detect/, so the
// infector does not depend on the code it tests.
const uint8_t kSig[20] = {0x55, 0x8D, 0x44, 0x24, 0xF8, 0x33, 0xDB, 0x64, 0x87, 0x03,
                          0xE8, 0x00, 0x00, 0x00, 0x00, 0x5B, 0x8D, 0x4B, 0x42, 0x51};
// Differs from kSig in the byte at offset 5 alone, so telling the strains apart depends on that
// byte.
const uint8_t kSig2[20] = {0x55, 0x8D, 0x44, 0x24, 0xF8, 0x2B, 0xDB, 0x64, 0x87, 0x03,
                           0xE8, 0x00, 0x00, 0x00, 0x00, 0x5B, 0x8D, 0x4B, 0x42, 0x51};
constexpr uint32_t kSigLen = 20;
// Offset in the entry fragment of the host's old entry address, four bytes long: a fragment under
// 98 bytes has no room for it.
constexpr uint32_t kHostEntryAt = 94;
// Stands for the file offset of a fragment whose address the caller chose and for which nothing is
// written.
constexpr uint32_t kNone = 0xFFFFFFFF;

// Reads low byte first and checks no bounds: the caller must know that off + 3 lies inside the
// image.
uint32_t Get32(const std::vector<uint8_t>& b, uint32_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}
uint16_t Get16(const std::vector<uint8_t>& b, uint32_t off) {
    return uint16_t(b[off] | b[off + 1] << 8);
}
void Put32(std::vector<uint8_t>& b, uint32_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) b[off + i] = uint8_t(v >> (8 * i));
}

struct Sec {
    uint32_t va, raw, ptr;
};

struct Image {
    uint32_t pe = 0, imageBase = 0, entry = 0, tableEnd = 0;
    std::vector<Sec> secs;
};

bool Fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

// The headers as the scanner reads them: optional header at pe + 24, the
// section table at pe + 248 whatever SizeOfOptionalHeader says.
bool ReadImage(const std::vector<uint8_t>& b, Image* im, std::string* why) {
    if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return Fail(why, "no MZ header");
    im->pe = Get32(b, 60);
    // pe is compared with the size first, so the subtraction cannot wrap. The 248 bytes cover the
    // fixed fields read below.
    if (im->pe > b.size() || b.size() - im->pe < 248) return Fail(why, "headers past the end");
    if (memcmp(&b[im->pe], "PE\0\0", 4) != 0) return Fail(why, "no PE signature");
    if (Get16(b, im->pe + 24) != 0x10b) return Fail(why, "not a PE32 image");
    uint16_t n = Get16(b, im->pe + 6);
    im->entry = Get32(b, im->pe + 40);
    im->imageBase = Get32(b, im->pe + 52);
    // With the PE header at 128 and three sections the table ends at 128 + 248 + 120 = 496.
    im->tableEnd = im->pe + 248 + 40 * uint32_t(n);
    if (im->tableEnd > b.size()) return Fail(why, "section table past the end");
    for (uint16_t i = 0; i < n; i++) {
        uint32_t e = im->pe + 248 + 40 * i;
        im->secs.push_back({Get32(b, e + 12), Get32(b, e + 16), Get32(b, e + 20)});
    }
    return true;
}

// The first section whose closed range [va, va + raw] holds rva, or -1:
// the rule by which the program turns addresses into file offsets.
int Holder(const Image& im, uint32_t rva) {
    for (size_t i = 0; i < im.secs.size(); i++) {
        const Sec& s = im.secs[i];
        uint32_t end = s.va + s.raw;
        // The end counts as inside: a section at 0x1000 with 0x1000 raw bytes also holds 0x2000,
        // even if the next one starts there. A section whose end wraps past 32 bits holds nothing.
        if (end >= s.va && rva >= s.va && rva <= end) return int(i);
    }
    return -1;
}

// A stretch of the file that may be written: zero and not yet claimed.
struct Region {
    uint32_t start, end;  // [start, end)
    int section;          // -1: the header slack
};

// The zero tail of [start, end), after a few zero bytes left to the host
// (a string's terminator, say) and aligned to 16.
bool ZeroTail(const std::vector<uint8_t>& b, uint32_t start, uint32_t end, uint32_t* tail) {
    // Raw data may be declared past the end of the file; only the part that exists is searched.
    if (end > b.size()) end = uint32_t(b.size());
    if (start >= end) return false;
    uint32_t t = end;
    while (t > start && b[t - 1] == 0) t--;
    // If the last non-zero byte is at 0x40A, t is 0x40B, becomes 0x413 with the eight bytes left
    // to the host, and rounds up to 0x420.
    t += 8;
    t = (t + 15) & ~15u;
    if (t >= end) return false;
    *tail = t;
    return true;
}

uint32_t RvaOf(const Image& im, const Region& r, uint32_t off) {
    // The headers are mapped unchanged at the image base, so there the file offset is also the
    // RVA.
    if (r.section < 0) return off;
    const Sec& s = im.secs[size_t(r.section)];
    return s.va + (off - s.ptr);
}

// Takes len bytes from the first fitting region (of the given section, or any
// section when -1, or the header slack) such that the address rule turns the
// RVA of the byte at `key` back into its own file offset: no earlier section
// may claim it, and in the header slack none at all.
bool Claim(std::vector<Region>& regions, const Image& im, bool header, int section,
           uint32_t len, uint32_t key, uint32_t* off, int* where) {
    for (Region& r : regions) {
        if (header != (r.section < 0)) continue;
        if (!header && section >= 0 && r.section != section) continue;
        if (r.end - r.start < len) continue;
        uint32_t rva = RvaOf(im, r, r.start + key);
        if (Holder(im, rva) != r.section) continue;
        // The address stored in the table is 32 bits wide, so the base plus the RVA must not wrap.
        if (uint32_t(im.imageBase + rva) < im.imageBase) continue;
        *off = r.start;
        *where = r.section;
        // A claim of 200 bytes uses up 208, so the next one starts aligned again. The clamp below
        // keeps end - start from wrapping when the region's end is not aligned.
        r.start += (len + 15) & ~15u;
        if (r.start > r.end) r.start = r.end;
        return true;
    }
    return false;
}

bool AllZero(const std::vector<uint8_t>& b, uint32_t off, uint32_t len) {
    if (off > b.size() || b.size() - off < len) return false;
    for (uint32_t i = 0; i < len; i++)
        if (b[off + i]) return false;
    return true;
}

void Fill(std::vector<uint8_t>& b, uint32_t off, uint32_t len) {
    // The values lie between 0x90 and 0x9F, so filler is never taken for free space, and they
    // depend on the offset, so a fragment's bytes vary with its place.
    for (uint32_t i = 0; i < len; i++) b[off + i] = uint8_t(0x90 + (i * 7 + off) % 16);
}

}  // namespace

bool Infect(std::vector<uint8_t>& image, const InfectOptions& o, std::string* why,
            InfectReport* report) {
    Image im;
    if (!ReadImage(image, &im, why)) return false;
    if (o.entrySize < kSigLen) return Fail(why, "entry fragment shorter than the signature");
    if (o.secondSignatureAt) {
        uint32_t at = o.secondSignatureAt;
        // The second signature must clear the first and end inside the fragment: with 120 bytes it
        // may start at 20 to 100.
        if (at < kSigLen || at > o.entrySize - kSigLen)
            return Fail(why, "second signature does not fit the entry fragment");
        // The host entry takes bytes 94 to 97, so when it is present a start from 75 to 97 would
        // overlap it.
        if (o.entrySize >= kHostEntryAt + 4 && at < kHostEntryAt + 4 && at + kSigLen > kHostEntryAt)
            return Fail(why, "second signature over the host entry point");
    }

    std::vector<Region> regions;
    // The header slack runs from the end of the section table to the lowest raw data of any
    // section that has some, or to the end of the file.
    uint32_t firstRaw = uint32_t(image.size());
    for (const Sec& s : im.secs)
        if (s.raw && s.ptr < firstRaw) firstRaw = s.ptr;
    uint32_t tail;
    if (ZeroTail(image, im.tableEnd, firstRaw, &tail)) regions.push_back({tail, firstRaw, -1});
    for (size_t i = 0; i < im.secs.size(); i++) {
        const Sec& s = im.secs[i];
        // The sum must exceed the start, which leaves out a section whose raw range wraps.
        if (s.raw && s.ptr + s.raw > s.ptr && ZeroTail(image, s.ptr, s.ptr + s.raw, &tail))
            regions.push_back({tail, std::min<uint32_t>(s.ptr + s.raw, uint32_t(image.size())),
                               int(i)});
    }

    // The entry fragment with its size and the table below it, in one piece.
    uint32_t n = uint32_t(o.fragments.size());
    // The table grows down from the entry fragment at E: its size at E - 4, then for fragment k an
    // address at E - 8k and a size at E - 8k - 4. Two fragments take 24 bytes, and the lowest four
    // stay zero.
    uint32_t below = 8 * (n + 1);
    uint32_t block = 0;
    int entryWhere = -1;
    bool header = o.entryPlace == Place::HeaderSlack;
    // The entry block is claimed before the fragments, so it gets the first choice of room. The
    // key is below, because it is E, not the start of the block, that the entry point must lead
    // to.
    if (!Claim(regions, im, header, header ? -1 : o.entrySection, below + o.entrySize, below,
               &block, &entryWhere))
        return Fail(why, header ? "no room in the header slack" : "no room in a section's slack");
    uint32_t E = block + below;

    InfectReport rep;
    rep.entryOffset = E;
    rep.imageBase = im.imageBase;
    rep.hostEntryRva = im.entry;
    rep.tableStart = block;
    // The claim has moved the region's start, but RvaOf uses only its section, so the result still
    // holds.
    for (const Region& r : regions)
        if (r.section == entryWhere) rep.entryRva = RvaOf(im, r, E);
    if (header) rep.entryRva = E;

    std::vector<uint32_t> addresses;
    for (const Fragment& f : o.fragments) {
        // A non-zero address goes into the table as given, with its size, and lets a test describe
        // a fragment at a place of its choosing.
        if (f.address) {
            rep.fragmentOffsets.push_back(kNone);
            addresses.push_back(f.address);
            continue;
        }
        uint32_t off;
        int where;
        if (!Claim(regions, im, false, f.section, f.size, 0, &off, &where))
            return Fail(why, "no room in a section's slack for a fragment");
        rep.fragmentOffsets.push_back(off);
        const Sec& s = im.secs[size_t(where)];
        // The table holds absolute addresses: base 0x400000, section at 0x1000 and 0x100 bytes
        // into its raw data give 0x401100.
        addresses.push_back(im.imageBase + s.va + (off - s.ptr));
    }

    // Claimed stretches come from zero tails; make sure before writing.
    bool zero = AllZero(image, block, below + o.entrySize);
    for (size_t k = 0; k < n; k++)
        if (rep.fragmentOffsets[k] != kNone)
            zero = zero && AllZero(image, rep.fragmentOffsets[k], o.fragments[k].size);
    if (!zero) return Fail(why, "would write over bytes that are not zero");

    // The filler goes in first, since the signatures and the host entry are laid over it.
    Fill(image, E, o.entrySize);
    const uint8_t* sig = o.strain == Strain::Cih1 ? kSig : kSig2;
    const uint8_t* other = o.strain == Strain::Cih1 ? kSig2 : kSig;
    memcpy(&image[E], sig, kSigLen);
    if (o.secondSignatureAt) memcpy(&image[E + o.secondSignatureAt], other, kSigLen);
    if (o.entrySize >= kHostEntryAt + 4) Put32(image, E + kHostEntryAt, im.imageBase + im.entry);
    Put32(image, E - 4, o.entrySize);
    for (uint32_t k = 1; k <= n; k++) {
        Put32(image, E - 8 * k, addresses[k - 1]);
        Put32(image, E - 8 * k - 4, o.fragments[k - 1].size);
        if (rep.fragmentOffsets[k - 1] != kNone)
            Fill(image, rep.fragmentOffsets[k - 1], o.fragments[k - 1].size);
    }
    // The old entry point has been saved in im and rep by now, so the header field can be
    // replaced.
    Put32(image, im.pe + 40, rep.entryRva);
    if (report) *report = rep;
    return true;
}

bool InfectFile(const std::string& path, const InfectOptions& o, std::string* why,
                InfectReport* report) {
    std::vector<uint8_t> image;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return Fail(why, "cannot read " + path);
    uint8_t buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) image.insert(image.end(), buf, buf + got);
    fclose(f);
    if (!Infect(image, o, why, report)) return false;
    // Opening for writing empties the file, so this waits until Infect has succeeded; a refused
    // file keeps its contents.
    f = fopen(path.c_str(), "wb");
    if (!f) return Fail(why, "cannot write " + path);
    bool ok = fwrite(image.data(), 1, image.size(), f) == image.size();
    // fclose is called whatever ok says, and its failure counts too, as buffered bytes may be
    // written only then.
    ok = fclose(f) == 0 && ok;
    return ok ? true : Fail(why, "cannot write " + path);
}

std::vector<uint8_t> FlavouredProgram(uint8_t flavour) {
    std::vector<uint8_t> image = testpe::Build(testpe::SmallProgram());
    const uint8_t code[] = {0x55, 0x89, 0xE5, 0xB8, flavour, 0, 0, 0, 0x5D, 0xC3};
    std::copy(code, code + sizeof code, image.begin() + 0x400);
    // Flavour 3 gives the letters 'D' to 'S'. Flavours 26 apart share these letters but still
    // differ in the code bytes above.
    for (int i = 0; i < 16; i++) image[0x600 + i] = uint8_t('A' + (flavour + i) % 26);
    return image;
}

std::vector<uint8_t> FlavouredInfected(uint8_t flavour, Strain strain, uint32_t entrySize) {
    std::vector<uint8_t> image = FlavouredProgram(flavour);
    InfectOptions o;
    o.strain = strain;
    o.entrySize = entrySize;
    o.fragments = {{200}, {48}};
    std::string why;
    // There is no way to return an error from here, so a sample that cannot be built ends the test
    // process.
    if (!Infect(image, o, &why)) {
        fprintf(stderr, "cannot infect a flavoured program: %s\n", why.c_str());
        abort();
    }
    return image;
}

}  // namespace testinfect
