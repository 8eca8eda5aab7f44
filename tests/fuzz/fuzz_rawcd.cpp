// An arbitrary CD dump of raw 2352-byte sectors mapped as drive F:, walked
// and repaired through the image way: the input with the sync pattern put
// at its start, so that every input reaches the sector reader. Checked as
// for fuzz_image (imagedrive.h).
#include <algorithm>
#include <vector>

#include "imagedrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    static const uint8_t SYNC[] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    if (bytes.size() < 16) bytes.resize(16);
    std::copy(SYNC, SYNC + 12, bytes.begin());
    if (bytes[15] != 2) bytes[15] = 1;
    WalkImageDrive(bytes.data(), bytes.size());
    return 0;
}
