// Disk images built by the tests with the usual tools: mkfs.fat and mtools
// for FAT, mkntfs and ntfscp for NTFS, qemu-img for VMDK and VHD, and The
// Sleuth Kit's fls and istat to look inside them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testimg {

// Runs a tool; its standard output, or fails the test when it exits non-zero.
std::string Tool(const std::vector<std::string>& argv);
// The same, giving the exit status too.
int ToolStatus(const std::vector<std::string>& argv, std::string* out = nullptr);

// An image of kib KiB with an empty FAT of 12, 16 or 32 bits, clusters of
// one 512-byte sector, so that a small file spans several clusters. With
// an offset (in sectors) the file system goes inside an existing disk.
void MakeFat(const std::string& image, int bits, unsigned kib, unsigned offset = 0);
// A raw disk of the given size with an MBR of primary partitions, each
// given as first sector and sector count.
void MakeMbrDisk(const std::string& image, unsigned mib,
                 const std::vector<std::pair<uint32_t, uint32_t>>& partitions);
// mtools' name for a volume: the image, or the image at a byte offset.
std::string Mtools(const std::string& image, uint64_t offset = 0);
// Copies a host tree into the volume's root, one entry at a time in sorted
// order, so the directory order is that of the host tree's sorted names.
void CopyTree(const std::string& volume, const std::string& tree, const std::string& under = "");

// The names mdir shows in a directory of the volume ("." and ".." left
// out), in order: short name, and long name or "".
struct MdirEntry {
    std::string dos, longname;
};
std::vector<MdirEntry> Mdir(const std::string& volume, const std::string& dir);
// The attributes mattrib shows for a file ("A", "R", "S", "H" letters).
std::string Mattrib(const std::string& volume, const std::string& path);
// The image sectors that hold a file's data, from fls and istat.
std::vector<uint64_t> FileSectors(const std::string& image, const std::string& path);
// The metadata address of a file, from fls -r -p ("" when fls lists none).
std::string FlsAddress(const std::string& image, const std::string& path);

}  // namespace testimg
