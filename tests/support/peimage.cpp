/*
 * Turns a Layout into the bytes of a PE32 image. Build sizes a zeroed buffer with RawEnd, writes
 * the headers at fixed distances from lfa_new, then the section table, and leaves section contents
 * zero for callers to fill. Layout values are not checked against each other, so a test can give
 * contradictory ones.
 */
#include "support/peimage.h"

#include <cstring>

namespace testpe {

// Little-endian, whatever the host. A write past the end grows the buffer with zeros instead of
// failing.
void Put32(std::vector<uint8_t>& b, uint32_t off, uint32_t v) {
    if (b.size() < off + 4) b.resize(off + 4);
    for (int i = 0; i < 4; i++) b[off + i] = uint8_t(v >> (8 * i));
}

void Put16(std::vector<uint8_t>& b, uint32_t off, uint16_t v) {
    if (b.size() < off + 2) b.resize(off + 2);
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}

// Reads from the highest byte down; at() throws std::out_of_range when the four bytes are not all
// there.
uint32_t Get32(const std::vector<uint8_t>& b, uint32_t off) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | b.at(off + i);
    return v;
}

uint32_t EntryPointFieldOffset(const Layout& l) { return l.lfa_new + 40; }
// 4 signature bytes, 20 of file header and 224 of optional header; SizeOfOptionalHeader does not
// move the table.
uint32_t SectionTableOffset(const Layout& l) { return l.lfa_new + 248; }

// The largest of table end, SizeOfHeaders and each section's raw end: 0x600 + 0x200 = 0x800 for
// SmallProgram.
static uint32_t RawEnd(const Layout& l) {
    uint32_t end = SectionTableOffset(l) + 40 * uint32_t(l.sections.size());
    if (end < l.SizeOfHeaders) end = l.SizeOfHeaders;
    for (const Section& s : l.sections)
        if (s.PointerToRawData + s.SizeOfRawData > end) end = s.PointerToRawData + s.SizeOfRawData;
    return end;
}

std::vector<uint8_t> Build(const Layout& l) {
    std::vector<uint8_t> b(RawEnd(l), 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put16(b, 2, 0x90);
    Put16(b, 4, 3);
    Put16(b, 8, 4);
    Put16(b, 12, 0xffff);
    Put16(b, 16, 0xb8);
    Put16(b, 24, 0x40);
    Put32(b, 60, l.lfa_new);
    uint32_t pe = l.lfa_new;
    b.resize(std::max<size_t>(b.size(), pe + 248 + 40 * l.sections.size()), 0);
    memcpy(&b[pe], "PE\0\0", 4);
    uint32_t fh = pe + 4;
    Put16(b, fh + 0, l.Machine);
    uint16_t n = l.NumberOfSections < 0 ? uint16_t(l.sections.size()) : uint16_t(l.NumberOfSections);
    Put16(b, fh + 2, n);
    Put16(b, fh + 16, l.SizeOfOptionalHeader);
    Put16(b, fh + 18, 0x010f);
    uint32_t oh = pe + 24;
    Put16(b, oh + 0, l.Magic);
    b[oh + 2] = 2;
    b[oh + 3] = 56;
    Put32(b, oh + 16, l.AddressOfEntryPoint);
    Put32(b, oh + 28, l.ImageBase);
    Put32(b, oh + 32, l.SectionAlignment);
    Put32(b, oh + 36, l.FileAlignment);
    Put16(b, oh + 40, 4);
    Put16(b, oh + 48, 4);
    uint32_t image = l.SectionAlignment;
    for (const Section& s : l.sections) {
        uint32_t end = s.VirtualAddress + std::max(s.VirtualSize, s.SizeOfRawData);
        // Rounds up to the next multiple, so SectionAlignment must not be zero: .data's 0x2200
        // becomes 0x3000.
        end = (end + l.SectionAlignment - 1) / l.SectionAlignment * l.SectionAlignment;
        if (end > image) image = end;
    }
    Put32(b, oh + 56, image);
    Put32(b, oh + 60, l.SizeOfHeaders);
    Put16(b, oh + 68, 3);
    Put32(b, oh + 72, 0x100000);
    Put32(b, oh + 76, 0x1000);
    Put32(b, oh + 80, 0x100000);
    Put32(b, oh + 84, 0x1000);
    Put32(b, oh + 92, 16);
    uint32_t st = SectionTableOffset(l);
    for (size_t i = 0; i < l.sections.size(); i++) {
        const Section& s = l.sections[i];
        uint32_t e = st + 40 * uint32_t(i);
        // Shorter names stay zero-padded; one of eight characters has no terminator.
        memcpy(&b[e], s.name.data(), std::min<size_t>(8, s.name.size()));
        Put32(b, e + 8, s.VirtualSize);
        Put32(b, e + 12, s.VirtualAddress);
        Put32(b, e + 16, s.SizeOfRawData);
        Put32(b, e + 20, s.PointerToRawData);
        Put32(b, e + 36, s.Characteristics);
    }
    // Comes last, so a small FileSize can cut off raw data or even headers already written.
    if (l.FileSize) b.resize(l.FileSize, 0);
    return b;
}

Layout SmallProgram() {
    Layout l;
    Section text{".text", 0x1000, 0x20, 0x200, 0x400, 0x60000020};
    Section data{".data", 0x2000, 0x10, 0x200, 0x600, 0xC0000040};
    l.sections = {text, data};
    l.AddressOfEntryPoint = 0x1000;
    return l;
}

}  // namespace testpe
