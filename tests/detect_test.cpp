// Classification of files and the scan of a PE file's entry region, on
// images written byte by byte. Repair stays 0 throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "detect/signature.h"
#include "driver/display.h"
#include "platform/posix/host.h"
#include "repair/repair.h"
#include "support/fsutil.h"
#include "support/peimage.h"
#include "support/scanscreen.h"

namespace {

using testfs::Count;

const char CIH1[] = "Found strain of W95.CIH1.x !";
const char REMIX[] = "Found strain of W95.CIHRemix !";

constexpr uint32_t ENTRY = 0x400;  // file offset of SmallProgram's entry point

// SmallProgram cut or padded to `region` bytes from the entry point on.
std::vector<uint8_t> Program(uint32_t region) {
    testpe::Layout l = testpe::SmallProgram();
    l.FileSize = ENTRY + region;
    return testpe::Build(l);
}

// Writes as much of a signature at `at` as the image holds.
void PutSig(std::vector<uint8_t>& b, uint32_t at, const uint8_t* sig) {
    for (int i = 0; i < SigLen && at + i < b.size(); i++) b[at + i] = sig[i];
}

TEST(SearchFor, LowestOffsetWithinTheValidBytes) {
    uint8_t buf[64];
    memset(buf, 0x55, sizeof buf);  // the first byte everywhere: every offset is a candidate
    const uint8_t pat[] = {0x55, 1, 2, 0x51};
    memcpy(buf + 30, pat, 4);
    memcpy(buf + 40, pat, 4);
    struct Case {
        int16_t len;
        int16_t found;
    } cases[] = {{64, 30}, {34, 30}, {33, -1}, {0, -1}, {4, -1}};
    for (const Case& c : cases) EXPECT_EQ(SearchFor(buf, c.len, pat, 4), c.found) << c.len;
    EXPECT_EQ(SearchFor(buf + 31, 33, pat, 4), 9);
    const uint8_t one[] = {0x55};
    EXPECT_EQ(SearchFor(buf, 1, one, 1), 0);
}

// Offset by offset, as the search is defined.
int16_t FirstMatch(const uint8_t* buf, int16_t len, const uint8_t* pat, int16_t patLen) {
    for (int32_t k = 0; k + patLen <= len; k++)
        if (memcmp(buf + k, pat, size_t(patLen)) == 0) return int16_t(k);
    return -1;
}

// Buffers of every length around the 128-offset steps of a wide search and
// the offsets left past them, dense with candidates (first and last bytes
// right, the middle wrong) and with whole signatures planted on, in and
// across the steps: the search gives the first match every time.
TEST(SearchFor, FirstMatchWhereverItLiesAmongCandidates) {
    uint32_t state = 1;
    auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
    std::vector<uint8_t> buf(2600);
    const uint8_t two[] = {0x55, 0x51}, one[] = {0x55};
    struct Pattern {
        const uint8_t* bytes;
        int16_t len;
    } patterns[] = {{Sig, SigLen}, {Sig2, SigLen}, {two, 2}, {one, 1}};
    int found = 0;
    for (int16_t len : {0, 1, 19, 20, 21, 127, 146, 147, 148, 275, 276, 300, 403, 404, 2500, 2600}) {
        for (int trial = 0; trial < 60; trial++) {
            // Bytes drawn from few values, so first and last bytes match often.
            for (int16_t i = 0; i < len; i++) {
                static const uint8_t alphabet[] = {0x55, 0x51, 0x8D, 0x00};
                buf[size_t(i)] = alphabet[next() % 4];
            }
            for (int n = int(next() % 3); n-- > 0 && len >= SigLen;) {
                int16_t at = int16_t(next() % uint32_t(len - SigLen + 1));
                if (trial % 2) at = int16_t(std::min<int>(len - SigLen, at / 128 * 128 + 127 - int(next() % 3)));
                memcpy(&buf[size_t(at)], next() % 2 ? Sig : Sig2, size_t(SigLen));
                if (next() % 3 == 0) buf[size_t(at) + 1 + next() % 18] ^= 0x20;  // a near miss
            }
            for (const Pattern& p : patterns) {
                int16_t want = FirstMatch(buf.data(), len, p.bytes, p.len);
                EXPECT_EQ(SearchFor(buf.data(), len, p.bytes, p.len), want) << "len " << len << " trial " << trial;
                found += want != -1 && p.len == SigLen;
            }
        }
    }
    EXPECT_GT(found, 300);  // the signatures were there to be found, not only near misses
}

// A signature whose last byte lies just past the valid bytes is not found,
// whatever follows them, also where the last offset that fits ends a step
// of 128 offsets but one (127, 255, ...).
TEST(SearchFor, NoMatchReachesPastTheValidBytes) {
    std::vector<uint8_t> buf(2600, 0x90);
    for (int16_t at : {0, 1, 126, 127, 128, 255, 256, 2431, 2480}) {
        SCOPED_TRACE(at);
        std::fill(buf.begin(), buf.end(), 0x90);
        memcpy(&buf[size_t(at)], Sig, size_t(SigLen));
        EXPECT_EQ(SearchFor(buf.data(), int16_t(at + SigLen), Sig, SigLen), at);
        EXPECT_EQ(SearchFor(buf.data(), int16_t(at + SigLen - 1), Sig, SigLen), -1);
        // The same bytes with nothing after them, for the sanitizers to watch.
        std::vector<uint8_t> cut(buf.begin(), buf.begin() + at + SigLen - 1);
        EXPECT_EQ(SearchFor(cut.data(), int16_t(cut.size()), Sig, SigLen), -1);
    }
}

TEST(SearchFor, SignaturesDifferOnlyAtOffset5) {
    EXPECT_EQ(SigLen, 20);
    for (int i = 0; i < 25; i++) {
        if (i != 5) {
            EXPECT_EQ(Sig[i], Sig2[i]) << i;
        }
    }
    EXPECT_EQ(Sig[5], 0x33);
    EXPECT_EQ(Sig2[5], 0x2B);
    for (int i = 20; i < 25; i++) EXPECT_EQ(Sig[i], 0) << i;
    // Neither is found in the other.
    EXPECT_EQ(SearchFor(Sig, SigLen, Sig2, SigLen), -1);
    EXPECT_EQ(SearchFor(Sig2, SigLen, Sig, SigLen), -1);
}

class Detect : public testscan::ScanTest {
protected:
    // Writes a file anew behind the platform's back, as between runs: the
    // platform is told to let go of what it read of the old one.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        host::forget_reads_for_test();
        std::string path = dir.path + "/" + name;
        testfs::WriteFile(path, bytes);
        return path;
    }
};

