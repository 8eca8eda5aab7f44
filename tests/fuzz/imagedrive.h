// What the image fuzz targets share: an input, as it is or with a format's
// signature put in, written to a memory file mapped as drive F: (The Sleuth
// Kit opens images by path, so the file is named through /proc/self/fd),
// then walked and repaired through the image way. Checked besides "no
// crash": the walk ends, the image never changes length, and no handle is
// left open.
#pragma once
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "driver/display.h"
#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/posix/host.h"
#include "walk/walk.h"

inline void WalkImageDrive(const uint8_t* data, size_t size) {
    static int fd = memfd_create("virazap-image", MFD_CLOEXEC);
    static int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0 && nowhere >= 0);
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(size == 0 || pwrite(fd, data, size, 0) == ssize_t(size));
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    setenv("VIRAZAP_DRIVE_F", path.c_str(), 1);
    host::reset_for_test();  // the drive and its volume are opened anew
    host::reset_screen_for_test(nowhere);
    Repair = 1;
    PrintScanning = 0;
    FilesScanned = VirusFound = VirusRemoved = 0;
    ScanFailed = RepairFailed = 0;
    FCount("F:\\*.*");
    for (int i = 0; i < 32; i++) FUZZ_CHECK(!plat::HandleFor(int16_t(plat::FIRST_HANDLE + i)));
    host::reset_for_test();
    struct stat st;
    FUZZ_CHECK(fstat(fd, &st) == 0 && uint64_t(st.st_size) == size);
}
