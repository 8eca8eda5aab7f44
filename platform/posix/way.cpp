#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "platform/imagefile.h"
#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

// Per drive letter: 0 not yet asked, 1 an image, 2 not. A mapping holds
// for the run, so the host is asked once per drive.
static uint8_t known[26];

static bool RegularFile(const std::string& where) {
    struct stat st;
    return host::sys.fstatat(AT_FDCWD, where.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

// The Sleuth Kit calls mktime for every entry it reads, and with TZ unset
// glibc reads /etc/localtime again at each call (two thirds of a scan's
// time). The same zone, named, is read once.
void NameTheTimeZone() {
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

// A mapping to nothing that can be reached, an image or a directory: the
// drive is not there, and the user is told why.
static void SayIfUnreachable(char drive) {
    const char* where = DriveMapping(drive);
    struct stat st;
    if (!where || host::sys.fstatat(AT_FDCWD, where, &st, 0) == 0) return;
    int why = errno;
    std::string file = where;
    unsigned volume;
    if (SplitVolumeSuffix(where, &file, &volume) && host::sys.fstatat(AT_FDCWD, file.c_str(), &st, 0) == 0)
        return;
    SayDriveNotThere(drive, file, why == EACCES ? "not readable by this user" : "not found");
}

bool MappedToImage(char drive) {
    if (drive < 'A' || drive > 'Z') return false;
    uint8_t& image = known[drive - 'A'];
    if (!image) {
        std::string file;
        unsigned volume;
        image = ImageOf(drive, &file, &volume) ? 1 : 2;
        if (image == 2) SayIfUnreachable(drive);
    }
    return image == 1;
}

void ForgetImageMappings() {
    for (uint8_t& image : known) image = 0;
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

// Whatever no other way claims: a directory, an unmapped or unreachable drive.
bool Claims(const plat::DosPath&) { return true; }

void Forget() {
    plat::ForgetMemory();
    plat::ForgetDirectories();
    plat::ForgetImageMappings();
}

#include "platform/waytable.inc"

}  // namespace tree
