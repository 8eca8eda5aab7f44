// Containers known by their first bytes. Every test here is of magic
// numbers and a few sanity checks that keep a program or a text from being
// taken for a disk: the libraries themselves decide whether the rest holds.
#include <cstring>
#include <string>

#include "pefile/layout.h"
#include "platform/archive/archive.h"

namespace plat {

static bool At(const uint8_t* b, size_t len, size_t offset, const char* magic, size_t n) {
    return offset + n <= len && memcmp(b + offset, magic, n) == 0;
}
#define MAGIC(offset, text) At(first, len, offset, text, sizeof text - 1)

static uint32_t Get16(const uint8_t* b) { return uint32_t(b[0] | (b[1] << 8)); }
static uint32_t Get32(const uint8_t* b) { return Get16(b) | (Get16(b + 2) << 16); }

static bool BootSignature(const uint8_t* first, size_t len) {
    return len >= 512 && first[510] == 0x55 && first[511] == 0xAA;
}

// A FAT boot sector: a jump, then a BIOS parameter block of sane figures.
static bool FatBootSector(const uint8_t* first, size_t len) {
    if (len < 512 || (first[0] != 0xEB && first[0] != 0xE9)) return false;
    uint32_t sector = Get16(first + 11), cluster = first[13], reserved = Get16(first + 14);
    uint32_t fats = first[16];
    bool sector_ok = sector == 512 || sector == 1024 || sector == 2048 || sector == 4096;
    return sector_ok && cluster && !(cluster & (cluster - 1)) && reserved && (fats == 1 || fats == 2);
}

// A partition table: four entries of a boot flag 0 or 0x80, at least one
// of them used, each used one starting past the table's own sector.
static bool PartitionTable(const uint8_t* first, size_t len) {
    if (!BootSignature(first, len) || MAGIC(0, "MZ")) return false;
    int used = 0;
    for (int i = 0; i < 4; i++) {
        const uint8_t* e = first + 446 + 16 * i;
        if (e[0] != 0 && e[0] != 0x80) return false;
        if (e[4] == 0) continue;
        if (Get32(e + 8) == 0 || Get32(e + 12) == 0) return false;
        used++;
    }
    return used > 0;
}

uint32_t EwfSegmentNumber(const uint8_t* first, size_t len) {
    return MAGIC(0, "EVF\x09\x0D\x0A\xFF\x00") && len >= 11 ? Get16(first + 9) : 0;
}

// An EWF image split into segments is opened from its first, which finds
// the others by name: they are parts of it, no containers of their own.
static bool FirstEwfSegment(const uint8_t* first, size_t len) { return EwfSegmentNumber(first, len) == 1; }

// A file of the DOS and Windows COMPRESS tool: SZDD, and the QBasic
// variant of it. (KWAJ is told at the start by its own four letters.)
static bool CompressFile(const uint8_t* first, size_t len) {
    return MAGIC(0, "SZDD\x88\xF0\x27\x33") || MAGIC(0, "SZ \x88\xF0\x27\x33\xD1");
}

// ARJ's main header: its magic, a basic header of a size ARJ allows, and
// the file type of a main header (2).
static bool ArjMainHeader(const uint8_t* first, size_t len) {
    if (!MAGIC(0, "\x60\xEA") || len < 11) return false;
    uint32_t basic = Get16(first + 2), first_size = first[4];
    return basic >= first_size && basic <= 2600 && first_size >= 30 && first[10] == 2;
}

// qemu's disks of version 2 and 3 (libqcow reads no other).
static bool QcowHeader(const uint8_t* first, size_t len) {
    return MAGIC(0, "QFI\xfb") && len >= 8 && first[4] == 0 && first[5] == 0 && first[6] == 0 &&
           (first[7] == 2 || first[7] == 3);
}

// A CD dumped with whole 2352-byte sectors: the first opens with the sync
// pattern and a data mode.
static bool RawCdSector(const uint8_t* first, size_t len) {
    return MAGIC(0, "\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0") && len > 15 &&
           (first[15] == 1 || first[15] == 2);
}

// VirtualBox's disk: its signature after a line of text.
static bool VdiSignature(const uint8_t* first, size_t len) { return len >= 0x44 && Get32(first + 0x40) == 0xBEDA107F; }

// The first word of each line of a text, up to a space.
static std::string FirstWordOf(const uint8_t* line, size_t len) {
    size_t i = 0;
    while (i < len && (line[i] == ' ' || line[i] == '\t')) i++;
    size_t start = i;
    while (i < len && line[i] > ' ') i++;
    return std::string(reinterpret_cast<const char*>(line) + start, i - start);
}

// A cue sheet or a cdrdao table of contents: a text (no NUL) whose lines
// open with the sheet's own keywords, a track among them, and the file that
// holds it (a cue sheet's FILE) or the disc's kind (a table's CD_ROM).
static bool CdSheet(const uint8_t* first, size_t len) {
    if (len == 0 || memchr(first, 0, len)) return false;
    static const char* const CUE[] = {"FILE", "TRACK", "INDEX", "REM", "CATALOG", "TITLE", "PERFORMER",
                                      "SONGWRITER", "CDTEXTFILE", "FLAGS", "PREGAP", "POSTGAP", "ISRC"};
    bool file = false, track = false, disc = false, other = false;
    size_t at = 0;
    if (len >= 3 && memcmp(first, "\xEF\xBB\xBF", 3) == 0) at = 3;
    while (at < len) {
        const uint8_t* end = static_cast<const uint8_t*>(memchr(first + at, '\n', len - at));
        size_t line = end ? size_t(end - first) - at : len - at;
        std::string word = FirstWordOf(first + at, line);
        at += line + 1;
        if (word.empty() || word.compare(0, 2, "//") == 0) continue;
        if (word == "FILE") file = true;
        else if (word == "TRACK") track = true;
        else if (word == "CD_ROM" || word == "CD_ROM_XA" || word == "CD_DA") disc = true;
        bool known = false;
        for (const char* k : CUE) known = known || word == k;
        if (!known && !disc && word != "DATAFILE" && word != "ZERO" && word != "SILENCE" && word != "START" &&
            word != "}" && word != "CD_TEXT" && word[0] != '{')
            other = true;
        if (other && !disc) return false;
    }
    return track && (file || disc);
}

// The magic numbers at the start of a file begin with bytes no two kinds
// share: the first byte tells the one kind worth testing there.
static Content AtStart(const uint8_t* first, size_t len) {
    switch (first[0]) {
        case 'P':
            // A split ZIP's first part, and one that fitted in a single part,
            // open with a marker before the first local header.
            return MAGIC(0, "PK\3\4") || MAGIC(0, "PK\5\6") ||
                           ((MAGIC(0, "PK\7\x08") || MAGIC(0, "PK00")) && MAGIC(4, "PK\3\4"))
                       ? Content::Archive
                       : Content::Plain;
        case '7': return MAGIC(0, "7z\xBC\xAF\x27\x1C") ? Content::Archive : Content::Plain;
        case 'M': return MAGIC(0, "MSCF\0\0\0\0") ? Content::Archive : Content::Plain;
        case 'R': return MAGIC(0, "Rar!\x1A\x07") ? Content::Archive : Content::Plain;
        case '0':
            return MAGIC(0, "070707") || MAGIC(0, "070701") || MAGIC(0, "070702") ? Content::Archive
                                                                                : Content::Plain;
        case 0xC7: return MAGIC(0, "\xC7\x71") ? Content::Archive : Content::Plain;
        case 0x71: return MAGIC(0, "\x71\xC7") ? Content::Archive : Content::Plain;
        case 0x1F: return MAGIC(0, "\x1F\x8B") || MAGIC(0, "\x1F\x9D") ? Content::Compressed : Content::Plain;
        case 0xFD: return MAGIC(0, "\xFD" "7zXZ\0") ? Content::Compressed : Content::Plain;
        case 0x28: return MAGIC(0, "\x28\xB5\x2F\xFD") ? Content::Compressed : Content::Plain;
        case 'B':
            return MAGIC(0, "BZh") && len > 3 && first[3] >= '1' && first[3] <= '9' ? Content::Compressed
                                                                                   : Content::Plain;
        case 'K':
            return MAGIC(0, "KDMV") ? Content::Image : MAGIC(0, "KWAJ\x88\xF0\x27\xD1") ? Content::Archive : Content::Plain;
        case 'S': return CompressFile(first, len) ? Content::Archive : Content::Plain;
        case 0x60: return ArjMainHeader(first, len) ? Content::Archive : Content::Plain;
        case 'Q': return QcowHeader(first, len) ? Content::Image : Content::Plain;
        case 0: return RawCdSector(first, len) ? Content::Image : Content::Plain;
        case '#': return MAGIC(0, "# Disk DescriptorFile") ? Content::Image : Content::Plain;
        case 'c': return MAGIC(0, "conectix") ? Content::Image : Content::Plain;
        case 'v': return MAGIC(0, "vhdxfile") ? Content::Image : Content::Plain;
        case '<': return VdiSignature(first, len) ? Content::Image : Content::Plain;
        case 'E': return FirstEwfSegment(first, len) ? Content::Image : Content::Plain;
        case 0xEB:
        case 0xE9: return FatBootSector(first, len) ? Content::Image : Content::Plain;
        default: return Content::Plain;
    }
}

// A number of a tar header: octal digits after optional spaces, ended by
// spaces or NULs (or by the field's end); GNU tar writes a number too large
// for them in base 256, marked by the first byte.
static bool OctalField(const uint8_t* f, size_t n, bool base256) {
    if (base256 && (f[0] == 0x80 || f[0] == 0xFF)) return true;
    size_t i = 0;
    while (i < n && f[i] == ' ') i++;
    size_t digits = i;
    while (i < n && f[i] >= '0' && f[i] <= '7') i++;
    if (i == digits) return false;
    for (; i < n; i++)
        if (f[i] != ' ' && f[i] != 0) return false;
    return true;
}

// The sum of a tar header's bytes, its checksum field counted as spaces;
// some old writers summed them as signed chars.
static bool TarChecksumHolds(const uint8_t* h) {
    uint64_t stored = 0;
    size_t i = 148;
    while (i < 156 && h[i] == ' ') i++;
    for (; i < 156 && h[i] >= '0' && h[i] <= '7'; i++) stored = stored * 8 + uint64_t(h[i] - '0');
    int64_t sum = 0, signed_sum = 0;
    for (size_t k = 0; k < 512; k++) {
        uint8_t b = k >= 148 && k < 156 ? uint8_t(' ') : h[k];
        sum += b;
        signed_sum += int8_t(b);
    }
    return int64_t(stored) == sum || int64_t(stored) == signed_sum;
}

// A tar header without the ustar magic (v7 tar, old GNU tar): a name of
// printable bytes, the octal fields of mode, owner, size and time, a known
// type, and a checksum that holds.
static bool TarHeaderByChecksum(const uint8_t* h, size_t len) {
    if (len < 512 || h[0] == 0) return false;
    for (size_t i = 0; i < 100 && h[i]; i++)
        if (h[i] < 0x20 || h[i] == 0x7F) return false;
    uint8_t type = h[156];
    bool known_type = type == 0 || (type >= '0' && type <= '7') || strchr("DKLMNSVxg", type);
    return known_type && OctalField(h + 100, 8, false) && OctalField(h + 108, 8, true) &&
           OctalField(h + 116, 8, true) && OctalField(h + 124, 12, true) && OctalField(h + 136, 12, true) &&
           OctalField(h + 148, 8, false) && TarChecksumHolds(h);
}

// An archive's magic number further in: LHA's method, a tar header.
static bool ArchiveFurtherIn(const uint8_t* first, size_t len) {
    return (MAGIC(2, "-lh") && len > 6 && first[6] == '-') || (MAGIC(2, "-lz") && len > 6 && first[6] == '-') ||
           MAGIC(257, "ustar") || TarHeaderByChecksum(first, len);
}

static bool DiskImageFurtherIn(const uint8_t* first, size_t len) {
    return MAGIC(3, "NTFS    ") || MAGIC(3, "EXFAT   ") || MAGIC(512, "EFI PART") || PartitionTable(first, len) ||
           (len > 1082 && Get16(first + 1080) == 0xEF53 && Get32(first + 1024 + 4) != 0) ||  // ext2/3/4
           MAGIC(1024, "H+\0\4") || MAGIC(1024, "HX\0\5");
}

// An archive wherever its magic lies comes first, then a compressor, then
// a disk.
Content Recognize(const uint8_t* first, size_t len) {
    Content start = len ? AtStart(first, len) : Content::Plain;
    if (start == Content::Archive || ArchiveFurtherIn(first, len)) return Content::Archive;
    if (start == Content::Compressed) return Content::Compressed;
    if (start == Content::Image || DiskImageFurtherIn(first, len) || CdSheet(first, len)) return Content::Image;
    return Content::Plain;
}

// An ISO 9660 disc leaves its first 32 KiB to the system (zeros, or a
// partition table on a hybrid disc).
bool NeedsDescriptorCheck(const uint8_t* first, size_t len) {
    if (len < FIRST_BYTES) return false;
    for (size_t i = 0; i < len; i++)
        if (first[i]) return PartitionTable(first, len);
    return true;
}

bool IsIsoDescriptor(const uint8_t* at32k, size_t len) { return At(at32k, len, 1, "CD001", 5); }

bool MayHoldTail(const uint8_t* first, size_t len) { return MAGIC(0, "MZ") && len >= 64; }

// A program with bytes past the end of its sections' raw data: a ZIP may be
// appended there. Only the first block's section table is read; a table
// past it leaves the question open.
bool NeedsTailCheck(const uint8_t* first, size_t len, uint64_t length) {
    if (!MAGIC(0, "MZ") || len < PE_DOS_HEADER_SIZE) return false;
    uint64_t pe = PE_Get32(first + PE_DOS_LFA_NEW);
    uint64_t header = pe + PE_SIGNATURE_SIZE;
    if (header + PE_HEADER_SIZE > len || memcmp(first + pe, "PE\0\0", PE_SIGNATURE_SIZE) != 0)
        return length > len;
    uint32_t sections = PE_Get16(first + header + PE_HEADER_NUMBER_OF_SECTIONS);
    // The table where the file header says, as the loader finds it.
    uint64_t table = header + PE_HEADER_SIZE + PE_Get16(first + header + PE_HEADER_SIZE_OF_OPTIONAL_HEADER);
    if (table + uint64_t(PE_SECTION_HEADER_SIZE) * sections > len) return true;
    uint64_t end = 0;
    for (uint32_t i = 0; i < sections; i++) {
        const uint8_t* s = first + table + PE_SECTION_HEADER_SIZE * i;
        uint64_t raw_end = uint64_t(PE_Get32(s + PE_SECTION_POINTER_TO_RAW_DATA)) +
                           PE_Get32(s + PE_SECTION_SIZE_OF_RAW_DATA);
        if (raw_end > end) end = raw_end;
    }
    return length >= end + 22;  // room for an end-of-central-directory record
}

// The end-of-central-directory record, with a comment of at most the rest.
bool TailHoldsZip(const uint8_t* tail, size_t len) {
    for (size_t i = len >= 22 ? len - 22 + 1 : 0; i-- > 0;)
        if (memcmp(tail + i, "PK\5\6", 4) == 0 && i + 22 + Get16(tail + i + 20) == len) return true;
    return false;
}

// ---- self-extractors ------------------------------------------------------------

// Where an MZ program's load image ends: for a PE program the end of its
// sections' raw data, else the size the DOS header gives (its pages, the
// last one cut to the bytes it says it holds). Unknown (false) when the
// section table lies past the first block or the figures say nothing.
bool LoadImageEnd(const uint8_t* first, size_t len, uint64_t* end) {
    if (!MAGIC(0, "MZ") || len < PE_DOS_HEADER_SIZE) return false;
    uint64_t pe = PE_Get32(first + PE_DOS_LFA_NEW);
    uint64_t header = pe + PE_SIGNATURE_SIZE;
    if (header + PE_HEADER_SIZE <= len && memcmp(first + pe, "PE\0\0", PE_SIGNATURE_SIZE) == 0) {
        uint32_t sections = PE_Get16(first + header + PE_HEADER_NUMBER_OF_SECTIONS);
        uint64_t table = header + PE_HEADER_SIZE + PE_Get16(first + header + PE_HEADER_SIZE_OF_OPTIONAL_HEADER);
        if (sections == 0 || table + uint64_t(PE_SECTION_HEADER_SIZE) * sections > len) return false;
        uint64_t last = 0;
        for (uint32_t i = 0; i < sections; i++) {
            const uint8_t* s = first + table + PE_SECTION_HEADER_SIZE * i;
            uint64_t raw_end = uint64_t(PE_Get32(s + PE_SECTION_POINTER_TO_RAW_DATA)) +
                               PE_Get32(s + PE_SECTION_SIZE_OF_RAW_DATA);
            if (raw_end > last) last = raw_end;
        }
        *end = last;
        return last > 0;
    }
    uint32_t last_page = Get16(first + 2), pages = Get16(first + 4);
    if (pages == 0 || last_page >= 512) return false;
    *end = uint64_t(pages) * 512 - (last_page ? 512 - last_page : 0);
    return true;
}

// An archive of the kinds self-extractors carry, beginning at `at`: LHA,
// ZIP, ARJ, RAR, 7z or a cabinet.
bool BeginsSelfExtracted(const uint8_t* at, size_t len) {
    const uint8_t* first = at;
    return MAGIC(0, "PK\3\4") || MAGIC(0, "Rar!\x1A\x07") || MAGIC(0, "7z\xBC\xAF\x27\x1C") ||
           MAGIC(0, "MSCF\0\0\0\0") || ArjMainHeader(at, len) ||
           ((MAGIC(2, "-lh") || MAGIC(2, "-lz")) && len > 6 && at[6] == '-');
}

}  // namespace plat
