// A build without disk images: a drive mapped to a regular file is a drive
// that cannot be reached, as an invalid drive is.
#include "platform/imagefile.h"
#include "platform/way.h"

namespace image {
#include "platform/way_functions.inc"

bool Claims(const plat::DosPath& path) {
    return path.base == plat::Base::Drive && plat::MappedToImage(path.drive);
}
// Said once per drive letter, as a drive whose image cannot be read is; a
// disk image met inside a tree (on a container's drive) is said by the walk.
static bool said[26];
static bool IsLetter(char drive) { return drive >= 'A' && drive <= 'Z'; }

int16_t FindFirst(const plat::DosPath& path, dos::ffblk*, int16_t) {
    std::string file;
    unsigned volume;
    bool letter = IsLetter(path.drive);
    if (letter && !said[path.drive - 'A'] && plat::ImageOf(path.drive, &file, &volume))
        plat::SayDriveNotThere(path.drive, file, "a disk image, which this build of VIRAZAP does not read");
    if (letter) said[path.drive - 'A'] = true;
    dos::_doserrno = dos::DOSERR_NOPATH;
    return -1;
}
int16_t FindNext(dos::ffblk*) { return -1; }
int16_t Open(const plat::DosPath&, uint16_t) { return -1; }
long ReadAt(const plat::Handle&, void*, size_t, uint64_t) { return -1; }
long WriteAt(const plat::Handle&, const void*, size_t, uint64_t) { return -1; }
int64_t Length(const plat::Handle&) { return -1; }
int16_t Commit(const plat::Handle&) { return -1; }
int16_t Close(const plat::Handle&) { return -1; }
int16_t Chmod(const plat::DosPath&, int16_t, int16_t) { return -1; }
int16_t Rename(const plat::DosPath&, const plat::DosPath&) { return -1; }
int16_t Unlink(const plat::DosPath&) { return -1; }
int16_t RealPlace(const plat::DosPath&, dos::place*) { return -1; }
void TrustPath(const plat::DosPath&) {}
void Forget() {
    for (bool& s : said) s = false;
}
void ForgetDrive(char drive) {
    if (IsLetter(drive)) said[drive - 'A'] = false;
}

}  // namespace image

namespace plat {
unsigned DiskVolumes(char) { return 0; }
}  // namespace plat

namespace image {

#include "platform/waytable.inc"

}  // namespace image
