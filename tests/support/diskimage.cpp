/*
 * Builds FAT volumes and partitioned raw disks, then reads them back, by running external tools
 * and parsing what they print. Tool records a test failure on a non-zero exit but still returns
 * the output, so the parsers must cope with short or empty text. A test makes an image with
 * MakeFat, perhaps inside a disk from MakeMbrDisk, fills it with CopyTree and inspects it with
 * Mdir, Mattrib or FileSectors. Nothing is kept between calls: the image file holds all the state.
 */
#include "support/diskimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <sstream>
#include <sys/stat.h>

#include "support/fsutil.h"

namespace testimg {

int ToolStatus(const std::vector<std::string>& argv, std::string* out) {
    // TZ is pinned so that the times the tools store and print do not depend on the host's zone.
    testfs::RunResult r = testfs::Run(argv, "", {"MTOOLS_SKIP_CHECK=1", "MTOOLS_NO_VFAT=0", "TZ=UTC"});
    if (out) *out = r.out;
    return r.status;
}

std::string Tool(const std::vector<std::string>& argv) {
    std::string out;
    int status = ToolStatus(argv, &out);
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(status, 0) << line;
    return out;
}

void MakeFat(const std::string& image, int bits, unsigned kib, unsigned offset) {
    std::vector<std::string> argv = {"mkfs.fat", "-F", std::to_string(bits), "-s", "1"};
    if (offset) {
        // Without -C the image must already exist. MakeFat's offset is in sectors while Mtools
        // takes bytes: a volume made at 2048 is addressed there as 1048576.
        argv.insert(argv.end(), {"--offset", std::to_string(offset), image, std::to_string(kib)});
    } else {
        argv.insert(argv.end(), {"-C", image, std::to_string(kib)});
    }
    Tool(argv);
}

void MakeMbrDisk(const std::string& image, unsigned mib,
                 const std::vector<std::pair<uint32_t, uint32_t>>& partitions) {
    // The cast comes before the shift, so 4096 MiB does not overflow 32 bits. The whole disk is
    // built in memory.
    std::vector<uint8_t> disk(size_t(mib) << 20, 0);
    for (size_t i = 0; i < partitions.size() && i < 4; i++) {
        // The table starts at byte 446 with 16 bytes an entry, so the second entry is at 462.
        // Partitions after the fourth are ignored.
        uint8_t* e = disk.data() + 446 + 16 * i;
        e[1] = e[2] = e[3] = e[5] = e[6] = e[7] = 0xFF;  // CHS unused
        e[4] = 0x06;                                    // FAT16
        // Both numbers are stored low byte first: a first sector of 2048 (0x800) becomes 00 08 00
        // 00.
        for (int k = 0; k < 4; k++) {
            e[8 + k] = uint8_t(partitions[i].first >> (8 * k));
            e[12 + k] = uint8_t(partitions[i].second >> (8 * k));
        }
    }
    disk[510] = 0x55;
    disk[511] = 0xAA;
    testfs::WriteFile(image, disk);
}

std::string Mtools(const std::string& image, uint64_t offset) {
    return offset ? image + "@@" + std::to_string(offset) : image;
}

static std::vector<std::string> SortedNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void CopyTree(const std::string& volume, const std::string& tree, const std::string& under) {
    for (const std::string& name : SortedNames(tree + under)) {
        std::string host = tree + under + "/" + name;
        std::string inside = "::" + under + "/" + name;
        struct stat st;
        // A failed assertion returns from this level of the recursion only; the caller goes on
        // with its next name.
        ASSERT_EQ(stat(host.c_str(), &st), 0);
        if (S_ISDIR(st.st_mode)) {
            // The directory has to exist in the volume before anything can be copied into it.
            Tool({"mmd", "-i", volume, inside});
            CopyTree(volume, tree, under + "/" + name);
        } else {
            Tool({"mcopy", "-i", volume, host, inside});
        }
    }
}

std::vector<MdirEntry> Mdir(const std::string& volume, const std::string& dir) {
    std::istringstream in(Tool({"mdir", "-a", "-i", volume, "::" + dir}));
    std::vector<MdirEntry> entries;
    std::string line;
    // Entry lines: 8 characters of name, a blank, 3 of extension, then the
    // size or <DIR>, the date and time, and the long name if there is one.
    while (std::getline(in, line)) {
        if (line.size() < 40 || line[8] != ' ' || line[0] == ' ' || line.compare(0, 9, "Directory") == 0)
            continue;
        auto trim = [](std::string s) {
            while (!s.empty() && s.back() == ' ') s.pop_back();
            return s;
        };
        std::string base = trim(line.substr(0, 8)), ext = trim(line.substr(9, 3));
        if (base == "." || base == "..") continue;
        MdirEntry e;
        e.dos = ext.empty() ? base : base + "." + ext;
        size_t time = line.find(':', 23);
        // The name starts five characters past the colon, after two minute digits and two blanks:
        // in "12:30  readme.txt" the colon is at 2 and the name at 7.
        if (time != std::string::npos && time + 5 < line.size()) e.longname = line.substr(time + 5);
        entries.push_back(e);
    }
    return entries;
}

std::string Mattrib(const std::string& volume, const std::string& path) {
    std::string out = Tool({"mattrib", "-i", volume, "::" + path});
    std::string letters;
    for (char c : out.substr(0, out.find(':')))
        if (c != ' ') letters += c;
    return letters;
}

std::string FlsAddress(const std::string& image, const std::string& path) {
    std::istringstream in(Tool({"fls", "-r", "-p", image}));
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        // A star before the tab marks a deleted entry, which must not be taken for the live file
        // of the same path.
        if (tab == std::string::npos || line.find('*') < tab || line.substr(tab + 1) != path) continue;
        // In "r/r 37-128-1:" and a tab, the last colon is at 12 and the blank before it at 3,
        // which leaves "37-128-1".
        size_t colon = line.rfind(':', tab);
        size_t start = line.rfind(' ', colon);
        return line.substr(start + 1, colon - start - 1);
    }
    return "";
}

std::vector<uint64_t> FileSectors(const std::string& image, const std::string& path) {
    std::string address = FlsAddress(image, path);
    EXPECT_NE(address, "") << path;
    std::istringstream in(Tool({"istat", image, address}));
    std::vector<uint64_t> sectors;
    std::string word;
    bool listing = false;
    while (in >> word) {
        // Numbers printed earlier, such as sizes, are passed over until this word. Zeros in the
        // list are dropped, so the result can be shorter than what istat printed.
        if (word == "Sectors:") listing = true;
        else if (listing && std::all_of(word.begin(), word.end(), ::isdigit) && word != "0")
            sectors.push_back(std::stoull(word));
    }
    return sectors;
}

}  // namespace testimg
