#include <algorithm>

#include "platform/image/image.h"

namespace image {

// In place, in the file's own clusters. Nothing is written past the end of
// the file: that would need clusters the file does not have.
long WriteAt(const plat::Handle& h, const void* buf, size_t count, uint64_t offset) {
    plat::ImageFile* f = plat::ImageFileAt(h.fd);
    if (!f || !h.writable || offset > f->size || count > f->size - offset) return -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(buf);
    uint64_t end = offset + count;
    for (const plat::ImageFile::Piece& p : f->pieces) {
        uint64_t from = std::max(offset, p.start), to = std::min(end, p.start + p.length);
        if (from >= to) continue;
        if (!plat::WriteVolume(f->vol, p.at + (from - p.start), bytes + (from - offset), size_t(to - from))) {
            if (f->vol->image->host.changed) dos::_doserrno = dos::DOSERR_CHANGED;
            return -1;
        }
    }
    return long(count);
}

}  // namespace image
