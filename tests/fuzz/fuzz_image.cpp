// An arbitrary disk image mapped as drive F:, walked and repaired through
// the image way, the host-call table the real one (imagedrive.h).
#include "imagedrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WalkImageDrive(data, size);
    return 0;
}
