/*
 * Writes reproducible directory trees full of synthetic files to disk. The tree writer first lays
 * out and creates the directories, then builds three PE images in memory and deals out files one
 * by one, drawing each file's type from a seeded generator. Generator state is passed by
 * reference, so the order of draws is part of the result: one more draw changes what follows it.
 * Failures travel back as false with a message in the caller's string, leaving on disk what was
 * already written.
 */
#include "support/gentree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/infect.h"
#include "support/peimage.h"

namespace testtree {

// A small deterministic generator, so a seed always gives the same tree.
static uint32_t Next(uint32_t& state) {
    // Xorshift: a state of zero would stay zero, so callers must start from another value; a
    // nonzero state never reaches zero.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

static bool Put(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (why) *why = path + ": " + strerror(errno);
        return false;
    }
    size_t done = 0;
    // A write may take only part of the buffer, so the loop goes on from where it stopped. Empty
    // input skips it and leaves an empty file.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    // The close comes first in the condition so that the descriptor is released even after an
    // incomplete write.
    bool ok = ::close(fd) == 0 && done == bytes.size();
    if (!ok && why) *why = path + ": short write";
    return ok;
}

// Makes one level only, so the parent must exist already. An existing name is accepted, which lets
// a tree be written into a root that is already there.
static bool MakeDir(const std::string& path, std::string* why) {
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    if (why) *why = path + ": " + strerror(errno);
    return false;
}

// Code-like filler: never zero, so the infector finds slack only where a
// layout leaves it, at the end of each section's raw data.
static void Fill(std::vector<uint8_t>& image, uint32_t from, uint32_t size, uint32_t& state) {
    // The remainder is 0 to 254, so adding 1 gives 1 to 255. The caller must keep the range inside
    // the image.
    for (uint32_t i = 0; i < size; i++) image[from + i] = uint8_t(Next(state) % 255 + 1);
}

// The clean programs of a tree, of three sizes: one within the first 4 KiB,
// one whose entry point lies past it, one of 26 KiB. Each has 64 zero bytes
// of slack at the end of its sections' raw data.
static std::vector<std::vector<uint8_t>> Programs(uint32_t seed) {
    std::vector<std::vector<uint8_t>> out;
    struct Shape {
        uint32_t textRaw, dataRaw, entry;
    };
    const Shape shapes[] = {{0x400, 0x200, 0x1000}, {0x2000, 0x800, 0x1400}, {0x6000, 0x200, 0x1100}};
    // Adding 1 gives seed 0 a usable state. The one state runs on through all three programs, so
    // changing one shape's size also changes the filler of those after it.
    uint32_t state = seed * 2654435761u + 1;
    for (const Shape& s : shapes) {
        testpe::Layout l = testpe::SmallProgram();
        l.sections[0].VirtualSize = s.textRaw;
        l.sections[0].SizeOfRawData = s.textRaw;
        // The second section starts on the next 4 KiB page after the first: 0x400 bytes of text
        // put it at 0x2000, 0x6000 bytes at 0x7000. In the file it follows the text directly.
        l.sections[1].VirtualAddress = 0x1000 + ((s.textRaw + 0xFFF) & ~0xFFFu);
        l.sections[1].PointerToRawData = 0x400 + s.textRaw;
        l.sections[1].SizeOfRawData = s.dataRaw;
        l.sections[1].VirtualSize = s.dataRaw;
        l.AddressOfEntryPoint = s.entry;
        std::vector<uint8_t> image = testpe::Build(l);
        Fill(image, 0x400, s.textRaw - 64, state);
        Fill(image, 0x400 + s.textRaw, s.dataRaw - 64, state);
        out.push_back(image);
    }
    return out;
}

// The caller passes the number infected so far, so successive infections rotate through the three
// cases.
static testinfect::InfectOptions Infection(uint32_t n) {
    testinfect::InfectOptions o;
    switch (n % 3) {
        case 0: o.fragments = {{40}}; break;  // repairable, entry in the header slack
        case 1:                               // repairable, the other strain in a section
            o.strain = testinfect::Strain::Remix;
            o.entryPlace = testinfect::Place::SectionSlack;
            o.entrySize = 120;
            o.fragments = {{24}};
            break;
        default: o.entrySize = 60; break;  // too short to repair: quarantined
    }
    return o;
}

// Names in the mixes an old archive holds: DOS names, lower-case 8.3 names
// and long names with blanks.
static std::string FileName(uint32_t n, const char* ext) {
    char buf[64];
    // With "exe", 3 gives F0000003.EXE, 4 gives f0000004.exe and 5 gives Long File Name
    // 000005.exe. The number keeps names in a tree distinct even where case is ignored.
    switch (n % 3) {
        case 0: snprintf(buf, sizeof buf, "F%07u.%s", n, ext); break;
        case 1: snprintf(buf, sizeof buf, "f%07u.%s", n, ext); break;
        default: snprintf(buf, sizeof buf, "Long File Name %06u.%s", n, ext); break;
    }
    std::string s = buf;
    if (n % 3 == 0)
        for (char& c : s) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    return s;
}

static std::string DirName(uint32_t n) {
    char buf[32];
    snprintf(buf, sizeof buf, n % 2 ? "Folder %05u" : "DIR%05u", n);
    return buf;
}

// Directories breadth first, `fan` under each, so the tree is a few levels
// deep; flat: all of them under the root.
static std::vector<std::string> Directories(const std::string& root, uint32_t count, bool flat) {
    std::vector<std::string> dirs = {root};
    // The cube root keeps the tree to about three levels: 2500 directories give a fan of 14, and
    // 14 + 196 + 2744 covers them. Parents precede their children in the list, as creating them
    // one level at a time requires.
    uint32_t fan = flat ? count : uint32_t(std::ceil(std::cbrt(double(count ? count : 1))));
    if (fan < 2) fan = 2;
    for (size_t parent = 0; dirs.size() < count + 1; parent++)
        for (uint32_t k = 0; k < fan && dirs.size() < count + 1; k++)
            dirs.push_back(dirs[parent] + "/" + DirName(uint32_t(dirs.size())));
    return dirs;
}

bool WriteTree(const std::string& root, const TreeOptions& o, TreeReport* report,
               std::string* why) {
    TreeReport r;
    uint32_t per = o.perDirectory ? o.perDirectory : 40;
    // The division rounds down, so fewer files than one directory's share all go into the root.
    std::vector<std::string> dirs = Directories(root, o.files / per, o.flat);
    for (const std::string& d : dirs)
        if (!MakeDir(d, why)) return false;
    r.directories = uint32_t(dirs.size() - 1);

    std::vector<std::vector<uint8_t>> programs = Programs(o.seed);
    std::vector<uint8_t> mzOnly = {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0};
    mzOnly.resize(128, 0);
    mzOnly[0x3C] = 0x40;  // lfa_new at bytes that are not "PE\0\0"
    uint32_t state = o.seed * 40503u + 7;
    std::vector<std::string> infected;
    for (uint32_t n = 0; n < o.files; n++) {
        const std::string& dir = dirs[n % dirs.size()];
        uint32_t kind = Next(state) % 100;
        std::vector<uint8_t> bytes;
        std::string path;
        if (kind < 40) {
            r.pe++;
            // Both this choice and the name's style go by the number modulo 3, so each program
            // size always comes with the same style of name.
            bytes = programs[n % programs.size()];
            path = dir + "/" + FileName(n, n % 7 ? "exe" : "dll");
            // The count already includes this file: with 1000, the 500th, 1500th and so on are
            // infected, and a tree with fewer than 500 PE files has none.
            if (o.infectEvery && r.pe % o.infectEvery == o.infectEvery / 2) {
                bytes = testpe::Build(testpe::SmallProgram());  // mostly slack
                // A nonzero byte at the start of the raw data, which the infector, writing only
                // over zeros, must leave alone.
                bytes[0x400] = 0xC3;
                testinfect::InfectOptions io = Infection(r.infected);
                std::string whyNot;
                if (!testinfect::Infect(bytes, io, &whyNot)) {
                    if (why) *why = "cannot infect: " + whyNot;
                    return false;
                }
                r.infected++;
                // 98 is the host entry point's offset, 94, plus its 4 bytes; it must agree with
                // the limit in infect.h.
                if (io.entrySize < 98) r.quarantined++;
                infected.push_back(path);
            }
        } else if (kind < 70) {
            std::string text = "Plain text, line after line.\n";
            // 0 to 59 lines, so a text file can be empty too.
            uint32_t lines = Next(state) % 60;
            for (uint32_t i = 0; i < lines; i++) bytes.insert(bytes.end(), text.begin(), text.end());
            path = dir + "/" + FileName(n, "txt");
        } else if (kind < 80) {
            bytes = mzOnly;
            path = dir + "/" + FileName(n, "com");
        } else if (kind < 90) {
            path = dir + "/" + FileName(n, "dat");
        } else {
            // 1 to 40 bytes, all 'M': the first byte matches an MZ header but the second never
            // does.
            bytes.resize(1 + Next(state) % 40, uint8_t('M'));
            path = dir + "/" + FileName(n, "bin");
        }
        if (!Put(path, bytes, why)) return false;
        r.files++;
    }
    if (o.linkInfected) {
        for (size_t i = 0; i < infected.size(); i++) {
            // The step of 7 spreads the links: the first goes to directory 1, the second to 8,
            // wrapping at the end of the list. Unlike the files, which overwrite, a link fails if
            // its name exists, so the root must hold none from an earlier run.
            std::string link = dirs[(i * 7 + 1) % dirs.size()] + "/LINK" + std::to_string(i) + ".EXE";
            if (::link(infected[i].c_str(), link.c_str()) != 0) {
                if (why) *why = link + ": " + strerror(errno);
                return false;
            }
            r.files++;
        }
    }
    // Filled in only on success; after a failure the caller's report is unchanged.
    if (report) *report = r;
    return true;
}

bool WriteFlatDirectory(const std::string& dir, uint32_t longNames, uint32_t shortNames,
                        std::string* why) {
    if (!MakeDir(dir, why)) return false;
    const std::string text = "text\n";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    char name[64];
    // Long names are all created before the short ones, and both count from 1.
    for (uint32_t i = 1; i <= longNames; i++) {
        snprintf(name, sizeof name, "/long file name number %05u.txt", i);
        if (!Put(dir + name, bytes, why)) return false;
    }
    for (uint32_t i = 1; i <= shortNames; i++) {
        snprintf(name, sizeof name, "/S%07u.TXT", i);
        if (!Put(dir + name, bytes, why)) return false;
    }
    return true;
}

}  // namespace testtree
