// Writes the demo tree: a few clean programs, a plain DOS program, text
// files, and synthetically infected copies of clean programs (one with each
// strain, one too short to repair, one under a long host name). Given a
// second directory, also what demo.sh packs into a ZIP (zip/) and onto a
// floppy image (floppy/): infected programs beside clean ones.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"

static std::vector<uint8_t> CleanProgram(uint8_t flavour) {
    std::vector<uint8_t> image = testpe::Build(testpe::SmallProgram());
    // A little code at the entry point (push ebp; mov ebp, esp; ... ret) and
    // some data, different for each program.
    const uint8_t code[] = {0x55, 0x89, 0xE5, 0xB8, flavour, 0, 0, 0, 0x5D, 0xC3};
    std::copy(code, code + sizeof code, image.begin() + 0x400);
    for (int i = 0; i < 16; i++) image[0x600 + i] = uint8_t('A' + (flavour + i) % 26);
    return image;
}

static std::vector<uint8_t> Infected(uint8_t flavour, const testinfect::InfectOptions& o) {
    std::vector<uint8_t> image = CleanProgram(flavour);
    std::string why;
    if (!testinfect::Infect(image, o, &why)) {
        fprintf(stderr, "virazap-demo: cannot infect: %s\n", why.c_str());
        exit(1);
    }
    return image;
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: virazap-demo DIRECTORY [PARTS]\n");
        return 2;
    }
    std::string root = argv[1];
    for (const char* sub : {"", "/TOOLS", "/GAMES", "/GAMES/OLD", "/Program Files"})
        testfs::MakeDirs(root + sub);

    testinfect::InfectOptions cih1;  // repairable, two fragments in section slack
    cih1.fragments = {{200}, {48}};
    testinfect::InfectOptions remix;  // repairable, entry code in a section's slack
    remix.strain = testinfect::Strain::Remix;
    remix.entryPlace = testinfect::Place::SectionSlack;
    remix.fragments = {{64}};
    testinfect::InfectOptions stub;  // entry fragment too short to repair
    stub.entrySize = 60;

    std::vector<uint8_t> dos = {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0};
    dos.resize(128, 0);

    testfs::WriteText(root + "/README.TXT", "A demo tree for VIRAZAP: clean and infected programs.\n");
    testfs::WriteFile(root + "/TOOLS/EDIT.EXE", CleanProgram(1));
    testfs::WriteFile(root + "/TOOLS/CALC.EXE", Infected(2, cih1));
    testfs::WriteFile(root + "/TOOLS/HEXVIEW.EXE", CleanProgram(3));
    testfs::WriteFile(root + "/GAMES/CHESS.EXE", Infected(4, remix));
    testfs::WriteFile(root + "/GAMES/SETUP.EXE", Infected(5, stub));
    testfs::WriteText(root + "/GAMES/SCORES.TXT", "1. AAA 9000\n");
    testfs::WriteFile(root + "/GAMES/OLD/DOSGAME.EXE", dos);
    testfs::WriteFile(root + "/Program Files/Paint Shop.exe", Infected(6, cih1));
    if (argc == 3) {
        std::string parts = argv[2];
        for (const char* sub : {"/zip/GAMES", "/floppy"}) testfs::MakeDirs(parts + sub);
        testfs::WriteText(parts + "/zip/README.TXT", "A shareware download: two games.\n");
        testfs::WriteFile(parts + "/zip/GAMES/PINBALL.EXE", Infected(7, cih1));
        testfs::WriteFile(parts + "/zip/GAMES/TETRIS.EXE", CleanProgram(8));
        testfs::WriteText(parts + "/floppy/AUTOEXEC.BAT", "@ECHO OFF\r\nINSTALL\r\n");
        testfs::WriteFile(parts + "/floppy/INSTALL.EXE", Infected(9, remix));
        testfs::WriteFile(parts + "/floppy/UNZIP.EXE", CleanProgram(10));
        printf("container parts written to %s\n", parts.c_str());
    }
    printf("demo tree written to %s\n", root.c_str());
    return 0;
}
