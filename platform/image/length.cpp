#include "platform/image/image.h"

namespace image {

// Fixed: nothing on an image makes a file longer.
int64_t Length(const plat::Handle& h) {
    plat::ImageFile* f = plat::ImageFileAt(h.fd);
    return f ? int64_t(f->size) : -1;
}

}  // namespace image
