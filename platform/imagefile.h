// What each host gives the image way: which drives are mapped to an image
// file, and the image file itself: read from, and written where a repair or
// a quarantine rename changes a few bytes of a FAT volume.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// A drive mapped to PATH@N asks for the N-th volume of the image PATH. True,
// with the pieces, when where ends in "@" and a number from 1 up.
bool SplitVolumeSuffix(const std::string& where, std::string* file, unsigned* volume);

// Whether the drive is mapped to an image file (asked of the host once per
// drive for the run).
bool MappedToImage(char drive);
// The image file a drive is mapped to and the volume asked for (0: the
// first that holds a file system); false when the drive is not mapped to
// an image.
bool ImageOf(char drive, std::string* file, unsigned* volume);
// The image file a drive is mapped to, opened once, for reading, when the
// drive is first used: every later read and write reaches that very file,
// whatever becomes of its name.
struct HostImage {
    intptr_t in = -1;       // read through this
    intptr_t out = -1;      // written through this, opened through `bound`
    char bound[32] = "";    // a name that opens the file `in` holds (for The Sleuth Kit)
    std::string name;       // the name it was opened by, which must go on naming it
    uint64_t seen[4] = {};  // device, inode, size and modification time as it was read
    bool changed = false;   // written by another since: no more writes
};
enum class ImageTrouble : uint8_t { None, NotFound, NotReadable, NotRegular };
ImageTrouble OpenImage(const char* file, HostImage* h);
// Up to count bytes of the image at offset, or -1.
long ReadImage(const HostImage& h, void* buf, size_t count, uint64_t offset);
// Before the first write: the image opened for writing through its bound
// name and locked whole for the rest of the run (waiting as a write open of
// the tree waits), then checked against what was read. Ready; Reread when
// another writer held the lock meanwhile and the file is still the same
// one: all that writer may have written must be read again; else the image
// cannot be written: ReadOnly (the user may not, or the host cannot), Busy
// (another writer kept the lock), Replaced (the file at the name, or its
// bytes, are no longer what was read).
// Asked again once the file is open for writing (another volume of it),
// the check alone is made again.
enum class ImageWriting : uint8_t { Ready, Reread, ReadOnly, Busy, Replaced };
ImageWriting OpenImageForWriting(const char* file, HostImage* h);
// Bytes written at offset (all of them, or -1). Nothing once the file's
// size or time is no longer what the last write left, or its name no longer
// names it (h->changed): another process has written or moved it since.
long WriteImage(HostImage* h, const void* buf, size_t count, uint64_t offset);
int16_t SyncImage(const HostImage& h);
void CloseImage(HostImage* h);
// Says once, on standard error, why a mapped drive cannot be used: one
// line naming the drive and the file.
void SayDriveNotThere(char drive, const std::string& file, const std::string& why);
// A host path made absolute against the working directory, "." and ".."
// taken out as written.
std::string AbsoluteHostPath(const std::string& path);
// Forgets which drives are mapped to images.
void ForgetImageMappings();

}  // namespace plat
