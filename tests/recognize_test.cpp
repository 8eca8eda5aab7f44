// What a file's first block says it is: every magic number at its offset,
// one cut short, and the order of the kinds when the bytes say two.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#if VIRAZAP_HAVE_ARCHIVES
#include "platform/archive/archive.h"
#include "support/containers.h"

namespace {

using plat::Content;

// A block of len bytes of 'x' with each (offset, bytes) laid over it.
struct Put {
    // Nothing checks this offset against the block's length, so at + bytes.size() must stay within
    // len or Block writes past the vector.
    size_t at;
    // A literal converts to std::string only up to its first NUL, so a pattern that holds zeros
    // must be given an explicit length or be joined from pieces with a one-NUL string.
    std::string bytes;
};
// The puts are laid in order and a later one overwrites an earlier one. The filler is 'x' (0x78)
// and not zero, so a field that must be zero passes only where a case lays the zeros itself:
// "MSCF" alone is followed by "xxxx" and is no cabinet.
std::vector<uint8_t> Block(size_t len, std::vector<Put> puts) {
    std::vector<uint8_t> b(len, 'x');
    for (const Put& p : puts) memcpy(b.data() + p.at, p.bytes.data(), p.bytes.size());
    return b;
}

// A sane FAT boot sector: a jump, 512-byte sectors, one sector a cluster,
// one reserved, two FATs.
std::vector<Put> Fat() { return {{0, "\xEB\x3C\x90"}, {11, std::string("\0\2\1\1\0\2", 6)}}; }
// A partition table of one used entry starting at sector 1.
std::vector<Put> Partitioned() {
    // The 64 bytes are four entries of 16, of which the last three stay zero. In the first, bytes
    // 8 to 11 are the starting sector, 1, and bytes 12 to 15 the sector count, 0x1000, both
    // little-endian.
    std::string table(64, '\0');
    table.replace(0, 16, std::string("\x80\0\0\0\x0C\0\0\0\1\0\0\0\0\x10\0\0", 16));
    // The table fills 446 to 509 and the signature 510 and 511, so a block given these puts needs
    // at least 512 bytes.
    return {{446, table}, {510, "\x55\xAA"}};
}
// A raw CD sector's sync pattern and header (minute 0, second 2, frame 0, the mode).
std::string RawSector(char mode) {
    // One zero, ten FF and the first zero of the next piece make the 12-byte sync pattern; 0, 2, 0
    // are the minute, second and frame. The mode is thus the 16th byte, at offset 15, and the
    // first 15 bytes are a header that lacks just its mode.
    return std::string(1, '\0') + std::string(10, '\xFF') + std::string("\0\0\2\0", 4) + std::string(1, mode);
}
// Unlike Block this adds no filler: the block ends where the text ends, as a small text file read
// whole would.
std::vector<uint8_t> Text(const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); }
// The puts of b go behind those of a, so Block lets b win where they overlap. And(Fat(), {{0,
// "\xE9"}}) changes the first byte of the jump alone and leaves 3C 90 behind it.
std::vector<Put> And(std::vector<Put> a, std::vector<Put> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What each block is taken for, by name.
struct Case {
    // Printed when the expectation fails; it is the one thing that tells which row of a long table
    // went wrong.
    const char* what;
    std::vector<uint8_t> block;
    // Content::Plain stands for a block that matches no known kind, so the rows of near misses
    // expect it.
    Content kind;
};
// EXPECT and not ASSERT, so one wrong row does not hide those after it. For the row with an empty
// block, data() may be null with a size of 0, and Recognize has to take that.
void ExpectKinds(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(plat::Recognize(c.block.data(), c.block.size()), c.kind) << c.what;
}

TEST(Recognize, EveryMagicNumberAtItsOffsetAndNoneCutShort) {
    // A string of one NUL to join in with +. It gets round both the cut at the first NUL and an
    // octal escape that would swallow a digit following "\0".
    const std::string z("\0", 1);
    // Many kinds stand beside a near miss that differs in one point, so a row of Plain shows which
    // byte decides. The EWF segment number is the two little-endian bytes at 9 and 10: 01 00 is
    // segment 1, 02 00 is 2 and 01 01 is 257, which a check of the low byte alone would take for
    // the first. A block of 11 bytes just holds it, one of 10 does not. In the xz row "\xFD" is a
    // literal of its own because the hex escape would otherwise take in the 7.
    ExpectKinds({
        {"zip", Block(64, {{0, "PK\3\4"}}), Content::Archive},
        {"empty zip", Block(64, {{0, "PK\5\6"}}), Content::Archive},
        {"spanned zip", Block(64, {{0, "PK\7\x08PK\3\4"}}), Content::Archive},
        {"zip of one part behind its spanning marker", Block(64, {{0, "PK00PK\3\4"}}), Content::Archive},
        {"spanning marker before no local header", Block(64, {{0, "PK\7\x08"}}), Content::Plain},
        {"one-part marker before no local header", Block(64, {{0, "PK00"}}), Content::Plain},
        {"spanning marker, local header cut short", Block(7, {{0, "PK00PK\3"}}), Content::Plain},
        {"7-Zip", Block(64, {{0, "7z\xBC\xAF\x27\x1C"}}), Content::Archive},
        {"cabinet", Block(64, {{0, "MSCF" + z + z + z + z}}), Content::Archive},
        {"cabinet without its reserved zeros", Block(64, {{0, "MSCF"}}), Content::Plain},
        {"RAR", Block(64, {{0, "Rar!\x1A\x07"}}), Content::Archive},
        {"cpio odc", Block(64, {{0, "070707"}}), Content::Archive},
        {"cpio newc", Block(64, {{0, "070701"}}), Content::Archive},
        {"cpio crc", Block(64, {{0, "070702"}}), Content::Archive},
        {"cpio binary", Block(64, {{0, "\xC7\x71"}}), Content::Archive},
        {"cpio binary swapped", Block(64, {{0, "\x71\xC7"}}), Content::Archive},
        {"LHA -lh", Block(64, {{2, "-lh5-"}}), Content::Archive},
        {"LHA -lz", Block(64, {{2, "-lzs-"}}), Content::Archive},
        {"LHA without its closing dash", Block(64, {{2, "-lh5x"}}), Content::Plain},
        {"LHA cut after its closing dash", Block(7, {{2, "-lh5-"}}), Content::Archive},
        {"LHA cut before its closing dash", Block(6, {{2, "-lh5"}}), Content::Plain},
        {"LHA -lz cut after its closing dash", Block(7, {{2, "-lzs-"}}), Content::Archive},
        {"tar", Block(512, {{257, "ustar"}}), Content::Archive},
        {"gzip", Block(64, {{0, "\x1F\x8B"}}), Content::Compressed},
        {"compress", Block(64, {{0, "\x1F\x9D"}}), Content::Compressed},
        {"xz", Block(64, {{0, "\xFD" "7zXZ" + z}}), Content::Compressed},
        {"zstd", Block(64, {{0, "\x28\xB5\x2F\xFD"}}), Content::Compressed},
        {"bzip2", Block(64, {{0, "BZh9"}}), Content::Compressed},
        {"bzip2 of no block size", Block(64, {{0, "BZh0"}}), Content::Plain},
        {"NTFS", Block(512, {{3, "NTFS    "}}), Content::Image},
        {"exFAT", Block(512, {{3, "EXFAT   "}}), Content::Image},
        {"FAT", Block(512, Fat()), Content::Image},
        {"FAT with a jump of E9", Block(512, And(Fat(), {{0, "\xE9"}})), Content::Image},
        {"FAT of 3 FATs", Block(512, And(Fat(), {{16, "\3"}})), Content::Plain},
        {"GPT", Block(1024, {{512, "EFI PART"}}), Content::Image},
        {"MBR", Block(512, Partitioned()), Content::Image},
        {"MBR of a program", Block(512, And(Partitioned(), {{0, "MZ"}})), Content::Plain},
        {"ext2", Block(2048, {{1028, "\1"}, {1080, "\x53\xEF"}}), Content::Image},
        {"ext2 of no blocks", Block(2048, {{1028, z + z + z + z}, {1080, "\x53\xEF"}}), Content::Plain},
        {"HFS+", Block(2048, {{1024, "H+" + z + "\4"}}), Content::Image},
        {"HFSX", Block(2048, {{1024, "HX" + z + "\5"}}), Content::Image},
        {"VMDK", Block(64, {{0, "KDMV"}}), Content::Image},
        {"VMDK descriptor", Block(64, {{0, "# Disk DescriptorFile"}}), Content::Image},
        {"VHD", Block(64, {{0, "conectix"}}), Content::Image},
        {"VHDX", Block(64, {{0, "vhdxfile"}}), Content::Image},
        {"EWF, first segment", Block(64, {{0, "EVF\x09\x0D\x0A\xFF" + z + "\1\1" + z}}), Content::Image},
        {"EWF, second segment", Block(64, {{0, "EVF\x09\x0D\x0A\xFF" + z + "\1\2" + z}}), Content::Plain},
        {"EWF, segment 257", Block(64, {{0, "EVF\x09\x0D\x0A\xFF" + z + "\1\1\1"}}), Content::Plain},
        {"EWF cut short of its number", Block(10, {{0, "EVF\x09\x0D\x0A\xFF" + z + "\1\1"}}), Content::Plain},
        {"EWF ending with its number", Block(11, {{0, "EVF\x09\x0D\x0A\xFF" + z + "\1\1" + z}}), Content::Image},
        {"qcow2", Block(64, {{0, "QFI\xfb" + z + z + z + "\3"}}), Content::Image},
        {"qcow2 of version 2", Block(64, {{0, "QFI\xfb" + z + z + z + "\2"}}), Content::Image},
        {"qcow of version 1", Block(64, {{0, "QFI\xfb" + z + z + z + "\1"}}), Content::Plain},
        {"qcow2 cut short of its version", Block(7, {{0, "QFI\xfb" + z + z + z}}), Content::Plain},
        {"VDI", Block(512, {{0, "<<< "}, {0x40, "\x7F\x10\xDA\xBE"}}), Content::Image},
        {"VDI cut short of its signature", Block(0x43, {{0, "<<< "}, {0x40, "\x7F\x10\xDA"}}), Content::Plain},
        {"raw CD sector of mode 1", Block(2352, {{0, RawSector(1)}}), Content::Image},
        {"raw CD sector of mode 2", Block(2352, {{0, RawSector(2)}}), Content::Image},
        {"raw CD sector of audio's mode 0", Block(2352, {{0, RawSector(0)}}), Content::Plain},
        {"raw CD sync cut short of its mode", Block(15, {{0, RawSector(1).substr(0, 15)}}), Content::Plain},
        {"cue sheet", Text("REM made by hand\r\nFILE \"GAME.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"),
         Content::Image},
        {"cue sheet of no track", Text("FILE \"GAME.BIN\" BINARY\n"), Content::Plain},
        {"cdrdao table", Text("// a comment\nCD_ROM\nTRACK MODE1_RAW\nDATAFILE \"A.BIN\"\n"), Content::Image},
        {"a text that speaks of a file and a track",
         Text("Put the FILE on the disk.\nFILE \"A.BIN\" BINARY\nTRACK 01 MODE1/2352\n"), Content::Plain},
        {"program", Block(512, {{0, "MZ"}}), Content::Plain},
        {"text", Block(4096, {}), Content::Plain},
        {"zip cut short", Block(3, {{0, "PK\3"}}), Content::Plain},
        {"gzip cut short", Block(1, {{0, "\x1F"}}), Content::Plain},
        {"tar cut short", Block(261, {{257, "usta"}}), Content::Plain},
        {"VHD cut short", Block(7, {{0, "conecti"}}), Content::Plain},
        {"FAT cut short", Block(511, Fat()), Content::Plain},
        {"empty", {}, Content::Plain},
    });
}

// A tar header without the ustar magic is known by its checksum: the sum
// as it is, not one less or one more; signed as some old writers summed;
// with every field of the header as tar writes it.
TEST(Recognize, ATarHeaderWithoutItsMagicByItsChecksum) {
    using testbox::TarHeader;
    using testbox::V7Header;
    // The header comes by value, so the caller's copy stays as it was. The stored checksum is not
    // recomputed: whoever changes a byte here must allow for the difference through the header's
    // delta, or the block fails on its sum.
    auto with = [](std::vector<uint8_t> header, size_t at, const std::string& bytes) {
        std::copy(bytes.begin(), bytes.end(), header.begin() + long(at));
        return header;
    };
    // The mode field of "0000644" made "0000648", the checksum then mended.
    TarHeader plain{"SETUP.EXE", 2048};
    // Only the last digit differs from "0000644", which raises the true sum by 4 while the stored
    // one stays behind.
    std::vector<uint8_t> bad_mode = with(V7Header(plain), 100, "0000648");
    TarHeader mended = plain;
    // '8' - '4' is 4, just what the changed digit adds to the sum. With the checksum right again,
    // the digit that is not octal is the one reason left to refuse the block.
    mended.delta = '8' - '4';
    std::vector<uint8_t> bad_mode_summed = with(V7Header(mended), 100, "0000648");
    // The byte C9 counts as 201 in an unsigned sum and as -55 in a signed one, so the two sums of
    // this header lie 256 apart. The third value, true, asks for the signed sum.
    TarHeader high{"CAF\xC9.EXE", 2048, true};
    TarHeader control{"\x01SETUP.EXE", 2048};
    std::vector<uint8_t> cut = V7Header(plain);
    // One byte off the end leaves the name, the fields and the checksum in place, so only the
    // length can make this block Plain.
    cut.pop_back();
    // The name with a high byte is accepted under either sum, but not under the signed sum plus
    // one. For the size in base 256, the field's first byte at 124 goes from '0' to 0x80, and the
    // delta of 0x80 - '0', which is 80, keeps the checksum true.
    ExpectKinds({
        {"v7 tar", V7Header(plain), Content::Archive},
        {"v7 tar, checksum one less", V7Header({"SETUP.EXE", 2048, false, -1}), Content::Plain},
        {"v7 tar, checksum one more", V7Header({"SETUP.EXE", 2048, false, 1}), Content::Plain},
        {"signed sum of a name of high bytes", V7Header(high), Content::Archive},
        {"signed sum, one more", V7Header({high.name, 2048, true, 1}), Content::Plain},
        {"unsigned sum of a name of high bytes", V7Header({high.name, 2048}), Content::Archive},
        {"size in base 256", with(V7Header({"BIG.EXE", 0, false, 0x80 - '0'}), 124, "\x80"), Content::Archive},
        {"a mode with the digit 8", bad_mode_summed, Content::Plain},
        {"a mode with the digit 8, checksum not mended", bad_mode, Content::Plain},
        {"a name of a control character", V7Header(control), Content::Plain},
        {"no name", V7Header({"", 0}), Content::Plain},
        {"cut short of its block", cut, Content::Plain},
        {"zeros", std::vector<uint8_t>(512, 0), Content::Plain},
    });
}

// An archive wherever its magic number lies comes before a compressor, and
// a compressor before a disk.
TEST(Recognize, AnArchiveComesFirstThenACompressorThenADisk) {
    // Each block carries two marks at offsets that do not overlap, and each mark would be enough
    // by itself. The result therefore depends only on the order in which Recognize tries the
    // kinds, and a change of that order shows up here.
    ExpectKinds({
        {"gzip start, tar header", Block(512, {{0, "\x1F\x8B"}, {257, "ustar"}}), Content::Archive},
        {"gzip start, LHA method", Block(64, {{0, "\x1F\x8B"}, {2, "-lh5-"}}), Content::Archive},
        {"FAT boot sector, tar header", Block(512, And(Fat(), {{257, "ustar"}})), Content::Archive},
        {"gzip start, NTFS", Block(512, {{0, "\x1F\x8B"}, {3, "NTFS    "}}), Content::Compressed},
        {"bzip2 start, partition table", Block(512, And(Partitioned(), {{0, "BZh1"}})), Content::Compressed},
        {"zip start, GPT", Block(1024, {{0, "PK\3\4"}, {512, "EFI PART"}}), Content::Archive},
    });
}

// The DOS era's own: COMPRESS files (SZDD, its QBasic variant, KWAJ) and
// ARJ's main header, its sizes at and past ARJ's bounds.
TEST(Recognize, CompressFilesAndArjMainHeaders) {
    const std::string z("\0", 1);
    // Basic header size, first header size, then the file type at 10.
    auto arj = [&z](std::string basic, char first, char type) {
        // The basic size must be given as two bytes, low byte first. Then the 2-byte mark, the
        // size, the first header size at 4, four more bytes and a zero fill offsets 0 to 9, and
        // the file type lands at 10.
        return Block(64, {{0, "\x60\xEA" + basic + std::string(1, first) + "\x0B\x01\x02\x10" + z},
                          {10, std::string(1, type)}});
    };
    // The ARJ rows step over each bound by one. The first header may be 30 bytes but not 29; the
    // basic header may be 0x0A28, 2600, but not 2601; and a basic header of 0x21, 33, is smaller
    // than its first header of 0x22, 34. File type 2 marks the main header, and type 0 is refused.
    // The block of 10 bytes ends at offset 9, just before the type.
    ExpectKinds({
        {"SZDD", Block(64, {{0, "SZDD\x88\xF0\x27\x33"}}), Content::Archive},
        {"SZDD of QBasic", Block(64, {{0, "SZ \x88\xF0\x27\x33\xD1"}}), Content::Archive},
        {"KWAJ", Block(64, {{0, "KWAJ\x88\xF0\x27\xD1"}}), Content::Archive},
        {"SZDD cut short", Block(7, {{0, "SZDD\x88\xF0\x27"}}), Content::Plain},
        {"KWAJ of another last byte", Block(64, {{0, "KWAJ\x88\xF0\x27\x33"}}), Content::Plain},
        {"ARJ", arj("\x29" + z, 0x22, 2), Content::Archive},
        {"ARJ's header of a file", arj("\x29" + z, 0x22, 0), Content::Plain},
        {"ARJ of the shortest first header", arj("\x29" + z, 30, 2), Content::Archive},
        {"ARJ of a first header too short", arj("\x29" + z, 29, 2), Content::Plain},
        {"ARJ of the longest basic header", arj("\x28\x0A", 0x22, 2), Content::Archive},
        {"ARJ of a basic header too long", arj("\x29\x0A", 0x22, 2), Content::Plain},
        {"ARJ of a basic header shorter than its first", arj("\x21" + z, 0x22, 2), Content::Plain},
        {"ARJ cut before its file type", Block(10, {{0, "\x60\xEA\x29" + z + "\x22"}}), Content::Plain},
    });
}

// Where a self-extractor's load image ends: a DOS program's pages, the
// last cut to its bytes; a PE program's last section. An archive begins there.
TEST(Recognize, WhereAProgramsLoadImageEndsAndAnArchiveBegins) {
    const std::string z("\0", 1);
    struct Image {
        const char* what;
        std::vector<uint8_t> block;
        // Whether LoadImageEnd is to return true; where it is false, the end below is only a
        // placeholder and is not compared.
        bool known;
        // An offset in the whole file, which may lie far past the block it was worked out from:
        // the PE rows expect 0x700, 1792, from blocks of 1024 and 392 bytes.
        uint64_t end;
    };
    // The bytes used in the last page go to offset 2 and the page count to offset 4, both as two
    // little-endian bytes. The zeros at 60 keep the filler from reading as a PE header offset of
    // 0x78787878.
    auto dos = [&z](std::string last, std::string pages) { return Block(512, {{0, "MZ" + last + pages}, {60, z + z + z + z}}); };
    // A PE header at 64 with one section (raw data at 0x400, 0x300 bytes)
    // and another (at 0x200, 0x100), its table after an optional header of 224.
    std::string section(40, '\0');
    // Offset 16 of a section header holds the raw size and offset 20 the raw pointer: 0x300 bytes
    // at 0x400, ending at 0x700.
    section.replace(16, 8, std::string("\0\3\0\0\0\4\0\0", 8));
    std::string second(40, '\0');
    // This section ends at 0x200 + 0x100 = 0x300. It stands second in the table but first in the
    // file, so code that took the table's last entry for the end would give 0x300 and not 0x700.
    second.replace(16, 8, std::string("\0\1\0\0\0\2\0\0", 8));
    // 24 bytes: the signature, the machine, a count of 2 sections, 12 zero bytes, the optional
    // header's size E0 (224) and zero characteristics. The section table is found through that
    // size.
    std::string pe = "PE" + z + z + "\x4C\x01\x02" + z + std::string(12, '\0') + "\xE0" + z + z + z;
    // The four bytes at 60 point to the PE header at 64, so the section table begins at 64 + 24 +
    // 224 = 312. The optional header between them is left as filler.
    std::vector<uint8_t> program = Block(1024, {{0, "MZ"}, {60, "\x40" + z + z + z}, {64, pe}, {64 + 24 + 224, section + second}});
    // Two section headers take 80 bytes; with 79 the second lacks its last byte, and the end must
    // be reported as unknown, not taken from the first alone.
    std::vector<uint8_t> table_cut(program.begin(), program.begin() + 64 + 24 + 224 + 79);
    // 392 bytes, the shortest block that holds the whole table, to catch a length check that is
    // off by one.
    std::vector<uint8_t> table_whole(program.begin(), program.begin() + 64 + 24 + 224 + 80);
    // A count of 0 bytes in the last page means a full page: 3 pages with 0 end at 1536, 3 pages
    // with 100 at 2 * 512 + 100 = 1124. 511 is the largest count accepted; 512 is refused,
    // although a full page has that many bytes.
    const Image images[] = {
        {"DOS, last page of 100 bytes", dos("\x64" + z, "\3" + z), true, 2 * 512 + 100},
        {"DOS, last page whole", dos(z + z, "\3" + z), true, 3 * 512},
        {"DOS, last page of 511 bytes", dos("\xFF\x01", "\1" + z), true, 511},
        {"DOS, last page of 512 bytes", dos(z + "\2", "\1" + z), false, 0},
        {"DOS of no pages", dos(z + z, z + z), false, 0},
        {"PE, its last section", program, true, 0x700},
        {"PE, its section table cut short", table_cut, false, 0},
        {"PE, its section table ending the block", table_whole, true, 0x700},
        {"no program", Block(512, {}), false, 0},
    };
    for (const Image& i : images) {
        // Set anew for each row, so that an end left by the row before cannot pass for this one's.
        uint64_t end = 0;
        EXPECT_EQ(plat::LoadImageEnd(i.block.data(), i.block.size(), &end), i.known) << i.what;
        // On false the test asks nothing of the value in end.
        if (i.known) {
            EXPECT_EQ(end, i.end) << i.what;
        }
    }
    struct Begins {
        const char* what;
        // The bytes found where the load image ends, not an offset as in Put.
        std::vector<uint8_t> at;
        bool archive;
    };
    // The set is narrower than what Recognize calls an archive or compressed: a ZIP's end record
    // and a gzip start are recognized there but do not count here as the beginning of a
    // self-extractor's archive.
    const Begins begins[] = {
        {"LHA", Block(64, {{2, "-lh5-"}}), true},       {"LHA cut before its dash", Block(6, {{2, "-lh5"}}), false},
        {"ZIP", Block(64, {{0, "PK\3\4"}}), true},     {"ZIP's end record", Block(64, {{0, "PK\5\6"}}), false},
        {"RAR", Block(64, {{0, "Rar!\x1A\x07"}}), true}, {"7-Zip", Block(64, {{0, "7z\xBC\xAF\x27\x1C"}}), true},
        {"cabinet", Block(64, {{0, "MSCF" + z + z + z + z}}), true},
        {"ARJ", Block(64, {{0, "\x60\xEA\x29" + z + "\x22"}, {10, "\2"}}), true},
        {"gzip", Block(64, {{0, "\x1F\x8B"}}), false},  {"data", Block(64, {}), false},
    };
    // BeginsSelfExtracted sees only the bytes from the presumed start on, so it is tested apart
    // from LoadImageEnd, whose result says where in the file those bytes are read.
    for (const Begins& b : begins)
        EXPECT_EQ(plat::BeginsSelfExtracted(b.at.data(), b.at.size()), b.archive) << b.what;
}

}  // namespace
#endif
