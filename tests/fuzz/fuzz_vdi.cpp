// An arbitrary VirtualBox disk mapped as drive F:, walked and repaired
// through the image way: the input with VDI's signature put at its place,
// so that every input reaches the VDI reader (its header checks, block map
// and reads). Checked as for fuzz_image: the walk ends, the file keeps its
// length, no handle is left open.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "driver/display.h"
#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/posix/host.h"
#include "walk/walk.h"

namespace {

int ImageFile() {
    static int fd = memfd_create("virazap-vdi", MFD_CLOEXEC);
    return fd;
}

void ResetScanState() {
    Repair = 1;
    PrintScanning = 0;
    FilesScanned = VirusFound = VirusRemoved = 0;
    ScanFailed = RepairFailed = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int fd = ImageFile();
    FUZZ_CHECK(fd >= 0 && nowhere >= 0);
    std::vector<uint8_t> bytes(data, data + size);
    static const uint8_t SIGNATURE[] = {0x7F, 0x10, 0xDA, 0xBE};
    if (bytes.size() < 0x44) bytes.resize(0x44);
    std::copy(SIGNATURE, SIGNATURE + 4, bytes.begin() + 0x40);
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()));
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    setenv("VIRAZAP_DRIVE_F", path.c_str(), 1);
    host::reset_for_test();  // the drive and its volume are opened anew
    host::reset_screen_for_test(nowhere);
    ResetScanState();
    FCount("F:\\*.*");
    for (int i = 0; i < 32; i++) FUZZ_CHECK(!plat::HandleFor(int16_t(plat::FIRST_HANDLE + i)));
    host::reset_for_test();
    struct stat st;
    FUZZ_CHECK(fstat(fd, &st) == 0 && uint64_t(st.st_size) == bytes.size());
    return 0;
}
