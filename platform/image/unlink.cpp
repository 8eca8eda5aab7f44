#include "platform/image/image.h"

namespace image {

// Nothing deletes files on an image.
int16_t Unlink(const plat::DosPath&) { return -1; }

}  // namespace image
