/*
 * Turns a cooked image of 2048-byte sectors into the 2352-byte sectors of a raw CD dump, and
 * writes the sheets or trailing chunks that describe such a dump. For each sector RawSectors lays
 * down sync, address and data, then the checksum, then the two error-correction codes; the order
 * matters because each code covers bytes written before it. The checksum and the codes share one
 * set of lookup tables, built on first use. The describing functions take the dump's name, or its
 * bytes, as given and check nothing in them.
 */
#include "support/cddump.h"

#include <algorithm>
#include <cstdio>

namespace testcd {

namespace {

constexpr size_t RAW = 2352, DATA = 2048;

// Arithmetic in GF(2^8) under 0x11D: f doubles a byte, and b undoes i ^ 2i, a multiplication by 3.
// For i = 0x80 the shift gives 0x100 and the XOR brings it back to 0x1D, so f[0x80] is 0x1D and
// b[0x9D] is 0x80. edc steps a reflected CRC by a whole byte.
struct Tables {
    uint8_t f[256], b[256];
    uint32_t edc[256];
    Tables() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t j = (i << 1) ^ (i & 0x80 ? 0x11D : 0);
            f[i] = uint8_t(j);
            b[i ^ j] = uint8_t(i);
            uint32_t e = i;
            for (int k = 0; k < 8; k++) e = (e >> 1) ^ (e & 1 ? 0xD8018001 : 0);
            edc[i] = e;
        }
    }
};
const Tables& T() {
    static const Tables t;
    return t;
}

// The CRC drives check each sector's data by, stored little-endian.
void PutEdc(uint8_t* sector, size_t from, size_t to, size_t at) {
    // The range stops short of to; the register starts at 0 and is not inverted at the end.
    uint32_t edc = 0;
    for (size_t i = from; i < to; i++) edc = (edc >> 8) ^ T().edc[(edc ^ sector[i]) & 0xFF];
    for (int k = 0; k < 4; k++) sector[at + k] = uint8_t(edc >> (8 * k));
}

// One of the two Reed-Solomon product codes (P, Q) over the sector from its header.
void EccBlock(const uint8_t* src, size_t major_count, size_t minor_count, size_t major_mult, size_t minor_inc,
              uint8_t* dest) {
    size_t size = major_count * minor_count;
    for (size_t major = 0; major < major_count; major++) {
        // Codewords start in pairs: for Q, major 3 starts at 86 + 1 = 87. Steps of 88 then run
        // diagonally and wrap at size, where one subtraction is enough because the step is smaller
        // than size.
        size_t index = (major >> 1) * major_mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (size_t minor = 0; minor < minor_count; minor++) {
            uint8_t t = src[index];
            index += minor_inc;
            if (index >= size) index -= size;
            a ^= t;
            b ^= t;
            a = T().f[a];
        }
        // Solves for both parity bytes: XORed together they give b, the XOR of the data, so the
        // whole codeword XORs to zero.
        a = T().b[T().f[a] ^ b];
        dest[major] = a;
        dest[major + major_count] = uint8_t(a ^ b);
    }
}

// P must come first: its 172 bytes at 0x81C end the 2236 bytes Q reads from offset 12. Q's 104
// bytes then fill the sector to 2352.
void PutEcc(uint8_t* sector) {
    EccBlock(sector + 12, 86, 24, 2, 86, sector + 0x81C);
    EccBlock(sector + 12, 52, 43, 86, 88, sector + 0x8C8);
}

// n must be below 100; 16 becomes 0x16.
uint8_t Bcd(uint32_t n) { return uint8_t(((n / 10) << 4) | (n % 10)); }

}  // namespace

