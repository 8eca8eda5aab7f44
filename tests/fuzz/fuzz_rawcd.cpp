// An arbitrary CD dump of raw 2352-byte sectors mapped as drive F:, walked
// and repaired through the image way: the input with the sync pattern put
// at its start, so that every input reaches the sector reader. Checked as
// for fuzz_image: the walk ends, the file keeps its length, no handle is
// left open.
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
    static int fd = memfd_create("virazap-rawcd", MFD_CLOEXEC);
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
    static const uint8_t SYNC[] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    if (bytes.size() < 16) bytes.resize(16);
    std::copy(SYNC, SYNC + 12, bytes.begin());
    if (bytes[15] != 2) bytes[15] = 1;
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
