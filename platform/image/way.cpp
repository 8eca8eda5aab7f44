#include "platform/image/image.h"

namespace image {

// A drive mapped to a regular file: the image, or PATH@N for one of its volumes.
bool Claims(const plat::DosPath& path) {
    return path.base == plat::Base::Drive && plat::ParsersHere() && plat::MappedToImage(path.drive);
}

#include "platform/waytable.inc"

}  // namespace image
