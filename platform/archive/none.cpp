// A build without libarchive (or for Windows): no file is a container, and
// the way of containers claims no path.
#include "platform/containers.h"
#include "platform/way.h"

namespace plat {

bool IsContainerDrive(char) { return false; }
// False comes back with the three output pointers untouched, so a caller must test the result
// before it reads them.
bool ContainerImageOf(char, std::string*, bool*, unsigned*) { return false; }
void LookInsideContainers(bool) {}
bool OpenContainerAlong(const DosPath&) { return false; }
bool PathThroughContainer(const DosPath&) { return false; }
int16_t ContainerVerdict(const char*) { return 0; }
// The bytes and their count are ignored: even a block that opens with an archive's magic number
// gets FIRST_PLAIN.
uint8_t FirstBlockVerdict(const Handle&, const uint8_t*, size_t) { return FIRST_PLAIN; }
void NoteClosed(const Handle&) {}

}  // namespace plat

namespace archives {
#include "platform/way_functions.inc"

bool Claims(const plat::DosPath&) { return false; }
// Unlike the other failing calls here, this one also sets _doserrno, so the -1 comes with a
// reason; the ffblk stays unfilled.
int16_t FindFirst(const plat::DosPath&, dos::ffblk*, int16_t) {
    dos::_doserrno = dos::DOSERR_NOPATH;
    return -1;
}
int16_t FindNext(dos::ffblk*) { return -1; }
int16_t Open(const plat::DosPath&, uint16_t) { return -1; }
// The result is -1 and not 0, since 0 bytes could pass for the end of a file.
long ReadAt(const plat::Handle&, void*, size_t, uint64_t) { return -1; }
long WriteAt(const plat::Handle&, const void*, size_t, uint64_t) { return -1; }
// Negative because 0 is the valid length of an empty file.
int64_t Length(const plat::Handle&) { return -1; }
int16_t Commit(const plat::Handle&) { return -1; }
int16_t Close(const plat::Handle&) { return -1; }
int16_t Chmod(const plat::DosPath&, int16_t, int16_t) { return -1; }
int16_t Rename(const plat::DosPath&, const plat::DosPath&) { return -1; }
int16_t Unlink(const plat::DosPath&) { return -1; }
// The place is not written, so it holds nothing usable after the -1.
int16_t RealPlace(const plat::DosPath&, dos::place*) { return -1; }
void TrustPath(const plat::DosPath&) {}
void Forget() {}

#include "platform/waytable.inc"

}  // namespace archives
