// The PE image reader on small images written byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pefile/pefile.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "support/fsutil.h"
#include "support/peimage.h"

namespace {

constexpr uint16_t SCAN_MODE = 0x8021;
constexpr uint32_t IMAGE_BASE = 0x400000;

// An image file opened as the scanner opens it, closed when it goes away.
struct OpenImage {
    int16_t h = -1;
    OpenImage(const testfs::TempDir& dir, const std::vector<uint8_t>& bytes) {
        static int serial = 0;
        std::string path = dir.path + "/IMAGE" + std::to_string(serial++) + ".EXE";
        testfs::WriteFile(path, bytes);
        h = dos::open(path.c_str(), SCAN_MODE);
        EXPECT_NE(h, -1) << path;
    }
    ~OpenImage() {
        if (h != -1) dos::close(h);
    }
};

class PeReader : public ::testing::Test {
protected:
    void SetUp() override { host::reset_for_test(); }
    testfs::TempDir dir;
};

// A: VA 0x400, 0x200 bytes at 0x300; B: VA 0x600, 0x100 bytes at 0x500.
testpe::Layout TwoSections(uint32_t entry) {
    testpe::Layout l;
    l.SizeOfHeaders = 0x300;
    l.sections = {{"A", 0x400, 0x200, 0x200, 0x300}, {"B", 0x600, 0x100, 0x100, 0x500}};
    l.AddressOfEntryPoint = entry;
    return l;
}

const char UNTOUCHED[] = "untouched";

TEST(PeRange, FitsInFileComparesSizeBeforeSubtracting) {
    struct Case {
        uint32_t size, offset, length;
        bool fits;
    } cases[] = {
        {100, 0, 100, true},   {100, 1, 100, false}, {100, 100, 0, true},
        {100, 101, 0, false},  {0, 0, 0, true},      {0, 0, 1, false},
        {100, 99, 1, true},    {100, 0, 101, false},
        // Offset + Length wraps to 1: a sum compared with the size would pass.
        {100, 0xFFFFFFFF, 2, false}, {100, 50, 0xFFFFFFF0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PE_FitsInFile(c.size, c.offset, c.length), c.fits)
            << c.size << " " << c.offset << " " << c.length;
}

TEST_F(PeReader, FileSizeLeavesThePosition) {
    OpenImage f(dir, std::vector<uint8_t>(1234, 7));
    dos::lseek(f.h, 100, 0);
    EXPECT_EQ(PE_GetFileSize(f.h), 1234u);
    EXPECT_EQ(dos::tell(f.h), 100);
}

// The two-section image: every RVA of the example with what each search and
// translation answers for it, the entry point set to that RVA.
TEST_F(PeReader, TwoSectionExample) {
    struct Case {
        uint32_t rva;
        int32_t offset;              // PE_GetFileOffsetFromVirtualAddre, and for the entry point
        const char* entrySection;    // PE_GetFileExecutionStartSection; null: none
        int16_t index;               // PE_GetSectionIndex
        const char* offsetSection;   // PE_GetSectionNameFromFileOffset(offset); null: none
    } cases[] = {
        {0x000, 0x000, nullptr, -1, nullptr},  // in the headers: its own file offset
        {0x3FF, 0x3FF, nullptr, -1, "A"},      // below A; as a file offset, inside A's data
        {0x400, 0x300, "A", 0, "A"},
        {0x450, 0x350, "A", 0, "A"},
        {0x600, 0x500, "A", 0, "A"},           // end of A and start of B: the first entry wins
        {0x601, 0x501, "B", 1, "B"},
        {0x700, 0x600, "B", 1, "B"},           // end of B, still in it
        {0x701, 0x701, nullptr, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "RVA 0x" << std::hex << c.rva);
        OpenImage f(dir, testpe::Build(TwoSections(c.rva)));
        EXPECT_EQ(PE_GetFileOffsetFromVirtualAddre(f.h, int32_t(c.rva)), c.offset);
        EXPECT_EQ(PE_GetFileExecutionStartOffset(f.h), c.offset);
        EXPECT_EQ(PE_GetFileOffsetFromAddress(f.h, int32_t(IMAGE_BASE + c.rva)), c.offset);
        EXPECT_EQ(PE_GetSectionIndex(f.h), c.index);

        char name[16];
        strcpy(name, UNTOUCHED);
        EXPECT_EQ(PE_GetFileExecutionStartSection(f.h, name), c.entrySection ? 1 : 0);
        EXPECT_STREQ(name, c.entrySection ? c.entrySection : UNTOUCHED);

        strcpy(name, UNTOUCHED);
        EXPECT_EQ(PE_GetSectionNameFromFileOffset(f.h, name, c.offset), c.offsetSection ? 1 : 0);
        EXPECT_STREQ(name, c.offsetSection ? c.offsetSection : UNTOUCHED);
    }
    OpenImage f(dir, testpe::Build(TwoSections(0x400)));
    EXPECT_EQ(PE_GetFileOffsetFromAddress(f.h, int32_t(IMAGE_BASE - 1)), -1);
    EXPECT_EQ(PE_GetFileOffsetFromAddress(f.h, int32_t(IMAGE_BASE)), 0);
}

// Ranges are [start, start + SizeOfRawData]: VirtualSize plays no part, and a
// range whose end wraps past 2^32 - 1 holds nothing.
TEST_F(PeReader, RangeEdges) {
    testpe::Layout l;
    l.SizeOfHeaders = 0x800;
    l.sections = {{"EMPTY", 0x1000, 0x100, 0, 0x800}, {"WRAPS", 0xFFFFFF00, 0, 0x200, 0x800}};
    struct Case {
        uint32_t rva;
        int32_t offset;
    } cases[] = {
        {0x1000, 0x800},                   // a section of no raw data holds its one address
        {0x1001, 0x1001},                  // within its VirtualSize only
        {0xFFFFFF00, int32_t(0xFFFFFF00)}, // the wrapping section does not hold its own start
    };
    for (const Case& c : cases) {
        l.AddressOfEntryPoint = c.rva;
        OpenImage f(dir, testpe::Build(l));
        EXPECT_EQ(PE_GetFileOffsetFromVirtualAddre(f.h, int32_t(c.rva)), c.offset) << std::hex << c.rva;
        EXPECT_EQ(PE_GetFileExecutionStartOffset(f.h), c.offset) << std::hex << c.rva;
    }
    // All 32 bits set and held by no section: the "no offset" value.
    l.AddressOfEntryPoint = 0xFFFFFFFF;
    OpenImage f(dir, testpe::Build(l));
    EXPECT_EQ(PE_GetFileExecutionStartOffset(f.h), -1);
}

TEST_F(PeReader, DosHeaderOf63And64Bytes) {
    struct Case {
        size_t size;
        uint8_t result;
        int32_t position;  // after the call, the caller having stood at 10
    } cases[] = {{64, 1, 10}, {63, 0, 63}, {0, 0, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.size);
        for (size_t i = 0; i < c.size; i++) bytes[i] = uint8_t(i + 1);
        OpenImage f(dir, bytes);
        dos::lseek(f.h, 10, 0);
        DOS_HEADER hdr;
        memset(&hdr, 0xFF, sizeof hdr);
        EXPECT_EQ(GetDOSHeader(f.h, &hdr), c.result) << c.size;
        EXPECT_EQ(dos::tell(f.h), c.position) << c.size;
        // The bytes read, and zeros where the file gave none.
        std::vector<uint8_t> expect(64, 0);
        std::copy(bytes.begin(), bytes.end(), expect.begin());
        EXPECT_EQ(memcmp(&hdr, expect.data(), 64), 0) << c.size;
    }
}

// lfa_new 128: the headers at 132, 152 and 376, the entry point at 168.
TEST_F(PeReader, HeaderOffsetsFromLfaNew128) {
    testpe::Layout l = testpe::SmallProgram();
    l.lfa_new = 128;
    std::vector<uint8_t> b = testpe::Build(l);
    testpe::Put32(b, 168, 0x80001234);  // top bit set
    OpenImage f(dir, b);
    EXPECT_EQ(PE_GetSignatureOffset(f.h), 128);
    EXPECT_EQ(PE_GetHeaderOffset(f.h), 132);
    EXPECT_EQ(PE_GetOptionalHeaderOffset(f.h), 152);
    EXPECT_EQ(PE_GetSectionHeaderOffset(f.h), 376);
    EXPECT_EQ(PE_GetAddressOfEntryPoint(f.h), int32_t(0x80001234));
    EXPECT_LT(PE_GetAddressOfEntryPoint(f.h), 0);
    EXPECT_EQ(PE_GetNumberOfSections(f.h), 2);
}

// The section table is 224 bytes after the optional header's start whatever
// SizeOfOptionalHeader says.
TEST_F(PeReader, SizeOfOptionalHeaderIsNotConsulted) {
    for (uint16_t size : {224, 240, 0}) {
        testpe::Layout l = testpe::SmallProgram();
        l.SizeOfOptionalHeader = size;
        OpenImage f(dir, testpe::Build(l));
        EXPECT_EQ(PE_GetSectionHeaderOffset(f.h), int32_t(l.lfa_new + 248)) << size;
        EXPECT_EQ(PE_GetParticularSectionHeaderOff(f.h, ".text"), int32_t(l.lfa_new + 248)) << size;
        EXPECT_EQ(PE_GetFileExecutionStartOffset(f.h), 0x400) << size;
    }
}

// Counts from 32768 up are negative and, like 0, walk no entry.
TEST_F(PeReader, SectionCountIsSigned16Bit) {
    struct Case {
        int32_t stored;
        int16_t count;
    } cases[] = {{65535, -1}, {32768, -32768}, {0, 0}};
    for (const Case& c : cases) {
        testpe::Layout l = testpe::SmallProgram();
        l.NumberOfSections = c.stored;
        OpenImage f(dir, testpe::Build(l));
        EXPECT_EQ(PE_GetNumberOfSections(f.h), c.count);
        EXPECT_EQ(PE_GetParticularSectionHeaderOff(f.h, ".text"), -1);
        EXPECT_EQ(dos::tell(f.h), PE_GetSectionHeaderOffset(f.h));  // nothing read
        EXPECT_EQ(PE_GetSectionIndex(f.h), -1);
        EXPECT_EQ(PE_GetFileExecutionStartOffset(f.h), 0x1000);  // the RVA unchanged
    }
}

// Names match exactly and the first of equal names wins; an 8-character name
// is compared on its 8 bytes and copied with a NUL, though the field behind it
// (VirtualSize, "XXXX" here) holds no NUL.
TEST_F(PeReader, SectionNames) {
    testpe::Layout l;
    l.sections = {{"code", 0x1000, 0, 0x100, 0x400},
                  {"data", 0x2000, 0, 0x100, 0x500},
                  {"code", 0x3000, 0, 0x100, 0x600},
                  {"", 0x4000, 0, 0x100, 0x700},
                  {".textbss", 0x5000, 0x58585858, 0x100, 0x800}};
    l.AddressOfEntryPoint = 0x5010;
    OpenImage f(dir, testpe::Build(l));
    const int32_t table = int32_t(testpe::SectionTableOffset(l));
    struct Case {
        const char* name;
        int index;  // -1: no entry
    } cases[] = {{"code", 0},      {"data", 1},       {"CODE", -1},      {"cod", -1},
                 {"codex", -1},    {"", 3},           {".textbss", 4},   {".textbs", -1},
                 {".textbssX", -1}, {".textbssXXXX", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PE_GetParticularSectionHeaderOff(f.h, c.name), c.index < 0 ? -1 : table + 40 * c.index);
        SECTION_HEADER sh;
        memset(&sh, 0xAB, sizeof sh);
        SECTION_HEADER before = sh;
        EXPECT_EQ(PE_GetParticularSectionHeader(f.h, c.name, &sh), c.index < 0 ? 0 : 1);
        if (c.index < 0) {
            EXPECT_EQ(memcmp(&sh, &before, sizeof sh), 0);
        } else {
            EXPECT_EQ(sh.VirtualAddress, l.sections[size_t(c.index)].VirtualAddress);
        }
    }

    char buf[PE_SECTION_NAME_BUFFER + 4];
    memset(buf, 0x7F, sizeof buf);
    EXPECT_EQ(PE_GetFileExecutionStartSection(f.h, buf), 1);
    EXPECT_EQ(memcmp(buf, ".textbss\0\x7F", 10), 0);
    memset(buf, 0x7F, sizeof buf);
    EXPECT_EQ(PE_GetSectionNameFromFileOffset(f.h, buf, 0x850), 1);
    EXPECT_EQ(memcmp(buf, ".textbss\0\x7F", 10), 0);
}

// A table that runs past the end of the file: an entry not read whole is no
// entry, even where its name or range was read.
TEST_F(PeReader, SectionTablePastEndOfFile) {
    testpe::Layout l;
    l.SizeOfHeaders = 0;
    l.sections = {{"A", 0x1000, 0, 0x10, 0x100}, {"B", 0x2000, 0, 0x10, 0x100}, {"C", 0x3000, 0, 0x10, 0x100}};
    const uint32_t table = testpe::SectionTableOffset(l);
    struct Case {
        uint32_t fileSize;
        bool a, b;  // whether A and B are found; C never is
    } cases[] = {
        {table + 40 + 40 + 20, true, true},  // C ends before its PointerToRawData
        {table + 40 + 39, true, false},
        {table + 10, false, false},
        {table, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSize - table);
        l.FileSize = c.fileSize;
        OpenImage f(dir, testpe::Build(l));
        EXPECT_EQ(PE_GetParticularSectionHeaderOff(f.h, "A"), c.a ? int32_t(table) : -1);
        EXPECT_EQ(PE_GetParticularSectionHeaderOff(f.h, "B"), c.b ? int32_t(table + 40) : -1);
        EXPECT_EQ(PE_GetParticularSectionHeaderOff(f.h, "C"), -1);
        EXPECT_EQ(PE_GetFileOffsetFromVirtualAddre(f.h, 0x2008), c.b ? 0x108 : 0x2008);
        EXPECT_EQ(PE_GetFileOffsetFromVirtualAddre(f.h, 0x3008), 0x3008);
        char name[PE_SECTION_NAME_BUFFER] = "none";
        EXPECT_EQ(PE_GetSectionNameFromFileOffset(f.h, name, 0x108), c.a ? 1 : 0);
        EXPECT_STREQ(name, c.a ? "A" : "none");
    }
}

// A file that ends inside the optional header: the fields past its end read
// as zeros, in the caller's record and in the accessors' own.
TEST_F(PeReader, OptionalHeaderCutShort) {
    testpe::Layout l = testpe::SmallProgram();
    l.AddressOfEntryPoint = 0x1234;
    l.FileSize = l.lfa_new + 24 + 20;  // up to AddressOfEntryPoint, without ImageBase
    OpenImage f(dir, testpe::Build(l));
    PE_OPTIONAL_HEADER oh;
    memset(&oh, 0xFF, sizeof oh);
    EXPECT_EQ(PE_GetOptionalHeader(f.h, &oh), 1);
    EXPECT_EQ(oh.AddressOfEntryPoint, 0x1234u);
    EXPECT_EQ(oh.ImageBase, 0u);
    EXPECT_EQ(oh.DataDirectory[15].Size, 0u);
    EXPECT_EQ(PE_GetAddressOfEntryPoint(f.h), 0x1234);
    EXPECT_EQ(PE_GetNumberOfSections(f.h), 2);
    // ImageBase 0, no section table: an address translates to itself.
    EXPECT_EQ(PE_GetFileOffsetFromAddress(f.h, 0x401000), 0x401000);
}

// Offsets come from the file and wrap in 32 bits; an lfa_new past the end
// reads nothing.
TEST_F(PeReader, LfaNewPastTheEnd) {
    for (uint32_t lfa : {0x7FFFFFF0u, 0xFFFFFFF0u}) {
        std::vector<uint8_t> b(64, 0);
        b[0] = 'M';
        b[1] = 'Z';
        testpe::Put32(b, 60, lfa);
        OpenImage f(dir, b);
        EXPECT_EQ(PE_GetSignatureOffset(f.h), int32_t(lfa));
        EXPECT_EQ(PE_GetOptionalHeaderOffset(f.h), int32_t(lfa + 24));
        EXPECT_EQ(PE_GetSectionHeaderOffset(f.h), int32_t(lfa + 248));  // wraps for 0xFFFFFFF0
        EXPECT_EQ(PE_GetNumberOfSections(f.h), 0);
        EXPECT_EQ(PE_GetAddressOfEntryPoint(f.h), 0);
        EXPECT_EQ(PE_GetFileExecutionStartOffset(f.h), 0);
    }
}

// Header accessors put the position back; the section searches leave it
// past the last entry they read, except where they read none.
TEST_F(PeReader, FilePositionAfterEachAccessor) {
    testpe::Layout l = testpe::SmallProgram();
    OpenImage f(dir, testpe::Build(l));
    const int32_t table = int32_t(testpe::SectionTableOffset(l));
    DOS_HEADER dh;
    PE_HEADER ph;
    PE_OPTIONAL_HEADER oh;
    SECTION_HEADER sh;
    char name[PE_SECTION_NAME_BUFFER];
    struct Case {
        const char* call;
        std::function<void()> run;
        int32_t position;
    } cases[] = {
        {"GetDOSHeader", [&] { GetDOSHeader(f.h, &dh); }, 100},
        {"PE_GetSignatureOffset", [&] { PE_GetSignatureOffset(f.h); }, 100},
        {"PE_GetHeaderOffset", [&] { PE_GetHeaderOffset(f.h); }, 100},
        {"PE_GetHeader", [&] { PE_GetHeader(f.h, &ph); }, 100},
        {"PE_GetNumberOfSections", [&] { PE_GetNumberOfSections(f.h); }, 100},
        {"PE_GetOptionalHeaderOffset", [&] { PE_GetOptionalHeaderOffset(f.h); }, 100},
        {"PE_GetOptionalHeader", [&] { PE_GetOptionalHeader(f.h, &oh); }, 100},
        {"PE_GetAddressOfEntryPoint", [&] { PE_GetAddressOfEntryPoint(f.h); }, 100},
        {"PE_GetSectionHeaderOffset", [&] { PE_GetSectionHeaderOffset(f.h); }, 100},
        {"PE_GetFileSize", [&] { PE_GetFileSize(f.h); }, 100},
        {"PE_GetFileOffsetFromAddress below ImageBase",
         [&] { PE_GetFileOffsetFromAddress(f.h, 0x1000); }, 100},
        {"PE_GetParticularSectionHeader .text",
         [&] { PE_GetParticularSectionHeader(f.h, ".text", &sh); }, table + 40},
        {"PE_GetParticularSectionHeaderOff .data",
         [&] { PE_GetParticularSectionHeaderOff(f.h, ".data"); }, table + 80},
        {"PE_GetParticularSectionHeaderOff, no such name",
         [&] { PE_GetParticularSectionHeaderOff(f.h, ".none"); }, table + 80},
        {"PE_GetFileExecutionStartSection", [&] { PE_GetFileExecutionStartSection(f.h, name); }, table + 40},
    };
    for (const Case& c : cases) {
        dos::lseek(f.h, 100, 0);
        c.run();
        EXPECT_EQ(dos::tell(f.h), c.position) << c.call;
    }
}

}  // namespace

namespace {

// The read-ahead guesses the entry region from a file's first bytes with the
// byte-level leaf; over every odd layout above, the leaf finds the offset
// the reader finds, or says the bytes do not tell.
TEST_F(PeReader, TheLayoutLeafFindsTheReadersEntryOffset) {
    std::vector<testpe::Layout> layouts;
    layouts.push_back(testpe::SmallProgram());
    for (uint32_t entry : {0x400u, 0x5FFu, 0x600u, 0x700u, 0x701u, 0x10u, 0xFFFFFFFFu}) {
        layouts.push_back(TwoSections(entry));
    }
    testpe::Layout edges;
    edges.SizeOfHeaders = 0x800;
    edges.sections = {{"EMPTY", 0x1000, 0x100, 0, 0x800}, {"WRAPS", 0xFFFFFF00, 0, 0x200, 0x800}};
    for (uint32_t entry : {0x1000u, 0x1001u, 0xFFFFFF00u}) {
        edges.AddressOfEntryPoint = entry;
        layouts.push_back(edges);
    }
    for (int32_t count : {65535, 32768, 0, 1}) {
        layouts.push_back(testpe::SmallProgram());
        layouts.back().NumberOfSections = count;
        layouts.back().AddressOfEntryPoint = 0x2004;
    }
    testpe::Layout table;
    table.SizeOfHeaders = 0;
    table.sections = {{"A", 0x1000, 0, 0x10, 0x100}, {"B", 0x2000, 0, 0x10, 0x100}};
    table.AddressOfEntryPoint = 0x2008;
    for (uint32_t cut : {40u + 40u, 40u + 39u, 10u, 0u}) {
        table.FileSize = testpe::SectionTableOffset(table) + cut;
        layouts.push_back(table);
    }
    testpe::Layout shortOptional = testpe::SmallProgram();
    shortOptional.AddressOfEntryPoint = 0x1234;
    shortOptional.FileSize = shortOptional.lfa_new + 24 + 20;
    layouts.push_back(shortOptional);
    testpe::Layout far = testpe::SmallProgram();
    far.lfa_new = 0x1000 - 100;  // the section table lies past the first block
    layouts.push_back(far);

    for (size_t i = 0; i < layouts.size(); i++) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> b = testpe::Build(layouts[i]);
        OpenImage f(dir, b);
        uint32_t reader = uint32_t(PE_GetFileExecutionStartOffset(f.h));
        uint32_t leaf = 0;
        PE_Bytes whole = {b.data(), uint32_t(b.size()), true};
        ASSERT_TRUE(PE_EntryOffsetIn(whole, &leaf));
        EXPECT_EQ(leaf, reader) << std::hex << leaf << " " << reader;
        EXPECT_TRUE(PE_LooksLikePE(whole));
        // The first block only, the file going on: the same offset or no answer.
        PE_Bytes block = {b.data(), uint32_t(std::min<size_t>(b.size(), 4096)), false};
        if (PE_EntryOffsetIn(block, &leaf)) {
            EXPECT_EQ(leaf, reader);
        }
    }
    std::vector<uint8_t> mz(128, 0);
    mz[0] = 'M';
    mz[1] = 'Z';
    mz[0x3C] = 0x40;
    EXPECT_FALSE(PE_LooksLikePE({mz.data(), uint32_t(mz.size()), true}));
    EXPECT_FALSE(PE_LooksLikePE({mz.data(), 63, true}));
    // A program, PE or not, is told by its first two bytes alone.
    EXPECT_TRUE(PE_StartsAsProgram({mz.data(), uint32_t(mz.size()), true}));
    EXPECT_TRUE(PE_StartsAsProgram({mz.data(), 2, false}));
    EXPECT_FALSE(PE_StartsAsProgram({mz.data(), 1, false}));
    EXPECT_FALSE(PE_StartsAsProgram({mz.data() + 1, 2, false}));
}

}  // namespace
