#include <fcntl.h>

#include <cstdlib>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

// Per drive letter: 0 not yet asked, else 1 + the way. A mapping holds for
// the run, so the host is asked once per drive.
static uint8_t known[26];

// A drive mapped to a regular file is an image; anything else (a directory,
// an unmapped or unreachable drive) is the tree's to answer.
Way WayOf(const DosPath& path) {
    if (path.base != Base::Drive || path.drive < 'A' || path.drive > 'Z') return Way::Tree;
    uint8_t& way = known[path.drive - 'A'];
    if (!way) {
        const char* where = DriveMapping(path.drive);
        struct stat st;
        bool image = where && host::sys.fstatat(AT_FDCWD, where, &st, 0) == 0 && S_ISREG(st.st_mode);
        way = uint8_t(1 + uint8_t(image ? Way::Image : Way::Tree));
    }
    return Way(way - 1);
}

void ForgetWays() {
    for (uint8_t& way : known) way = 0;
}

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
