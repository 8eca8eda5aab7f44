// Real Windows programs and DLLs, compiled with mingw-w64 at test time: the
// scanner classifies and scans them, finds a signature written at their entry
// point, and its entry-point offset agrees with an independent PE parser.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "detect/signature.h"
#include "driver/display.h"
#include "pefile/pefile.h"
#include "platform/dos.h"
#include "support/fsutil.h"
#include "support/mingw.h"
#include "support/scanscreen.h"

namespace {

using testmingw::Kind;
using testfs::Count;

// Debian's python, where python3-pefile is installed.
const char PYTHON[] = "/usr/bin/python3";

struct Program {
    const char* label;
    Kind kind;
    const char* source;  // tests/programs/<source>.c
    const char* file;    // its name in the test's directory
    bool pe32plus;
};

// Test names and messages show the label, not the record's bytes.
void PrintTo(const Program& p, std::ostream* os) { *os << p.label; }

const Program PROGRAMS[] = {
    {"Exe32", Kind::Exe32, "hello", "HELLO.EXE", false},
    {"Exe64", Kind::Exe64, "hello", "HELLO.EXE", true},
    {"Dll32", Kind::Dll32, "hellodll", "HELLO.DLL", false},
    {"Dll64", Kind::Dll64, "hellodll", "HELLO.DLL", true},
};

class RealExe : public testscan::ScanTest, public ::testing::WithParamInterface<Program> {
protected:
    // The compiled program copied into the test's directory, or "".
    std::string Copy(const std::string& name) {
        std::string built = testmingw::Build(GetParam().source, GetParam().kind);
        if (built.empty()) return "";
        std::string path = dir.path + "/" + name;
        testfs::WriteFile(path, testfs::ReadFile(built));
        return path;
    }
    static int32_t EntryOffset(const std::string& path) {
        int16_t h = dos::open(path.c_str(), 0x8021);
        EXPECT_NE(h, -1) << path;
        int32_t offset = PE_GetFileExecutionStartOffset(h);
        dos::close(h);
        return offset;
    }
    static void PutSig(const std::string& path, uint32_t at, const uint8_t* sig) {
        std::vector<uint8_t> b = testfs::ReadFile(path);
        ASSERT_LE(at + SigLen, b.size());
        std::copy(sig, sig + SigLen, b.begin() + at);
        testfs::WriteFile(path, b);
    }
};

TEST_P(RealExe, ScannedCleanAndAnInfectedCopyFound) {
    REQUIRE_TOOL(testmingw::CompilerFor(GetParam().kind));
    std::string clean = Copy(GetParam().file);
    ASSERT_FALSE(clean.empty());
    EXPECT_EQ(GetFileType(clean.c_str()), 3);
    EXPECT_EQ(ScanFile(clean.c_str()), 1);
    EXPECT_EQ(FilesScanned, 1);
    EXPECT_EQ(VirusFound, 0);

    // The 32-bit builds get one strain, the 64-bit builds the other.
    const uint8_t* sig = GetParam().pe32plus ? Sig2 : Sig;
    const char* found = GetParam().pe32plus ? "Found strain of W95.CIHRemix !" : "Found strain of W95.CIH1.x !";
    std::string infected = Copy(std::string("INFECTED") + strrchr(GetParam().file, '.'));
    PutSig(infected, uint32_t(EntryOffset(infected)), sig);
    EXPECT_EQ(GetFileType(infected.c_str()), 3);
    EXPECT_EQ(ScanFile(infected.c_str()), 1);
    EXPECT_EQ(FilesScanned, 2);
    EXPECT_EQ(VirusFound, 1);
    std::string t = Transcript();
    EXPECT_EQ(Count(t, found), 1) << t;
    EXPECT_EQ(Count(t, "Found strain"), 1) << t;
}

TEST_P(RealExe, EntryOffsetAgainstPefile) {
    REQUIRE_TOOL(testmingw::CompilerFor(GetParam().kind));
    REQUIRE_TOOL(PYTHON);
    if (testfs::Run({PYTHON, "-c", "import pefile"}).status != 0) {
        if (testfs::InCI()) FAIL() << "python3-pefile is missing (.ci/run installs it)";
        GTEST_SKIP() << "python3-pefile is not installed; .ci/run installs it";
    }
    std::string path = Copy(GetParam().file);
    ASSERT_FALSE(path.empty());
    const char* script =
        "import sys, pefile\n"
        "pe = pefile.PE(sys.argv[1], fast_load=True)\n"
        "o = pe.OPTIONAL_HEADER\n"
        "d = o.DATA_DIRECTORY\n"
        "print(o.Magic, o.AddressOfEntryPoint, pe.get_offset_from_rva(o.AddressOfEntryPoint),\n"
        "      pe.sections[0].Name.rstrip(b'\\0').decode(),\n"
        "      d[14].VirtualAddress, d[14].Size, d[15].VirtualAddress, d[15].Size)\n";
    testfs::RunResult r = testfs::Run({PYTHON, "-c", script, path});
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream in(r.out);
    uint32_t magic = 0, entry = 0, offset = 0, dd[4] = {1, 1, 1, 1};
    std::string firstSection;
    in >> magic >> entry >> offset >> firstSection >> dd[0] >> dd[1] >> dd[2] >> dd[3];
    ASSERT_TRUE(in) << r.out;
    const int32_t ours = EntryOffset(path);

    if (!GetParam().pe32plus) {
        ASSERT_EQ(magic, 0x10bu);
        EXPECT_EQ(uint32_t(ours), offset) << "entry point RVA 0x" << std::hex << entry;
        return;
    }
    // PE32+: the optional header is 240 bytes, and our reader takes the
    // section table 224 bytes after its start, 16 bytes early. Its first
    // "entry" is then the last two data directories (8 bytes each, zero here)
    // and the first 24 bytes of the real .text entry: Name is data directory
    // 14, VirtualAddress the Size of directory 15 (0), SizeOfRawData the
    // characters ".tex" (0x7865742E) and PointerToRawData "t\0\0\0" (0x74).
    // That range, [0, 0x7865742E], holds the entry point, so the offset given
    // is the RVA plus 0x74, not pefile's RVA - .text's VirtualAddress +
    // PointerToRawData. (The strains are 32-bit code and infect PE32 only.)
    ASSERT_EQ(magic, 0x20bu);
    ASSERT_EQ(firstSection, ".text");
    for (uint32_t v : dd) ASSERT_EQ(v, 0u);
    EXPECT_EQ(uint32_t(ours), entry + 0x74);
    EXPECT_NE(uint32_t(ours), offset);

    // So a signature at the true entry point of a PE32+ file is not seen.
    PutSig(path, offset, Sig);
    EXPECT_EQ(ScanFile(path.c_str()), 1);
    EXPECT_EQ(VirusFound, 0);
}

INSTANTIATE_TEST_SUITE_P(Mingw, RealExe, ::testing::ValuesIn(PROGRAMS),
                         [](const ::testing::TestParamInfo<Program>& info) { return info.param.label; });

}  // namespace
