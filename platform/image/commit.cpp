#include "platform/image/image.h"

namespace image {

// The whole image file is flushed: its bytes are the volume's.
int16_t Commit(const plat::Handle& h) {
    plat::ImageFile* f = plat::ImageFileAt(h.fd);
    if (!f) return -1;
    if (!h.writable) return 0;
    return plat::ReadyToWrite(f->vol) ? plat::SyncImage(f->vol->image->host) : -1;
}

}  // namespace image