// The entry region is the 2500 bytes at the entry point; what lies beyond a
// short read is never searched, whatever an earlier file left in ScanBuffer.
TEST_F(Detect, SignaturesInTheEntryRegion) {
    struct Put {
        uint32_t at;
        const uint8_t* sig;
    };
    struct Case {
        const char* what;
        uint32_t region;  // bytes from the entry point to the end of the file
        std::vector<Put> puts;
        int cih1, remix;
    } cases[] = {
        {"at offset 0", 2500, {{0, Sig}}, 1, 0},
        {"at the last offset that fits", 2600, {{2480, Sig2}}, 0, 1},
        {"one byte further", 2600, {{2481, Sig}}, 0, 0},
        {"running past a short read", 2490, {{2480, Sig}}, 0, 0},
        {"both strains", 2500, {{0, Sig}, {1000, Sig2}}, 1, 1},
        {"both, the second strain first", 2500, {{0, Sig2}, {700, Sig}}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        FilesScanned = VirusFound = 0;
        std::vector<uint8_t> image = Program(c.region);
        for (const Put& p : c.puts) PutSig(image, ENTRY + p.at, p.sig);
        std::string path = Write("ENTRY.EXE", image);
        // Left over from an earlier file: a whole signature at 2480.
        memcpy(ScanBuffer + 2480, Sig, 20);

        EXPECT_EQ(ScanFile(path.c_str()), 1);
        EXPECT_EQ(FilesScanned, 1);
        EXPECT_EQ(VirusFound, c.cih1 + c.remix);
        std::string t = Transcript();
        EXPECT_EQ(Count(t, CIH1), c.cih1) << t;
        EXPECT_EQ(Count(t, REMIX), c.remix) << t;
        if (c.cih1 && c.remix) {
            EXPECT_LT(t.find(CIH1), t.find(REMIX)) << t;  // Sig is searched first
        }
        EXPECT_EQ(testfs::ReadFile(path), image);  // nothing written without Repair
    }
}

// An entry point at or past the end of the file reads nothing: the file is
// scanned and clean. An entry point with no file offset is not scanned.
TEST_F(Detect, EntryPointAtOrPastTheEnd) {
    struct Case {
        uint32_t entry;  // RVA
        int16_t result;
        int32_t scanned;
    } cases[] = {
        {0x1200, 1, 1},      // end of .text's data: file offset 0x600, the end of the file
        {0x9000, 1, 1},      // in no section: file offset 0x9000
        {0xFFFFFFFF, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry);
        FilesScanned = 0;
        testpe::Layout l = testpe::SmallProgram();
        l.AddressOfEntryPoint = c.entry;
        l.FileSize = 0x600;
        std::string path = Write("END.EXE", testpe::Build(l));
        memcpy(ScanBuffer, Sig, 20);
        EXPECT_EQ(ScanFile(path.c_str()), c.result);
        EXPECT_EQ(FilesScanned, c.scanned);
        EXPECT_EQ(VirusFound, 0);
        EXPECT_EQ(ScanFailed, 0);
    }
}

TEST_F(Detect, FileTypes) {
    std::vector<uint8_t> pe = testpe::Build(testpe::SmallProgram());
    auto with = [](std::vector<uint8_t> b, uint32_t at, const std::vector<uint8_t>& bytes) {
        if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
        std::copy(bytes.begin(), bytes.end(), b.begin() + at);
        return b;
    };
    auto lfa = [&](uint32_t v) {
        std::vector<uint8_t> b(pe.begin(), pe.begin() + 0x100);
        testpe::Put32(b, 60, v);
        return b;
    };
    std::vector<uint8_t> mz63(pe.begin(), pe.begin() + 63);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int16_t type;
    } cases[] = {
        {"empty", {}, -1},
        {"63 bytes", mz63, -1},
        {"ZM", with(pe, 0, {'Z', 'M'}), -1},
        {"lfa_new at the end", lfa(0x100), 1},
        {"lfa_new past the end", lfa(0x7FFFFFF0), 1},
        {"lfa_new with its top bit set", lfa(0xFFFFFFF0), 1},
        {"PE cut after 2 bytes", with(lfa(0xFE), 0xFE, {'P', 'E'}), 1},
        {"NE", with(pe, 0x80, {'N', 'E'}), 1},
        {"PE\\0\\1", with(pe, 0x80, {'P', 'E', 0, 1}), 1},
        {"the 64-byte DOS header alone", std::vector<uint8_t>(pe.begin(), pe.begin() + 64), 1},
        {"PE\\0\\0", pe, 3},
    };
    for (const Case& c : cases) {
        std::string path = Write("TYPE.EXE", c.bytes);
        EXPECT_EQ(GetFileType(path.c_str()), c.type) << c.what;
    }
    EXPECT_EQ(ScanFailed, 0);
    EXPECT_EQ(Transcript(), "");  // none of them is reported
}

