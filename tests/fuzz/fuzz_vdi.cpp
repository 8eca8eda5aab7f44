// An arbitrary VirtualBox disk mapped as drive F:, walked and repaired
// through the image way: the input with VDI's signature put at its place,
// so that every input reaches the VDI reader (its header checks, block map
// and reads). Checked as for fuzz_image (imagedrive.h).
#include <algorithm>
#include <vector>

#include "imagedrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    static const uint8_t SIGNATURE[] = {0x7F, 0x10, 0xDA, 0xBE};
    if (bytes.size() < 0x44) bytes.resize(0x44);
    std::copy(SIGNATURE, SIGNATURE + 4, bytes.begin() + 0x40);
    WalkImageDrive(bytes.data(), bytes.size());
    return 0;
}
