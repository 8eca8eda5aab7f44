// The seam between the DOS file services and the ways files are reached.
// Each drive is reached one way for the whole run: through the host's own
// tree (platform/posix/, or platform/win32/ in a Windows build) or through a
// disk image (platform/image/). The DOS routines in platform/ pick the way
// from the path, the find record or the handle, and call that way's own
// function of the same name; every one keeps DOS's return rules.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/dos.h"
#include "platform/internal.h"

namespace plat {

enum class Way : uint8_t { Tree = 0, Image = 1 };

// The way the drive of a parsed path is reached: an image when the drive is
// mapped to a regular file, else the tree.
Way WayOf(const DosPath& path);

// A find record's reserved bytes: the first names the way, a way's own
// search state follows.
constexpr size_t WAY_STATE_OFFSET = 4;
constexpr size_t WAY_STATE_SIZE = sizeof(dos::ffblk::ff_reserved) - WAY_STATE_OFFSET;
inline Way WayOfSearch(const dos::ffblk* blk) { return Way(blk->ff_reserved[0]); }
inline uint8_t* SearchStateOf(dos::ffblk* blk) { return blk->ff_reserved + WAY_STATE_OFFSET; }

// A drive mapped to PATH@N asks for the N-th volume of the image PATH. True,
// with the pieces, when where ends in "@" and a number from 1 up.
bool SplitVolumeSuffix(const std::string& where, std::string* file, unsigned* volume);

// What each host gives the image way. The image file a drive is mapped to
// and the volume asked for (0: the first that holds a file system); false
// when the drive is not mapped to an image.
bool ImageOf(char drive, std::string* file, unsigned* volume);
// The image file a drive is mapped to, opened once, for reading, when the
// drive is first used: every later read and write reaches that very file,
// whatever becomes of its name.
struct HostImage {
    intptr_t in = -1;       // read through this
    intptr_t out = -1;      // written through this, opened through `bound`
    char bound[32] = "";    // a name that opens the file `in` holds (for The Sleuth Kit)
    uint64_t seen[4] = {};  // device, inode, size and modification time as it was read
};
enum class ImageTrouble : uint8_t { None, NotFound, NotReadable, NotRegular };
ImageTrouble OpenImage(const char* file, HostImage* h);
// Up to count bytes of the image at offset, or -1.
long ReadImage(const HostImage& h, void* buf, size_t count, uint64_t offset);
// Before the first write: the image opened for writing through its bound
// name and locked whole for the rest of the run (waiting as a write open of
// the tree waits), then checked against what was read. Ready; Reread when
// the lock was held by another writer meanwhile and the file, still the
// same one, was written: everything read before must be read again; else
// the image cannot be written: ReadOnly (the user may not, or the host
// cannot), Busy (another writer kept the lock), Replaced (the file at the
// name or its bytes are no longer what was read).
enum class ImageWriting : uint8_t { Ready, Reread, ReadOnly, Busy, Replaced };
ImageWriting OpenImageForWriting(const char* file, HostImage* h);
// Bytes written at offset (all of them, or -1).
long WriteImage(const HostImage& h, const void* buf, size_t count, uint64_t offset);
int16_t SyncImage(const HostImage& h);
void CloseImage(HostImage* h);

}  // namespace plat

// What each way provides, declared once for every way.
namespace tree {
#include "platform/way_functions.inc"
}
namespace image {
#include "platform/way_functions.inc"
}

namespace plat {

// The handle operations of the way that opened the handle.
inline long ReadAt(const Handle& h, void* buf, size_t count, uint64_t offset) {
    return h.way == Way::Image ? image::ReadAt(h, buf, count, offset)
                               : tree::ReadAt(h, buf, count, offset);
}
inline long WriteAt(const Handle& h, const void* buf, size_t count, uint64_t offset) {
    return h.way == Way::Image ? image::WriteAt(h, buf, count, offset)
                               : tree::WriteAt(h, buf, count, offset);
}
inline int64_t Length(const Handle& h) {
    return h.way == Way::Image ? image::Length(h) : tree::Length(h);
}
inline int16_t Commit(const Handle& h) {
    return h.way == Way::Image ? image::Commit(h) : tree::Commit(h);
}
inline int16_t CloseHandle(const Handle& h) {
    return h.way == Way::Image ? image::Close(h) : tree::Close(h);
}

}  // namespace plat
