// An arbitrary file met in a tree with /ARCHIVES and /REPAIR: recognised,
// entered as an archive or disk image when its bytes say so, its members
// scanned and repaired where they can be. The input is the one file of a
// scratch directory mapped as drive G:. Checked besides "no crash": the walk
// ends, the file never changes length, and no handle is left open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "check.h"
#include "driver/display.h"
#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/posix/host.h"
#include "walk/walk.h"

namespace {

// The scratch directory, made once and removed at exit (a plain array, so
// it outlives every destructor that runs at exit).
char scratch[4096];

void RemoveScratch() {
    std::string file = std::string(scratch) + "/INPUT.BIN";
    unlink(file.c_str());
    rmdir(scratch);
}

std::string Scratch() {
    if (!scratch[0]) {
        const char* tmp = getenv("TMPDIR");
        snprintf(scratch, sizeof scratch, "%s/fuzz_archive.XXXXXX", tmp && *tmp ? tmp : "/tmp");
        FUZZ_CHECK(mkdtemp(scratch));
        atexit(RemoveScratch);
    }
    return scratch;
}

void ResetScanState() {
    Repair = 1;
    Archives = 1;
    PrintScanning = 0;
    FilesScanned = VirusFound = VirusRemoved = 0;
    ScanFailed = RepairFailed = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    FUZZ_CHECK(nowhere >= 0);
    std::string file = Scratch() + "/INPUT.BIN";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(size == 0 || write(fd, data, size) == ssize_t(size));
    close(fd);
    setenv("VIRAZAP_DRIVE_G", Scratch().c_str(), 1);
    host::reset_for_test();
    host::reset_screen_for_test(nowhere);
    ResetScanState();
    dos::_dos_lookinside(1);
    FCount("G:\\*.*");
    for (int i = 0; i < 32; i++) FUZZ_CHECK(!plat::HandleFor(int16_t(plat::FIRST_HANDLE + i)));
    host::reset_for_test();
    struct stat st;
    FUZZ_CHECK(stat(file.c_str(), &st) == 0 && uint64_t(st.st_size) == size);
    return 0;
}