std::vector<uint8_t> RawSectors(const std::vector<uint8_t>& cooked, Mode mode, bool subchannel) {
    // A short last sector keeps zeros after its data, and the codes cover them too: 3000 bytes
    // give 2 sectors, the second with 952 of data. Empty input gives an empty dump.
    size_t count = (cooked.size() + DATA - 1) / DATA, stride = RAW + (subchannel ? 96 : 0);
    std::vector<uint8_t> out(count * stride, 0);
    for (size_t i = 0; i < count; i++) {
        uint8_t* s = out.data() + i * stride;
        s[0] = s[11] = 0;
        for (int k = 1; k < 11; k++) s[k] = 0xFF;
        // 75 sectors make a second, so sector 0 counts as 150 and is addressed 00:02:00.
        uint32_t lba = uint32_t(i) + 150;
        s[12] = Bcd(lba / 4500);
        s[13] = Bcd(lba / 75 % 60);
        s[14] = Bcd(lba % 75);
        size_t n = std::min(DATA, cooked.size() - i * DATA);
        if (mode == Mode::Mode1) {
            s[15] = 1;
            std::copy(cooked.begin() + long(i * DATA), cooked.begin() + long(i * DATA + n), s + 16);
            PutEdc(s, 0, 0x810, 0x810);
            PutEcc(s);
        } else {
            s[15] = 2;
            s[18] = s[22] = 0x08;  // subheader, twice: a data sector of form 1
            std::copy(cooked.begin() + long(i * DATA), cooked.begin() + long(i * DATA + n), s + 24);
            PutEdc(s, 16, 0x818, 0x818);
            uint8_t header[4] = {s[12], s[13], s[14], s[15]};
            for (int k = 12; k < 16; k++) s[k] = 0;  // form 1's ECC leaves the address out
            PutEcc(s);
            for (int k = 0; k < 4; k++) s[12 + k] = header[k];
        }
    }
    return out;
}

std::string CueSheet(const std::vector<std::string>& bins, Mode mode) {
    std::string cue;
    for (size_t i = 0; i < bins.size(); i++) {
        char track[3] = {char('0' + (i + 1) / 10), char('0' + (i + 1) % 10), 0};
        cue += "FILE \"" + bins[i] + "\" BINARY\r\n  TRACK " + track +
               (mode == Mode::Mode1 ? " MODE1/2352" : " MODE2/2352") + "\r\n    INDEX 01 00:00:00\r\n";
    }
    return cue;
}

std::string CueSheetOfTracks(const std::string& bin, const std::vector<uint32_t>& starts, Mode mode) {
    std::string cue = "FILE \"" + bin + "\" BINARY\r\n";
    for (size_t i = 0; i < starts.size(); i++) {
        char line[64];
        // Counted from the start of the file, so no 150 is added: sector 4650 is 01:02:00.
        uint32_t s = starts[i];
        snprintf(line, sizeof line, "  TRACK %02u %s\r\n    INDEX 01 %02u:%02u:%02u\r\n", unsigned(i + 1),
                 mode == Mode::Mode1 ? "MODE1/2352" : "MODE2/2352", s / 4500, s / 75 % 60, s % 75);
        cue += line;
    }
    return cue;
}

std::string TocFile(const std::string& bin) {
    return "// written by the tests\nCD_ROM\n\nTRACK MODE1_RAW\nDATAFILE \"" + bin + "\"\n";
}

// Most significant byte first, the opposite of PutEdc's order.
static void Put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; k--) out.push_back(uint8_t(v >> (8 * k)));
}

// The chunks of a disc at once (ETN2: each track's place, length and
// mode, 0 for mode 1), its one session (SINF), and their end.
std::vector<uint8_t> NeroImage(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out = raw;
    // Taken before anything is appended: this is where the chunks start, and the footer points
    // back to it.
    uint64_t chunks = out.size();
    const char* etn2 = "ETN2";
    out.insert(out.end(), etn2, etn2 + 4);
    // The length of the fields that follow: 8 + 8 + 4 + 4 + 8 = 32.
    Put(out, 32, 4);
    Put(out, 0, 8);
    Put(out, raw.size(), 8);
    Put(out, 0, 4);
    Put(out, 0, 4);
    Put(out, 0, 8);
    const char* sinf = "SINF";
    out.insert(out.end(), sinf, sinf + 4);
    Put(out, 4, 4);
    Put(out, 1, 4);
    const char* end = "END!";
    out.insert(out.end(), end, end + 4);
    Put(out, 0, 4);
    const char* ner5 = "NER5";
    out.insert(out.end(), ner5, ner5 + 4);
    Put(out, chunks, 8);
    return out;
}

}  // namespace testcd
