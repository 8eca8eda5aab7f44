/*
 * Builds sample containers of a directory tree, from zip archives to emulated disks and CD dumps,
 * by running command-line tools, and writes old-style tar files by hand. Build lists the tree's
 * files in sorted order and runs the tool inside the tree, so that members get relative names;
 * kinds that take several steps go through a temporary file beside the output, deleted afterwards.
 * Since the tools run in the tree while the test's own file calls do not, out should be an
 * absolute path, and one outside the tree. A tool that fails marks the test failed without
 * stopping it.
 */
#include "support/containers.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "support/cddump.h"
#include "support/diskimage.h"
#include "support/fsutil.h"

namespace testbox {

// Goes depth-first and adds paths relative to root; rel is empty for root itself. lstat does not
// follow symbolic links, so links are left out and cannot lead into a loop. A directory that
// cannot be opened adds nothing, and empty directories leave no trace.
static void Walk(const std::string& root, const std::string& rel, std::vector<std::string>* out) {
    DIR* d = opendir((root + "/" + rel).c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (lstat((root + "/" + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            Walk(root, path, out);
        else if (S_ISREG(st.st_mode))
            out->push_back(path);
    }
    closedir(d);
}

std::vector<std::string> FilesBelow(const std::string& tree) {
    std::vector<std::string> files;
    Walk(tree, "", &files);
    // readdir gives names in no fixed order; sorting keeps the order of members the same from host
    // to host.
    std::sort(files.begin(), files.end());
    return files;
}

// Text is copied without a terminator, the zeroed block supplying the NUL; a name of 100
// characters fills its field and has none. Numbers are octal text: a size of 1000 is stored as
// 00000001750.
std::vector<uint8_t> V7Header(const TarHeader& h) {
    std::vector<uint8_t> b(512, 0);
    auto put = [&b](size_t at, const std::string& text) { std::copy(text.begin(), text.end(), b.begin() + long(at)); };
    char octal[16];
    put(0, h.name.substr(0, 100));
    put(100, "0000644");
    put(108, "0001750");
    put(116, "0001750");
    snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(h.size));
    put(124, octal);
    put(136, "14371573720");
    // The checksum is taken with its own field read as eight spaces, so they must be in place
    // before the loop.
    put(148, "        ");
    b[156] = '0';
    int64_t sum = 0;
    // The two ways of summing differ only for bytes from 0x80 up: 0xE9 counts as 233 or as -23. A
    // nonzero delta puts the stored sum off by that much.
    for (uint8_t c : b) sum += h.signed_sum ? int64_t(int8_t(c)) : int64_t(c);
    snprintf(octal, sizeof octal, "%06llo", static_cast<unsigned long long>(sum + h.delta));
    put(148, octal);
    b[154] = 0;  // "NNNNNN\0 ", as v7 tar ended it
    return b;
}

// The size in h is ignored and replaced by that of data.
std::vector<uint8_t> V7Tar(const TarHeader& h, const std::vector<uint8_t>& data) {
    TarHeader sized = h;
    sized.size = data.size();
    std::vector<uint8_t> tar = V7Header(sized);
    tar.insert(tar.end(), data.begin(), data.end());
    // Pads the data to a whole block, then adds the two zero blocks that end a tar: 700 bytes get
    // 324 + 1024 zeros. The outer % 512 keeps data that already fits from gaining an empty block.
    tar.resize(tar.size() + (512 - data.size() % 512) % 512 + 1024, 0);
    return tar;
}

// Must be kept in step with Build. The emulated disks need the FAT tools as well as qemu-img,
// because a FAT volume is made first and then converted; tar starts gzip or xz itself, so these
// are listed too.
std::vector<std::string> ToolsFor(Kind kind) {
    switch (kind) {
        case Kind::Zip:
        case Kind::ZipEncrypted:
        case Kind::SelfExtracting: return {"zip"};
        case Kind::SevenZip:
        case Kind::SevenZipEncryptedHeaders: return {"7z"};
        case Kind::Cab: return {"gcab"};
        case Kind::Lzh: return {"lha"};
        case Kind::Arj: return {"arj"};
        case Kind::Szdd: return {"mscompress"};
        case Kind::TarGz: return {"tar", "gzip"};
        case Kind::TarXz: return {"tar", "xz"};
        case Kind::Gzip: return {"gzip"};
        case Kind::Iso: return {"genisoimage"};
        case Kind::Fat12:
        case Kind::Fat32: return {"mkfs.fat", "mcopy"};
        case Kind::Vmdk:
        case Kind::Qcow2:
        case Kind::Qcow2v2:
        case Kind::Vdi:
        case Kind::VdiFixed:
        case Kind::Vhdx: return {"mkfs.fat", "mcopy", "qemu-img"};
        case Kind::CloneCd:
        case Kind::Alcohol:
        case Kind::BinCue:
        case Kind::BinCueMode2:
        case Kind::CdrdaoToc:
        case Kind::Nero: return {"genisoimage"};
    }
    return {};
}

// Runs a tool in cwd; its standard output.
static std::string In(const std::string& cwd, const std::vector<std::string>& argv) {
    // TZ=UTC keeps the local times some archives store from varying with the host's zone.
    testfs::RunResult r = testfs::Run(argv, cwd, {"TZ=UTC", "MTOOLS_SKIP_CHECK=1"});
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    EXPECT_EQ(r.status, 0) << line;
    return r.out;
}

static std::vector<std::string> With(std::vector<std::string> argv, const std::vector<std::string>& files) {
    argv.insert(argv.end(), files.begin(), files.end());
    return argv;
}

// A FAT volume holding the tree, in a file of its own.
static void Fat(const std::string& out, const std::string& tree, int bits, unsigned kib) {
    testimg::MakeFat(out, bits, kib);
    testimg::CopyTree(out, tree);
}

// DISC.CUE gives DISC.BIN; a name with no dot just has .BIN added.
std::string BinBeside(const std::string& sheet) {
    size_t dot = sheet.rfind('.');
    return (dot == std::string::npos ? sheet : sheet.substr(0, dot)) + ".BIN";
}

// With no slash, npos + 1 wraps to 0 and the whole string is kept.
static std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// genisoimage's disc of the tree, its sectors written raw.
static std::vector<uint8_t> RawDisc(const std::string& out, const std::string& tree, testcd::Mode mode,
                                    bool subchannel = false) {
    std::string iso = out + ".iso";
    In(tree, {"genisoimage", "-quiet", "-o", iso, "."});
    std::vector<uint8_t> raw = testcd::RawSectors(testfs::ReadFile(iso), mode, subchannel);
    unlink(iso.c_str());
    return raw;
}

// A FAT16 disk of the tree, converted by qemu-img with its options.
static void Emulated(const std::string& out, const std::string& tree, const std::vector<std::string>& format) {
    std::string raw = out + ".raw";
    Fat(raw, tree, 16, 16384);
    // Naming the input format keeps qemu-img from guessing it from the contents.
    std::vector<std::string> argv = {"qemu-img", "convert", "-q", "-f", "raw"};
    argv.insert(argv.end(), format.begin(), format.end());
    argv.push_back(raw);
    argv.push_back(out);
    In(tree, argv);
    unlink(raw.c_str());
}

// stub is read only for SelfExtracting. out should not exist yet, since tools such as zip and 7z
// add to an archive they find. For BinCue, BinCueMode2 and CdrdaoToc out is the sheet, and the
// dump goes beside it under the name BinBeside gives.
void Build(Kind kind, const std::string& out, const std::string& tree, const std::string& stub) {
    std::vector<std::string> files = FilesBelow(tree);
    switch (kind) {
        case Kind::Zip: In(tree, With({"zip", "-q", "-X", out}, files)); break;
        // -P encrypts the members' data but leaves their names readable; -mhe=on, used for 7z
        // below, hides the names as well.
        case Kind::ZipEncrypted: In(tree, With({"zip", "-q", "-X", "-P", "secret", out}, files)); break;
        case Kind::SelfExtracting: {
            std::string zip = out + ".zip";
            In(tree, With({"zip", "-q", "-X", zip}, files));
            std::vector<uint8_t> bytes = testfs::ReadFile(stub), tail = testfs::ReadFile(zip);
            bytes.insert(bytes.end(), tail.begin(), tail.end());
            testfs::WriteFile(out, bytes);
            unlink(zip.c_str());
            // The zip's offsets still count from its own start: behind a stub of 1000 bytes, the
            // member recorded at 0 lies at 1000. -A rewrites them to suit the joined file.
            In(tree, {"zip", "-q", "-A", out});
            break;
        }
        case Kind::SevenZip: In(tree, With({"7z", "a", "-bd", "-y", "-ms=on", out}, files)); break;
        case Kind::SevenZipEncryptedHeaders:
            In(tree, With({"7z", "a", "-bd", "-y", "-psecret", "-mhe=on", out}, files));
            break;
        case Kind::Cab: In(tree, With({"gcab", "-c", out}, files)); break;
        case Kind::Lzh: In(tree, With({"lha", "-aq", out}, files)); break;
        case Kind::Arj: In(tree, With({"arj", "a", "-y", "-i", out}, files)); break;
        case Kind::Szdd: {
            // mscompress writes FILE_ beside FILE: it works on a copy.
            EXPECT_EQ(files.size(), 1u) << "COMPRESS holds one file";
            // The copy lies beside out, so the tree stays as it was and the rename stays within
            // one directory.
            std::string copy = out + ".in";
            testfs::WriteFile(copy, testfs::ReadFile(tree + "/" + files.at(0)));
            In(tree, {"mscompress", copy});
            EXPECT_EQ(rename((copy + "_").c_str(), out.c_str()), 0) << out;
            unlink(copy.c_str());
            break;
        }
        case Kind::TarGz: In(tree, With({"tar", "--format=ustar", "-czf", out}, files)); break;
        case Kind::TarXz: In(tree, With({"tar", "--format=ustar", "-cJf", out}, files)); break;
        case Kind::Gzip: {
            EXPECT_EQ(files.size(), 1u) << "gzip holds one file";
            // -n leaves the file's name and time out of the header; -c sends the result to
            // standard output, which In returns.
            std::string bytes = In(tree, {"gzip", "-n", "-c", files.at(0)});
            testfs::WriteFile(out, std::vector<uint8_t>(bytes.begin(), bytes.end()));
            break;
        }
        case Kind::Iso: In(tree, {"genisoimage", "-quiet", "-o", out, "."}); break;
        case Kind::Fat12: Fat(out, tree, 12, 1440); break;
        // A volume counts as FAT32 only from 65525 clusters up, about 32 MiB even at 512 bytes
        // each, hence the larger size.
        case Kind::Fat32: Fat(out, tree, 32, 40000); break;
        case Kind::Vmdk: {
            std::string raw = out + ".raw";
            Fat(raw, tree, 16, 16384);
            In(tree, {"qemu-img", "convert", "-q", "-f", "raw", "-O", "vmdk", raw, out});
            unlink(raw.c_str());
            break;
        }
        case Kind::CloneCd: testfs::WriteFile(out, RawDisc(out, tree, testcd::Mode::Mode1)); break;
        // The subchannel makes each sector 2352 + 96 = 2448 bytes long.
        case Kind::Alcohol: testfs::WriteFile(out, RawDisc(out, tree, testcd::Mode::Mode2Form1, true)); break;
        case Kind::BinCue:
            testfs::WriteFile(BinBeside(out), RawDisc(out, tree, testcd::Mode::Mode1));
            // The sheet names the dump without its directory, as the two lie side by side.
            testfs::WriteText(out, testcd::CueSheet({Base(BinBeside(out))}, testcd::Mode::Mode1));
            break;
        case Kind::BinCueMode2:
            testfs::WriteFile(BinBeside(out), RawDisc(out, tree, testcd::Mode::Mode2Form1));
            testfs::WriteText(out, testcd::CueSheet({Base(BinBeside(out))}, testcd::Mode::Mode2Form1));
            break;
        case Kind::CdrdaoToc:
            testfs::WriteFile(BinBeside(out), RawDisc(out, tree, testcd::Mode::Mode1));
            testfs::WriteText(out, testcd::TocFile(Base(BinBeside(out))));
            break;
        case Kind::Nero: testfs::WriteFile(out, testcd::NeroImage(RawDisc(out, tree, testcd::Mode::Mode1))); break;
        case Kind::Qcow2: Emulated(out, tree, {"-O", "qcow2"}); break;
        // compat=0.10 asks for version 2 of the qcow2 format.
        case Kind::Qcow2v2: Emulated(out, tree, {"-O", "qcow2", "-o", "compat=0.10"}); break;
        case Kind::Vdi: Emulated(out, tree, {"-O", "vdi"}); break;
        // static=on allocates the whole disk at once instead of letting the file grow.
        case Kind::VdiFixed: Emulated(out, tree, {"-O", "vdi", "-o", "static=on"}); break;
        case Kind::Vhdx: Emulated(out, tree, {"-O", "vhdx"}); break;
    }
}

}  // namespace testbox
