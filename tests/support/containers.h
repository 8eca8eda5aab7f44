// Containers built by the tests with Debian's own tools, from a host tree of
// members: zip, 7z (p7zip-full), gcab, lha (jlha-utils), arj, mscompress, tar with gzip and
// xz, gzip, genisoimage, mkfs.fat with mtools, and qemu-img. Members go in
// in the sorted order of their paths, as a walk of the host tree meets them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testbox {

enum class Kind {
    Zip,
    ZipEncrypted,    // zip -e: members that cannot be read without the password
    SelfExtracting,  // a ZIP appended to a program, its offsets mended by zip -A
    SevenZip,        // solid
    SevenZipEncryptedHeaders,
    Cab,
    Lzh,
    Arj,             // arj a: read through the arj program
    Szdd,            // one file, by the DOS COMPRESS format's mscompress (FILE -> FILE_)
    TarGz,
    TarXz,
    Gzip,            // one file, its member named after the container
    Iso,
    Fat12,           // a 1.44 MB floppy
    Fat32,
    Vmdk,            // a FAT16 disk in a VMDK
    // CD dumps of genisoimage's disc, their sectors written raw (support/cddump.h)
    CloneCd,         // raw mode 1 sectors (.img)
    Alcohol,         // raw mode 2 form 1 sectors, 96 bytes of subchannel after each (.mdf)
    BinCue,          // a cue sheet, its raw mode 1 BIN beside it under the sheet's stem and .BIN
    BinCueMode2,     // the same of mode 2 form 1 sectors
    CdrdaoToc,       // a cdrdao table of contents, its BIN beside it as for BinCue
    Nero,            // raw mode 1 sectors and a Nero footer (.nrg)
    // Emulator disks of a FAT16 disk, by qemu-img convert
    Qcow2,           // version 3
    Qcow2v2,         // compat=0.10
    Vdi,             // dynamic
    VdiFixed,
    Vhdx,
};
// The BIN a BinCue or CdrdaoToc sheet names: its stem and .BIN.
std::string BinBeside(const std::string& sheet);

// The tools a kind needs, for REQUIRE_TOOL.
std::vector<std::string> ToolsFor(Kind kind);
// Builds out from the files below tree (every regular file, sorted by path;
// for Gzip the one file). For SelfExtracting, stub is the program the ZIP
// is appended to. Fails the test when a tool fails.
void Build(Kind kind, const std::string& out, const std::string& tree, const std::string& stub = "");
// A tar header as v7 tar wrote it, with no ustar magic: name, mode, owner,
// size, time and a checksum (the unsigned sum of its bytes, or the signed
// one as some old writers summed; plus delta, to make it wrong).
struct TarHeader {
    std::string name;
    uint64_t size = 0;
    bool signed_sum = false;
    int delta = 0;
};
std::vector<uint8_t> V7Header(const TarHeader& h);
// A v7 tar of one file: its header, its data padded to a block, and the two
// zero blocks that end an archive.
std::vector<uint8_t> V7Tar(const TarHeader& h, const std::vector<uint8_t>& data);

// The relative paths of the files below tree, sorted ("SUB/CALC.EXE").
std::vector<std::string> FilesBelow(const std::string& tree);

}  // namespace testbox
