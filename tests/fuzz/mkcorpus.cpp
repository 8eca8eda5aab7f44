// Writes the fuzz targets' seed corpora: small PE images of our own writer,
// clean, damaged and infected by our own infector, and path and name lists.
//   virazap-fuzz-corpus tests/fuzz/corpus
// writes scan/, repair/ and names/ there (files named by what they hold).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"

using testinfect::Fragment;
using testinfect::InfectOptions;
using testinfect::Place;
using testinfect::Strain;

typedef std::vector<uint8_t> Bytes;

// Two sections with code and data at their starts and zero slack behind.
static Bytes Host(uint32_t entry = 0x1000) {
    testpe::Layout l;
    l.sections = {{".text", 0x1000, 0x40, 0x800, 0x400, 0x60500060},
                  {".data", 0x2000, 0x40, 0x1000, 0xC00, 0xC0000040}};
    l.AddressOfEntryPoint = entry;
    Bytes b = testpe::Build(l);
    for (uint32_t i = 0; i < 0x40; i++) b[0x400 + i] = uint8_t(0xC3 - i);
    for (uint32_t i = 0; i < 0x40; i++) b[0xC00 + i] = uint8_t(i + 1);
    return b;
}

// Works on its own copy of the host. A failed infection ends the program with status 1, and since
// main builds all infected images before its first Put, no partial corpus is written.
static Bytes Infected(Bytes b, const InfectOptions& o) {
    std::string why;
    if (!testinfect::Infect(b, o, &why)) {
        fprintf(stderr, "virazap-fuzz-corpus: cannot infect: %s\n", why.c_str());
        exit(1);
    }
    return b;
}

// The entry fragment is 160 bytes unless a seed asks for another size; the list f holds the
// further fragments and may be empty.
static InfectOptions Options(Strain s, Place p, std::vector<Fragment> f, uint32_t entry = 160) {
    InfectOptions o;
    o.strain = s;
    o.entryPlace = p;
    o.fragments = f;
    o.entrySize = entry;
    return o;
}

static void Put(const std::string& dir, const std::string& name, const Bytes& b) {
    testfs::MakeDirs(dir);
    testfs::WriteFile(dir + "/" + name, b);
}

// The repair target's input: strain, where to plant (0: where the infector
// put it), then the file.
static Bytes ForRepair(const Bytes& file, Strain s) {
    // Zero filling leaves bytes 1 and 2 at 0, which the target reads as planting offset 0 from the
    // entry point. Byte 0 is tested for its lowest bit only: 1 selects Sig2, 0 selects Sig.
    Bytes b(3 + file.size(), 0);
    b[0] = uint8_t(s == Strain::Remix ? 1 : 0);
    std::copy(file.begin(), file.end(), b.begin() + 3);
    return b;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: virazap-fuzz-corpus DIRECTORY\n");
        return 2;
    }
    std::string root = argv[1];
    struct Seed {
        const char* name;
        Strain strain;
        Bytes bytes;
    };
    // The order matters below, where the second element is taken by index for the truncated seed.
    // The last entry's host starts at RVA 0x300, below the first section's 0x1000, so its entry
    // point lies in the headers.
    std::vector<Seed> infected = {
        {"cih1-header", Strain::Cih1, Infected(Host(), Options(Strain::Cih1, Place::HeaderSlack, {}))},
        {"cih1-two-fragments", Strain::Cih1,
         Infected(Host(), Options(Strain::Cih1, Place::HeaderSlack, {{300}, {40}}))},
        {"remix-section", Strain::Remix,
         Infected(Host(), Options(Strain::Remix, Place::SectionSlack, {{200}}))},
        {"cih1-short", Strain::Cih1, Infected(Host(), Options(Strain::Cih1, Place::HeaderSlack, {}, 60))},
        {"cih1-below-base", Strain::Cih1,
         Infected(Host(), Options(Strain::Cih1, Place::HeaderSlack, {{64, 0x1000}, {100}}))},
        {"remix-host-in-header", Strain::Remix,
         Infected(Host(0x300), Options(Strain::Remix, Place::SectionSlack, {{100}}))},
    };
    InfectOptions twice = Options(Strain::Cih1, Place::SectionSlack, {{80}}, 700);
    // Lies inside the 700-byte entry fragment and within the 2500 bytes from the entry point that
    // the repair target searches.
    twice.secondSignatureAt = 640;
    infected.push_back({"both-strains", Strain::Cih1, Infected(Host(), twice)});

    // Each image is stored twice: as it is for the scan target, and behind the three control bytes
    // for the repair target.
    for (const Seed& s : infected) {
        Put(root + "/scan", s.name, s.bytes);
        Put(root + "/repair", s.name, ForRepair(s.bytes, s.strain));
    }
    Bytes clean = Host();
    Put(root + "/scan", "clean", clean);
    // The target plants a signature at the entry point itself, so this seed gives a repair with a
    // signature but no infector's fragment table behind it.
    Put(root + "/repair", "clean", ForRepair(clean, Strain::Cih1));
    Put(root + "/scan", "small-program", testpe::Build(testpe::SmallProgram()));
    Bytes cut = infected[1].bytes;
    // 0x300 keeps the headers, whose section table ends at 0x1C8, but drops all section data,
    // which starts at 0x400. The headers then describe bytes that the file does not have.
    cut.resize(0x300);
    Put(root + "/scan", "cut-short", cut);
    Bytes wide = clean;
    // The PE signature is at 0x80; 4 bytes for it and 20 for the file header put the optional
    // header's magic at 0x98. Only the magic changes, so the fields behind it keep their 32-bit
    // layout.
    testpe::Put16(wide, 0x80 + 24, 0x20B);  // the PE32+ magic
    Put(root + "/scan", "pe32plus", wide);
    Bytes dos = {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0};
    // Long enough for a whole 64-byte DOS header, whose field at offset 60, the place of the PE
    // header, stays zero.
    dos.resize(128, 0);
    Put(root + "/scan", "dos-program", dos);

    // In each text the piece before the first line feed is the path or pattern, and the rest are
    // host names. Several are chosen to collide as DOS names: setup.exe, SETUP.EXE and Setup.Exe
    // differ only in case, and PROGRA~1 is a real name next to Program Files, whose alias could
    // take the same form.
    const char* names[][2] = {
        {"path-and-long-names",
         "C:\\GAMES\\SETUP.EXE\nProgram Files\narchive.tar.gz\nPROGRA~1\nREADME.TXT\n.profile"},
        {"wildcards", "games/*.EX?\nsetup.exe\nSETUP.EXE\nSetup.Exe\nsetup.exe.bak\na b c.d e"},
        {"deep-path",
         "A:/ONE/TWO/THREE/FOUR/FIVE/SIX/SEVEN/EIGHT/NINE/TEN/ELEVEN/TWELVE/THIRTEEN/X.EXE\n"
         "\xc3\xa9t\xc3\xa9.txt\n...dots...\nname.\nLONGNAME1234.EXE"},
        {"dots", "..\\..\\*.*\n.\n..x\nx..\n~1\nA~1\nA~2.B"},
    };
    for (auto& n : names) {
        // Going through a string drops the terminating NUL, which would otherwise become part of
        // the last host name and make the target skip it.
        std::string text = n[1];
        Put(root + "/names", n[0], Bytes(text.begin(), text.end()));
    }
    return 0;
}
