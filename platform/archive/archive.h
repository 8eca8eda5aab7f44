// What the container services share: the containers entered as
// directories, each reached through a drive of its own that no user can
// name, and the archives among them, read through libarchive.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/containers.h"
#include "platform/internal.h"
#include "platform/naming.h"
#include "platform/way.h"

struct archive;
struct mscab_decompressor;
struct mscabd_cabinet;
struct mscabd_file;

namespace plat {

// What the bytes of a file say it is.
// Unread: an archive no reader here opens.
enum class Content : uint8_t { Plain, Archive, Compressed, Image, Unread };

// From the file's first block (up to FIRST_BYTES): Plain when no library
// is to be tried. The Needs* checks say when a further read decides.
constexpr size_t FIRST_BYTES = 4096;
Content Recognize(const uint8_t* first, size_t len);
// The number of an EWF segment file in its set (1 up), or 0 for any other
// file. Recognize takes only the first segment for a container.
uint32_t EwfSegmentNumber(const uint8_t* first, size_t len);
// An ISO 9660 volume descriptor lies at 32 KiB, past the first block, and a
// ZIP appended to a program ends the file: such candidates are looked at
// there too, only when the first block leaves them open.
bool NeedsDescriptorCheck(const uint8_t* first, size_t len);
constexpr uint64_t DESCRIPTOR_AT = 32768;
bool IsIsoDescriptor(const uint8_t* at32k, size_t len);
// Whether the first block is a program's, which may have a ZIP appended;
// only then is the length asked for.
bool MayHoldTail(const uint8_t* first, size_t len);
bool NeedsTailCheck(const uint8_t* first, size_t len, uint64_t length);
constexpr size_t TAIL_BYTES = 1024;
bool TailHoldsZip(const uint8_t* tail, size_t len);

// A self-extractor: an MZ program whose load image is followed by an
// archive. Where the image ends (false: unknown from the first block), and
// whether the bytes there begin an archive (SELF_EXTRACTED_BYTES of them).
bool LoadImageEnd(const uint8_t* first, size_t len, uint64_t* end);
constexpr size_t SELF_EXTRACTED_BYTES = 64;
bool BeginsSelfExtracted(const uint8_t* at, size_t len);
// Where the archive in a container's bytes begins: past a self-extractor's
// load image, else 0.
uint64_t ArchiveOrigin(int fd);

// A container entered as a directory.
struct Container {
    bool used = false;
    uint32_t serial = 0;       // never reused, for searches begun on it
    DosPath at;                // the container file, its components as DOS names
    std::string name;          // the container file's own (long) name
    bool image = false;        // read by the image way, else by libarchive here
    Content content = Content::Plain;
    int fd = -1;               // a host descriptor of its bytes
    bool host_file = false;    // the bytes are the tree's own file, not a copy
    uint64_t touched = 0;
    unsigned depth = 0;        // containers it lies in, itself included
    unsigned volume = 0;       // of a disk image: as PATH@N numbers them (0: the first)
    // A partitioned disk: a directory of its volumes VOL1, VOL2, ..., each
    // a container of its own, VOLk the volume PATH@k names.
    bool disk = false;
    unsigned volumes = 0;
    // A multi-volume set: the descriptors of the volumes after the first
    // (fd), and where each volume ends in the bytes of the whole set.
    std::vector<int> later_fds;
    std::vector<uint64_t> volume_ends;
};

// The bytes of a container as the libraries read them: a set's volumes one
// after another; -1 when they cannot be read.
long ReadContainer(const Container& c, void* buf, size_t count, uint64_t offset);
int64_t ContainerLength(const Container& c);

// The container a drive of containers stands for, or null.
Container* ContainerOfDrive(char drive);
// The container path goes through (the deepest), with *within the path
// inside it on the container's drive; null when it goes through none.
Container* RouteInto(const DosPath& path, DosPath* within);
// Whether a path may go through a container: one is open, and looked inside.
bool ContainersRoute();
void ForgetContainers();
// Where a path within a container really lies: the host file that holds
// the outermost container, and the path inside it by the containers' own
// (long) names.
int16_t ContainerPlace(const Container& c, const DosPath& within, dos::place* where);
// The long names of a path within an archive, "/" before each, the levels
// of compression it lies in first; false when it names nothing there.
bool ArchiveNames(char drive, const DosPath& within, std::string* names);
// What a compressed file holds is named as gzip -d names it: the container
// without its last extension, ".tgz" and the like becoming ".tar".
std::string DecompressedName(const std::string& compressed);

// The most a container's member may need decompressed for a read, and the
// most a copy of a container held in another is made of.
constexpr uint64_t MEMBER_READ_LIMIT = uint64_t(256) << 20;
// The members of one archive listed at most (some 200 bytes each).
constexpr uint32_t MEMBERS_LISTED = 65536;
// Containers nested deeper than this are not entered.
constexpr unsigned CONTAINER_DEPTH_LIMIT = 8;

// ---- the archive way's own ----------------------------------------------------

// What the archive says of an entry; its names are the naming core's,
// under the same index.
struct ArchiveEntry {
    std::string name;
    uint8_t attrib;
    uint16_t time, date;
    uint32_t size;
    uint64_t length;   // the member's own, for reads
    uint32_t member;   // the header's place in the archive (files)
    uint32_t dir;      // the directory it is (directories)
};

struct ArchiveDir {
    std::vector<ArchiveEntry> entries;
    Names names;
    std::unordered_map<std::string, uint32_t> subdirs;  // by the archive's names, while listed
};

// What reads an archive: libarchive, libmspack (COMPRESS files, and the
// cabinets libarchive cannot read) or the arj program.
enum class Reader : uint8_t { Libarchive, Mspack, Arj };

// What the listing of a stream kept of a member's data, in the archive's
// spool: len bytes at `at`; ended when libarchive gave the data to its end
// and found it sound, failed when it could give no more than len.
struct Spooled {
    uint64_t at = 0;
    uint64_t len = 0;
    bool ended = false;
    bool failed = false;
};

// A stream (a compressed tar, a solid 7z) is read once: the listing keeps
// each member's data as it passes, so that no read goes back to its start.
// Beyond these the rest is read as other archives are.
constexpr uint64_t SPOOL_LIMIT = uint64_t(1) << 30;

// A ZIP member our own reader reads: where libarchive found its data, and
// what its local header says of it (stored or deflated, not encrypted, its
// sizes and checksum in the header itself); unknown ones libarchive reads.
struct ZipMember {
    bool known = false;
    bool deflated = false;
    uint32_t crc = 0;
    uint64_t data = 0;     // where its data begins in the container's bytes
    uint64_t packed = 0;   // bytes of it there
};

// One archive's listing and the reader that goes through its members.
struct ArchiveState {
    Reader kind = Reader::Libarchive;
    uint64_t origin = 0;       // where the archive begins in the container's bytes
    bool listed = false;
    bool readable = false;     // the listing found a member, or an end
    bool broken = false;       // the listing stopped at a break in the archive
    // A compressed file whose bytes no archive format reads (an ISO's zeros
    // look like an empty tar): its one member is the decompressed bytes.
    bool raw_only = false;
    // Compressions the archive lies in, each a level of its own (the tar
    // in a .tar.gz); a single compressed file's member is its last level.
    unsigned streams = 0;
    std::vector<ArchiveDir> dirs;  // dirs[0] is the root
    struct archive* reader = nullptr;
    // What libarchive reads through: the container's bytes, at an offset.
    const Container* source = nullptr;
    uint64_t pos = 0;
    std::vector<uint8_t> buffer;
    int64_t at_member = -1;    // the header the reader stands at
    uint64_t consumed = 0;     // bytes of its data decompressed
    bool failed = false;       // the member's data could not be read on
    int64_t head_member = -1;  // whose first bytes head holds
    uint32_t head_len = 0;
    uint8_t head[FIRST_BYTES];
    // libmspack and arj: the member's data as far as it was had, in an
    // unnamed temporary file, and (arj) the program still giving the rest.
    int member_fd = -1;
    int64_t member_of = -1;
    uint64_t member_have = 0;
    bool member_whole = false;
    bool member_failed = false;
    int stream_fd = -1;
    int stream_pid = 0;
    std::string arj_link;      // the directory of the link arj opens the archive by
    int arj_messages = -1;     // what arj says as it extracts, in a temporary file
    // libmspack's: what the names it is given stand for, and the cabinet
    // it holds open with its files in the order they are members.
    struct MspackSource {
        int fd = -1;
        uint64_t origin = 0;
        bool output = false;
        uint64_t limit = 0;
    } ms_in, ms_out;
    struct mscab_decompressor* cab_reader = nullptr;
    struct mscabd_cabinet* cabinet = nullptr;
    std::vector<struct mscabd_file*> cab_files;
    int spool_fd = -1;              // an unnamed temporary file, or -1
    bool spool_tried = false;       // one that cannot be made is not asked for again
    uint64_t spool_used = 0;
    std::vector<Spooled> spooled;   // by the header's place in the archive
    std::vector<ZipMember> zipped;  // likewise, of a ZIP
};

// A member listed by a reader other than libarchive, under its name in the
// archive ("/" or "\\" between directories); time and date as DOS keeps them.
void AddListedMember(ArchiveState* a, const std::string& name, uint64_t length, uint32_t member,
                     uint16_t time, uint16_t date);

// libmspack: whether the bytes at the archive's start are a COMPRESS file,
// and the listings and reads through it. A cabinet is listed by it where
// libarchive cannot read one. Each list function leaves a->readable and
// a->broken as the listing found them.
bool IsCompressFile(const uint8_t* at, size_t len);
void ListCompressFile(ArchiveState* a, const Container& c);
bool CabinetNeedsMspack(ArchiveState* a, const Container& c);
void ListCabinet(ArchiveState* a, const Container& c);
bool ExtractWithMspack(ArchiveState* a, const Container& c, uint32_t member, uint64_t length);
void ForgetMspack(ArchiveState* a);
// arj: the listing ("arj v") and a member's data as far as upto ("arj e"
// to a pipe), its end checked when upto reaches it. Whether the program
// is there (said once on standard error when not).
bool ArjThere();
void ListArj(ArchiveState* a, const Container& c);
bool StreamArj(ArchiveState* a, const Container& c, uint32_t member, uint64_t upto, uint64_t length);
void StopArj(ArchiveState* a);
void ForgetLink(ArchiveState* a);

// Whether libarchive is loaded, loading it at the first call (before the
// first archive is read); when it cannot be, no archive is opened and
// standard error says why, once.
bool LibarchiveLoaded();
void ForgetLibarchive();

// The archive behind a container drive, listed at first use; null when the
// archive cannot be read at all.
ArchiveState* ArchiveOf(char drive);
void ForgetArchive(char drive);
// The directory of a partitioned disk's volumes, VOL1 to VOLn.
void ListVolumes(char drive, size_t count);
// Whether the listing stopped at a break in the archive.
bool ArchiveBroken(char drive);
// The directory the components name (directories only), or -1.
int64_t ResolveArchiveDir(ArchiveState* a, const DosPath& path, size_t count);
uint32_t LookupArchive(const ArchiveDir& dir, const std::string& name);
constexpr uint32_t NO_ARCHIVE_ENTRY = NO_NAME;
// Bytes of a member's data at offset, decompressing no further than the
// last byte asked for; -1 when they cannot be had.
long ReadMember(char drive, uint32_t member, uint64_t length, void* buf, size_t count,
                uint64_t offset);

// Keeps what a read gave of a member's first FIRST_BYTES (at its offset at)
// in the archive's head, for the next open of the same member.
void KeepHead(ArchiveState* a, int64_t member, uint64_t at, const uint8_t* bytes, size_t n);

// ZIP members inflated by our own reader, no further than the last byte a
// read asks for. Whether zlib is loaded (at the first call).
bool ZlibLoaded();
void ForgetZlib();
// As the listing stands at a ZIP member's header: where its data lies,
// when our reader can read it.
void NoteZipMember(ArchiveState* a, const Container& c, uint32_t member, uint64_t length);
bool ZipMemberKnown(const ArchiveState* a, uint32_t member);
// Bytes of such a member at offset; -1 when they cannot be had, or when
// the read completes the member and its checksum fails.
long ReadZipMember(char drive, ArchiveState* a, const Container& c, uint32_t member, uint64_t length, uint8_t* buf,
                   size_t count, uint64_t offset);
void ForgetZipRead(char drive);

// Whether a handle is on a member of an archive (read as a stream).
bool IsArchiveMember(const Handle& h);

// Searches and reads on an archive's drive.
int16_t FindInArchive(const DosPath& mask, dos::ffblk* blk, int16_t attrib);
int16_t NextInArchive(dos::ffblk* blk);

// The host side: a duplicate of the descriptor behind a tree handle (-1
// for any other way), a copy of a file's bytes in an unnamed temporary
// file, reads at an offset, and a name the libraries can open.
int DescriptorOf(const Handle& h);
int CopyToTemporary(const Handle& h, uint64_t limit);
// An unnamed temporary file for reading and writing, or -1; bytes written
// at an offset (all of them, or false).
int NewTemporary();
bool WriteHost(int fd, const void* buf, size_t count, uint64_t offset);
long ReadHost(int fd, void* buf, size_t count, uint64_t offset);
int64_t HostLength(int fd);
void CloseHost(int fd);
// A host file opened for reading by its host path, or -1.
int OpenHostFile(const std::string& file);
// A second descriptor of the same open file, or -1.
int DuplicateHost(int fd);
std::string HostName(int fd, bool host_file);
bool HostFileExists(const std::string& path);
// The names in a host directory, "." and ".." among them (none when it
// cannot be listed).
std::vector<std::string> HostDirectoryNames(const std::string& dir);
// The host paths of the volumes after first, in order, when first is the
// first volume of a multi-volume set by its name: 1, and later filled; 0
// when it is no such volume, or stands alone; -1 when a volume of its set
// is missing.
int LaterVolumes(const std::string& first, std::vector<std::string>* later);
// Whether a host file is named as a volume after the first of a set whose
// first volume lies beside it, and that one's host path.
bool LaterVolumeOf(const std::string& host, std::string* first);
// Whether a host file is a track file that a cue sheet or cdrdao table
// beside it names: the disc is read through the sheet, the track file not
// on its own.
bool TrackOfACueSheet(const std::string& host);
// The long name of a tree entry, or "" (other ways: their DOS names serve).
std::string TreeLongName(const DosPath& path);

}  // namespace plat

namespace image {
extern const plat::Way WAY;
// Lets go of what a container's drive held, before it stands for another.
void ForgetDrive(char drive);
}  // namespace image

namespace archives {
#include "platform/way_functions.inc"
}  // namespace archives