TEST_F(Detect, FileThatCannotBeOpened) {
    std::string path = dir.path + "/MISSING.EXE";
    EXPECT_EQ(GetFileType(path.c_str()), -1);
    EXPECT_EQ(ScanFailed, 1);
    EXPECT_EQ(PrintScanning, 1);
    EXPECT_EQ(Count(Transcript(), "Error opening " + path), 1);

    ScanFailed = 0;
    EXPECT_EQ(ScanFile(path.c_str()), -1);
    EXPECT_EQ(ScanFailed, 1);
    EXPECT_EQ(FilesScanned, 0);
}

// The host read that fails with EIO, by file offset.
off_t failAt = -1;
ssize_t FailingPread(int fd, void* buf, size_t count, off_t offset) {
    if (offset == failAt) {
        errno = EIO;
        return -1;
    }
    return host::real.pread(fd, buf, count, offset);
}

// A read error is reported and counted as a failure, never taken for a
// file that is not executable or is clean.
TEST_F(Detect, ReadErrorsAreReported) {
    // The PE signature in a block of its own, so its read reaches the host.
    std::vector<uint8_t> farPe = testpe::Build(testpe::SmallProgram());
    farPe.resize(0x1100);
    testpe::Put32(farPe, 60, 0x1000);
    memcpy(&farPe[0x1000], "PE\0\0", 4);
    // An entry region past the first 4 KiB, read straight from the host.
    testpe::Layout far = testpe::SmallProgram();
    far.sections[0].PointerToRawData = 0x2000;
    far.FileSize = 0x2000 + 2500;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        off_t failAt;
        bool scan;  // ScanFile, else GetFileType
    } cases[] = {
        {"DOS header", testpe::Build(testpe::SmallProgram()), 0, false},
        {"PE signature", farPe, 0x1000, false},
        {"entry region", testpe::Build(far), 0x2000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScreen();
        ScanFailed = 0;
        FilesScanned = 0;
        std::string path = Write("BADREAD.EXE", c.bytes);
        failAt = c.failAt;
        host::sys.pread = FailingPread;
        EXPECT_EQ(c.scan ? ScanFile(path.c_str()) : GetFileType(path.c_str()), -1);
        host::sys.pread = host::real.pread;
        EXPECT_EQ(ScanFailed, 1);
        EXPECT_EQ(FilesScanned, 0);
        EXPECT_EQ(Count(Transcript(), "Error reading " + path), 1);
        // Without the fault the same file is a PE file and scans.
        EXPECT_EQ(c.scan ? ScanFile(path.c_str()) : GetFileType(path.c_str()), c.scan ? 1 : 3);
    }
}

}  // namespace
