// What the disk-image way's service files share: the volumes mapped as
// drives, the directories listed from them with the DOS names of their
// entries, and the files open on them. The Sleuth Kit reads every image and
// file system; on a FAT volume in a raw image the few bytes a repair or a
// quarantine rename changes are written here, in place.
#pragma once
#include <tsk/libtsk.h>

#include <string>
#include <vector>

#include "platform/imagefile.h"
#include "platform/internal.h"
#include "platform/naming.h"
#include "platform/way.h"

namespace plat {

// Where a FAT volume keeps its directory entries, from its boot sector:
// enough to find the 32 bytes of a short entry and the slots before it.
struct FatLayout {
    uint32_t sector = 0;        // bytes per sector
    uint32_t cluster = 0;       // sectors per cluster
    uint64_t first_data = 0;    // first sector of the root directory (FAT12/16) or cluster 2
    uint64_t first_cluster = 0; // first sector of cluster 2
    uint64_t sectors = 0;       // sectors in the volume
    bool fat32 = false;
    uint32_t bits = 0;          // of a FAT entry: 12, 16 or 32 (28 used)
    uint64_t fat_start = 0;     // first sector of the first FAT
    uint64_t fat_sectors = 0;   // sectors of one FAT
    uint32_t clusters = 0;      // data clusters, numbered from 2
    uint32_t root_cluster = 0;  // FAT32: the root directory's first cluster
};

// Which clusters the chains of a FAT volume claim: every directory's and
// every file's, counted once before the volume's first write. A cluster
// claimed twice belongs to no chain that may be written.
struct Claims {
    bool known = false;
    std::vector<bool> once, twice;  // by cluster number
};

// An image file open for the volumes read from it: one for each file, however
// many drives stand for its volumes, so that they share one lock and one
// record of what was read and written.
struct OpenedImage {
    HostImage host;
    int users = 0;
    uint32_t generation = 0;  // times read anew after another run wrote it
};

struct Volume {
    bool tried = false;
    TSK_IMG_INFO* img = nullptr;
    TSK_VS_INFO* vs = nullptr;
    TSK_FS_INFO* fs = nullptr;
    bool in_table = false;      // fs is a volume of the partition table, not the image whole
    bool fat = false;
    bool ntfs = false;
    bool exfat = false;
    FatLayout layout;
    // Writes are possible at all: FAT in a raw image of one file, read
    // through the file opened when the drive was mapped.
    bool may_write = false;
    std::string file;           // the image file's name
    unsigned number = 0;        // the volume asked for (0: the first with a file system)
    uint32_t missing_segment = 0;  // of an EWF set that is not whole: the first segment missing
    unsigned tracks = 0;        // data tracks of a CD read through its sheet: volumes when several
    std::string external_why;   // why a disk read here (external.cpp) cannot be
    OpenedImage* image = nullptr;  // the image file itself, once open
    uint32_t generation = 0;    // the image's generation this volume has read
    bool write_tried = false;   // the first write has been prepared
    bool writable = false;      // ... and the volume may be written
    Claims claims;
};

// Of an EWF image: the number of the first segment file of its set that is
// missing, or is not the segment of the set it should be; 0 when the set is
// whole, and for every other format.
uint32_t MissingSegment(const TSK_IMG_INFO* img);

// Disks and CDs in formats The Sleuth Kit does not open itself, read here
// and handed to it as an external image (external.cpp): the image TSK
// reads for the volume's file when the file is one of them; null for any
// other file (and for one of them that is broken, *tried then set).
TSK_IMG_INFO* OpenExternalImage(Volume& v, bool* tried);

// A CD dumped with every 2352 bytes of each sector (rawcd.cpp).
struct RawCd {
    uint32_t stride = 0;   // bytes from one sector to the next
    uint32_t data = 0;     // where the 2048 bytes of user data begin in each
    uint64_t sectors = 0;
};
bool IsRawCd(const uint8_t* first, size_t len);
bool ReadRawCdLayout(const uint8_t* first, size_t len, uint64_t file_size, RawCd* out);
long ReadRawCd(const HostImage& h, const RawCd& r, uint8_t* buf, size_t count, uint64_t offset);

// A VirtualBox disk (vdi.cpp): its header's figures, checked, and its block map.
struct VdiDisk {
    uint64_t size = 0;      // of the disk
    uint64_t map_at = 0, data_at = 0;
    uint32_t block = 0, extra = 0, blocks = 0;
    std::vector<uint32_t> map;
};
bool IsVdi(const uint8_t* first, size_t len);
bool ReadVdiHeader(const uint8_t* first, size_t len, uint64_t file_size, VdiDisk* out);
bool ReadVdiMap(const HostImage& h, VdiDisk* d);
long ReadVdi(const HostImage& h, const VdiDisk& d, uint8_t* buf, size_t count, uint64_t offset);

// A CD sheet copied for libcdio (sheets.cpp), removed once libcdio has read it.
struct SheetCopy {
    std::string dir, sheet, bin;
};
bool CopySheet(const Volume& v, bool toc, SheetCopy* out);
void RemoveSheet(SheetCopy* s);

// libcdio and libqcow, opened when the first dump or qcow2 disk is
// reached (cdio.cpp, qcow.cpp); false with the reason in *why.
bool CdioLoaded(std::string* why);
bool QcowLoaded(std::string* why);

// The volume a drive letter is mapped to, opened at the first use; null
// when the image or the volume cannot be read.
Volume* VolumeOf(char drive);
// Says on standard error why the drive's volume cannot be used.
void SayWhyNotThere(char drive, const Volume& v, ImageTrouble trouble);
void ForgetVolumes();
// Whether The Sleuth Kit is loaded, loading it at the first call (before a
// drive's image is first read); when it cannot be, the drive is not there
// and standard error says why (drive 0: a container, which the walk's row
// reports).
bool TskLoaded(char drive, const std::string& file);
void ForgetTsk();
void ForgetVolume(char drive);
// The volume of a drive if it has been opened, or null (nothing is opened).
Volume* VolumeIfOpen(char drive);

// What a listed directory knows of an entry besides its names.
struct ImageEntry {
    uint8_t attrib;          // DOS attributes
    uint16_t time, date;
    uint32_t size;
    TSK_INUM_T inum;
    bool fat_entry;          // a FAT short entry whose place was checked: it can be written
    uint64_t slot;           // byte offset of that entry in the volume
};

struct ImageDir {
    char drive;
    TSK_INUM_T inum;
    bool root;
    Names names;  // host names: the file system's own (long) names
    std::vector<ImageEntry> entries;  // by the index of the name
};

constexpr uint32_t NO_IMAGE_ENTRY = NO_NAME;

// The listing of a directory by its metadata address, or null when it
// cannot be read. The most recently used listings are kept; one let go is
// read again when asked for, and gives the same names in the same order.
// A listing stays valid until LISTINGS_KEPT others have been asked for.
constexpr size_t LISTINGS_KEPT = 256;  // far more than a path has levels
ImageDir* ListDir(char drive, TSK_INUM_T inum, bool root);
// The directory the first `count` components of path name, or null.
ImageDir* ResolveImageDir(const DosPath& path, size_t count);
// A named entry: its directory and index, or dir null.
struct ImageNamed {
    ImageDir* dir = nullptr;
    uint32_t index = NO_IMAGE_ENTRY;
};
ImageNamed ResolveImageName(const DosPath& path);
void ForgetImageDirs();
void ForgetImageDirsOf(char drive);

// FAT short entries: the 32 bytes at a slot, read and written through the
// volume. Reads fail (false) outside the volume.
bool ReadSlot(Volume* v, uint64_t slot, uint8_t out[32]);
bool WriteVolume(Volume* v, uint64_t offset, const void* buf, size_t count);
// The byte offset in the volume of the slot TSK numbers inum.
uint64_t SlotOf(const Volume* v, TSK_INUM_T inum);
// The 8.3 name a short entry holds, as DOS shows it.
void SlotName(const uint8_t slot[32], char out[13]);
// The first cluster a short entry names.
uint32_t SlotCluster(const Volume* v, const uint8_t slot[32]);
// Whether the 32 bytes at a slot are the short entry of this name (either
// given), kind and size.
bool SlotMatches(const uint8_t slot[32], const char* name, const char* short_name, bool dir,
                 uint64_t size);
// The long-name slots that belong to the short entry at index of dir, as
// byte offsets in the volume, nearest first.
std::vector<uint64_t> LongNameSlots(Volume* v, const ImageDir& dir, const ImageEntry& e);
// Counts what every chain of the volume claims; false when the FAT cannot
// be read.
bool CountClaims(Volume* v);
// Whether the chain from this first cluster is the file's own: inside the
// volume, ended as a chain ends, no cluster of it claimed by another.
bool ChainIsOwn(Volume* v, uint32_t first);
// Whether the directory slot at this byte offset lies in a cluster that
// only its directory claims (or in the fixed root area).
bool SlotIsOwn(const Volume* v, uint64_t slot);
// Both for a short entry: its slot, and the chain it names if any.
bool EntryIsOwn(Volume* v, uint64_t slot);
// Leaves out the entries of a listing (and their names, not yet given) that
// lie past the directory's end.
void DropPastEnd(Volume* v, ImageDir& dir, std::vector<NewName>& names);
// Whether the volume may be written, made ready once, before its first
// write: the image locked and checked to be the file that was read, every
// cluster chain known. May read the volume anew, so a caller asks before it
// looks up any listing it writes into.
bool ReadyToWrite(Volume* v);

// A file open on an image.
struct ImageFile {
    bool used = false;
    Volume* vol = nullptr;
    TSK_FS_FILE* file = nullptr;
    uint64_t size = 0;
    // For a writable file: where each piece of its data lies in the volume.
    struct Piece {
        uint64_t start;   // offset in the file
        uint64_t length;
        uint64_t at;      // offset in the volume
    };
    std::vector<Piece> pieces;
};
ImageFile* ImageFileAt(intptr_t index);
intptr_t NewImageFile();
bool ImageFilesOpenOn(const Volume* v);

// The search state kept in the find record's reserved bytes: the
// directory by its address, so that it can be listed again.
struct ImageSearch {
    uint32_t inum_low, inum_high;
    uint32_t next;
    char drive;    // 0: the search has ended
    uint8_t root;
    uint8_t attrib;
    uint8_t dots;  // 0: "." is next, 1: "..", 2: the entries
    char fcb[11];
};
static_assert(sizeof(ImageSearch) <= WAY_STATE_SIZE, "search state fits");

int16_t NextImageMatch(dos::ffblk* blk);
void FillImageFound(dos::ffblk* blk, const ImageEntry& e, const char* dos);

}  // namespace plat

namespace image {
#include "platform/way_functions.inc"
}
