// The repair of one file whose entry region carries a strain's signature.
// The input's first byte picks the strain, the next two where in the 2500
// bytes at the entry point the target plants it; the rest is the file. The
// repair may only write the entry point field, one section header's
// characteristics, and zeros over the entry fragment, the fragments the
// table lists (as the walk reads it, never over the headers) and the table;
// the file never grows; a scan afterwards finds
// no signature that the repair did not leave where it was; and the bytes
// written are bounded by the file's size, whatever the headers or the
// table say.
#include <algorithm>
#include <cstring>

#include "check.h"
#include "detect/detect.h"
#include "detect/signature.h"
#include "driver/display.h"
#include "memhost.h"
#include "platform/posix/host.h"
#include "pefile/pefile.h"
#include "platform/dos.h"
#include "repair/repair.h"

namespace {

constexpr uint16_t SCAN_MODE = 0x8021;
constexpr uint32_t ENTRY_REGION = 2500;
constexpr uint64_t MAX_FRAGMENTS = 96;

typedef std::vector<uint8_t> Bytes;

// A 32-bit field; bytes past the end read as zero, as the reader's records.
uint32_t Get32(const Bytes& b, uint64_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | (at + i < b.size() ? b[size_t(at + i)] : 0);
    return v;
}

// The file offset of the entry point, as the reader gives it.
uint32_t EntryOffset() {
    int16_t h = dos::open(memhost::NAME, SCAN_MODE);
    FUZZ_CHECK(h != -1);
    uint32_t e = uint32_t(PE_GetFileExecutionStartOffset(h));
    dos::close(h);
    return e;
}

// Offsets the signatures lie at within the entry region at e.
std::vector<uint64_t> SignaturesAt(const Bytes& b, uint32_t e) {
    std::vector<uint64_t> at;
    for (uint64_t i = e; i + SigLen <= b.size() && i + SigLen <= uint64_t(e) + ENTRY_REGION; i++)
        if (memcmp(&b[size_t(i)], Sig, size_t(SigLen)) == 0 ||
            memcmp(&b[size_t(i)], Sig2, size_t(SigLen)) == 0)
            at.push_back(i);
    return at;
}

// What the headers say, read from the bytes themselves; the headers'
// offsets wrap in 32 bits, as the reader's do.
struct Layout {
    uint64_t entry_field, table, sections;
    uint32_t image_base;
};

Layout LayoutOf(const Bytes& b) {
    Layout l;
    uint32_t lfa = Get32(b, 60);
    int16_t n = int16_t(Get32(b, uint32_t(lfa + 4) + uint64_t(2)) & 0xFFFF);
    l.sections = n > 0 ? uint64_t(n) : 0;
    l.entry_field = uint32_t(lfa + 40);
    l.table = uint32_t(lfa + 248);
    l.image_base = Get32(b, uint32_t(lfa + 24) + uint64_t(28));
    return l;
}

// The reader's translation of an absolute address: the first whole section
// header whose closed range holds it, else the RVA itself; -1 below the base.
int64_t FileOffsetOf(const Bytes& b, const Layout& l, uint32_t address) {
    if (address < l.image_base) return -1;
    uint32_t rva = address - l.image_base;
    for (uint64_t i = 0; i < l.sections; i++) {
        uint64_t at = l.table + 40 * i;
        if (at + 40 > b.size()) break;
        uint32_t va = Get32(b, at + 12), size = Get32(b, at + 16), raw = Get32(b, at + 20);
        uint32_t end = va + size;
        if (va <= rva && rva <= end) return uint32_t(rva - va + raw);
    }
    return rva;
}

struct Stretch {
    uint64_t from, to;
};

bool Inside(const std::vector<Stretch>& allowed, uint64_t i) {
    for (const Stretch& s : allowed)
        if (s.from <= i && i < s.to) return true;
    return false;
}

// The headers as the reader finds them: DOS header, PE signature, file and
// optional headers, section table.
std::vector<Stretch> HeadersOf(const Bytes& b, const Layout& l) {
    uint32_t lfa = Get32(b, 60);
    return {{0, 64},
            {lfa, uint64_t(lfa) + 4},
            {uint32_t(lfa + 4), uint64_t(uint32_t(lfa + 4)) + 20},
            {uint32_t(lfa + 24), uint64_t(uint32_t(lfa + 24)) + 224},
            {l.table, l.table + 40 * l.sections}};
}

// Where zeros may go: the entry fragment, each fragment the table lists as
// the walk reads it, and the table down to its terminating zero address.
// The walk is followed on a copy, since a fragment over the table changes
// what is read next; a fragment that would reach the headers is left out.
std::vector<Stretch> ZeroStretches(const Bytes& b, const Layout& l, uint32_t e) {
    Bytes sim = b;
    const uint64_t size = b.size();
    const std::vector<Stretch> headers = HeadersOf(b, l);
    std::vector<Stretch> zeros;
    auto cut = [&](uint64_t at, uint64_t n) {
        if (at > size) return Stretch{at, at};
        return Stretch{at, at + std::min<uint64_t>(n, size - at)};
    };
    auto wipe = [&](Stretch s) {
        for (uint64_t i = s.from; i < s.to; i++) sim[size_t(i)] = 0;
        zeros.push_back(s);
    };
    wipe(cut(e, Get32(sim, uint64_t(e) - 4)));
    uint64_t bottom = uint64_t(e) - 4;
    for (uint64_t off = 8; off <= e; off += 8) {
        uint64_t at = e - off;
        if (at + 4 > size) break;
        uint32_t address = Get32(sim, at);
        bottom = at;
        if (address == 0) break;
        int64_t place = FileOffsetOf(sim, l, address);
        if (off + 4 > e) break;
        uint32_t n = Get32(sim, at - 4);
        bottom = at - 4;
        if (place == -1 || place == 0xFFFFFFFF) continue;
        Stretch s = cut(uint64_t(place), n);
        bool hits = false;
        for (const Stretch& h : headers) hits = hits || (s.from < s.to && s.from < h.to && h.from < s.to);
        if (!hits) wipe(s);
    }
    wipe(cut(bottom, uint64_t(e) - bottom));
    return zeros;
}

void CheckChanges(const Bytes& before, const Bytes& after, uint32_t e) {
    FUZZ_CHECK(!memhost::grew && after.size() == before.size());
    Layout l = LayoutOf(before);
    std::vector<Stretch> zeros = ZeroStretches(before, l, e);
    int64_t header = -1;  // the one section header written
    for (uint64_t i = 0; i < before.size(); i++) {
        if (before[i] == after[i]) continue;
        if (i >= l.entry_field && i < l.entry_field + 4) continue;
        if (i >= l.table && i < l.table + 40 * l.sections) {
            int64_t slot = int64_t((i - l.table) / 40);
            FUZZ_CHECK(header == -1 || header == slot);
            header = slot;
            FUZZ_CHECK((i - l.table) % 40 >= 36);  // Characterstics only
            FUZZ_CHECK(Get32(after, l.table + 40 * uint64_t(slot) + 36) == 0x60000020);
            continue;
        }
        FUZZ_CHECK(after[i] == 0);
        FUZZ_CHECK(Inside(zeros, i));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t* Sign = (data[0] & 1) ? Sig2 : Sig;
    uint32_t at = (uint32_t(data[1]) | uint32_t(data[2]) << 8) % (ENTRY_REGION - 19);
    memhost::Serve(data + 3, size - 3);
    uint32_t e = EntryOffset();
    Bytes& file = memhost::file;
    if (uint64_t(e) + at + SigLen > file.size()) at = 0;
    if (uint64_t(e) + SigLen > file.size()) return 0;
    memcpy(&file[e + at], Sign, size_t(SigLen));
    // The file changed behind the platform's back: what it read is stale.
    // Planted over the headers, the signature may have moved the entry point.
    host::forget_reads_for_test();
    e = EntryOffset();
    const Bytes before = file;

    Repair = 1;
    int16_t Result = RepairCih1003(memhost::NAME);
    // A descriptor closed for reading may be kept for the next open; once
    // the platform lets go of those, none is left.
    host::forget_reads_for_test();
    FUZZ_CHECK(memhost::open_files == 0);
    FUZZ_CHECK((Result == 1) == (VirusRemoved == 1));
    FUZZ_CHECK(memhost::bytes_written <= 44 + (MAX_FRAGMENTS + 2) * uint64_t(before.size()));
    CheckChanges(before, file, e);
    if (Result != 1) {
        FUZZ_CHECK(file == before);
        return 0;
    }
    // The host's entry region holds no signature the repair left behind.
    uint32_t restored = EntryOffset();
    for (uint64_t i : SignaturesAt(file, restored))
        FUZZ_CHECK(memcmp(&before[size_t(i)], &file[size_t(i)], size_t(SigLen)) == 0);
    return 0;
}
