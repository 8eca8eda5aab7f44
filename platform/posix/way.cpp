#include <fcntl.h>

#include <cstdlib>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

// Per drive letter: 0 not yet asked, else 1 + the way. A mapping holds for
// the run, so the host is asked once per drive.
static uint8_t known[26];

static bool RegularFile(const std::string& where) {
    struct stat st;
    return host::sys.fstatat(AT_FDCWD, where.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

// The Sleuth Kit calls mktime for every entry it reads, and with TZ unset
// glibc reads /etc/localtime again at each call (two thirds of a scan's
// time). The same zone, named, is read once.
static void NameTheTimeZone() {
    if (!getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
}

// A regular file named as it stands is the image; else PATH@N names volume
// N of the image PATH.
bool ImageOf(char drive, std::string* file, unsigned* volume) {
    const char* where = DriveMapping(drive);
    if (!where) return false;
    *file = where;
    *volume = 0;
    bool image = RegularFile(*file) || (SplitVolumeSuffix(where, file, volume) && RegularFile(*file));
    if (image) NameTheTimeZone();
    return image;
}

// A drive mapped to an image is the image way's; anything else (a
// directory, an unmapped or unreachable drive) is the tree's to answer.
Way WayOf(const DosPath& path) {
    if (path.base != Base::Drive || path.drive < 'A' || path.drive > 'Z') return Way::Tree;
    uint8_t& way = known[path.drive - 'A'];
    if (!way) {
        std::string file;
        unsigned volume;
        bool image = ImageOf(path.drive, &file, &volume);
        way = uint8_t(1 + uint8_t(image ? Way::Image : Way::Tree));
    }
    return Way(way - 1);
}

void ForgetWays() {
    for (uint8_t& way : known) way = 0;
}

bool DriveExists(char drive) { return DriveMapping(drive) != nullptr; }

const char* DriveMapping(char drive) {
    char var[] = "VIRAZAP_DRIVE_?";
    var[sizeof var - 2] = drive;
    const char* where = getenv(var);
    return where && *where ? where : nullptr;
}

}  // namespace plat

namespace tree {

void Forget() {
    plat::ForgetMemory();
    plat::ForgetDirectories();
    plat::ForgetWays();
}

}  // namespace tree
