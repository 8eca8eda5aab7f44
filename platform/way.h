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
// The image file opened for reading and writing, or -1 when the user may
// not write it (a read-only file is refused, also for root, as DOS would).
intptr_t OpenImageForWriting(const char* file);
// Bytes written at offset (all of them, or -1).
long WriteImage(intptr_t out, const void* buf, size_t count, uint64_t offset);
int16_t SyncImage(intptr_t out);
void CloseImage(intptr_t out);
// Whether the host gives the drive letter a meaning of its own.
bool DriveExists(char drive);
// A host path made absolute against the working directory, "." and ".."
// taken out as written.
std::string AbsoluteHostPath(const std::string& path);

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
