// The volume each image drive is mapped to, opened once per run.
#include <algorithm>
#include <cstring>

#include "platform/containers.h"
#include "platform/image/image.h"

namespace plat {

// The 26 drive letters, then the drives of containers.
static Volume volumes[26 + CONTAINER_DRIVES];

static Volume* Slot(char drive) {
    if (drive >= 'A' && drive <= 'Z') return &volumes[drive - 'A'];
    if (IsContainerDrive(drive)) return &volumes[26 + (drive - FIRST_CONTAINER_DRIVE)];
    return nullptr;
}

static uint32_t Get16(const uint8_t* b) { return uint32_t(b[0] | (b[1] << 8)); }
static uint32_t Get32(const uint8_t* b) { return Get16(b) | (Get16(b + 2) << 16); }

// The boot sector's own figures, which TSK keeps to itself; without sane
// ones the volume is listed through TSK's names only and never written.
static bool ReadLayout(Volume& v) {
    uint8_t boot[512];
    if (tsk_fs_read(v.fs, 0, reinterpret_cast<char*>(boot), sizeof boot) != ssize_t(sizeof boot))
        return false;
    FatLayout& l = v.layout;
    l.sector = Get16(boot + 11);
    l.cluster = boot[13];
    uint32_t reserved = Get16(boot + 14), fats = boot[16], roots = Get16(boot + 17);
    uint32_t fat_size = Get16(boot + 22) ? Get16(boot + 22) : Get32(boot + 36);
    uint64_t total = Get16(boot + 19) ? Get16(boot + 19) : Get32(boot + 32);
    if (l.sector != v.fs->block_size || (l.sector & (l.sector - 1)) || l.sector < 512 ||
        l.cluster == 0 || (l.cluster & (l.cluster - 1)) || fats == 0 || fat_size == 0)
        return false;
    l.fat32 = v.fs->ftype == TSK_FS_TYPE_FAT32;
    l.first_data = reserved + uint64_t(fats) * fat_size;
    l.first_cluster = l.first_data + (l.fat32 ? 0 : (uint64_t(roots) * 32 + l.sector - 1) / l.sector);
    l.sectors = total;
    l.bits = l.fat32 ? 32 : v.fs->ftype == TSK_FS_TYPE_FAT12 ? 12 : 16;
    l.fat_start = reserved;
    l.fat_sectors = fat_size;
    l.root_cluster = l.fat32 ? Get32(boot + 44) : 0;
    if (l.first_cluster >= total || reserved == 0) return false;
    uint64_t clusters = (total - l.first_cluster) / l.cluster;
    uint64_t in_fat = fat_size * uint64_t(l.sector) * 8 / l.bits;  // entries the FAT has room for
    if (in_fat < 2) return false;
    l.clusters = uint32_t(std::min<uint64_t>({clusters, in_fat - 2, 0x0FFFFFF5}));
    return true;
}

// The n-th volume (1-based, partition-table order; 0: the first that holds
// a file system) of the image TSK has open. An image without a partition
// table is volume 1.
static void OpenFileSystem(Volume& v) {
    unsigned n = v.tracks > 1 ? 0 : v.number;  // the track asked for is the image
    v.in_table = false;
    v.vs = tsk_vs_open(v.img, 0, TSK_VS_TYPE_DETECT);
    unsigned seen = 0;
    for (TSK_PNUM_T i = 0; v.vs && i < v.vs->part_count && !v.fs; i++) {
        const TSK_VS_PART_INFO* part = tsk_vs_part_get(v.vs, i);
        if (!part || !(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
        if (n && ++seen != n) continue;
        v.fs = tsk_fs_open_vol(part, TSK_FS_TYPE_DETECT);
        v.in_table = v.fs != nullptr;
        if (n) break;
    }
    if (!v.fs && (n == 0 || (n == 1 && seen == 0)))
        v.fs = tsk_fs_open_img(v.img, 0, TSK_FS_TYPE_DETECT);
    tsk_error_reset();
    if (!v.fs) return;
    TSK_FS_TYPE_ENUM t = v.fs->ftype;
    v.ntfs = t == TSK_FS_TYPE_NTFS;
    v.exfat = t == TSK_FS_TYPE_EXFAT;
    v.fat = (t == TSK_FS_TYPE_FAT12 || t == TSK_FS_TYPE_FAT16 || t == TSK_FS_TYPE_FAT32) &&
            ReadLayout(v);
}

// TSK reads a raw image of one file through the name bound to the file
// opened at mapping time. Other formats (and images split into several
// files) are read by their name, as their parts are found by it; nothing
// is ever written into them. An EWF set is read only whole.
static void OpenImageOf(Volume& v) {
    tsk_error_reset();
    bool external = false;
    v.img = OpenExternalImage(v, &external);
    if (external) return;
    v.img = tsk_img_open_utf8_sing(v.file.c_str(), TSK_IMG_TYPE_DETECT, 0);
    if (v.img && v.img->itype == TSK_IMG_TYPE_RAW && v.img->num_img == 1) {
        tsk_img_close(v.img);
        v.img = tsk_img_open_utf8_sing(v.image->host.bound, TSK_IMG_TYPE_RAW, 0);
        v.may_write = v.img && v.img->num_img == 1;
    }
    if (v.img) v.missing_segment = MissingSegment(v.img);
    if (v.missing_segment) {
        tsk_img_close(v.img);
        v.img = nullptr;
    }
    tsk_error_reset();
}

static void CloseTsk(Volume& v) {
    if (v.fs) tsk_fs_close(v.fs);
    if (v.vs) tsk_vs_close(v.vs);
    if (v.img) tsk_img_close(v.img);
    v.fs = nullptr;
    v.vs = nullptr;
    v.img = nullptr;
}

static OpenedImage images[26 + CONTAINER_DRIVES];

// The image file just opened, or the one of the same file opened before
// for another drive (the new descriptor is then closed).
static OpenedImage* Share(HostImage& opened) {
    OpenedImage* free = nullptr;
    for (OpenedImage& i : images) {
        if (i.users && i.host.seen[0] == opened.seen[0] && i.host.seen[1] == opened.seen[1]) {
            CloseImage(&opened);
            i.users++;
            return &i;
        }
        if (!i.users && !free) free = &i;
    }
    if (!free) {
        CloseImage(&opened);
        return nullptr;
    }
    *free = OpenedImage();
    free->host = opened;
    free->users = 1;
    return free;
}

static void LetGo(Volume& v) {
    if (v.image && --v.image->users == 0) {
        CloseImage(&v.image->host);
        *v.image = OpenedImage();
    }
    v.image = nullptr;
}

// A container's disk image is written only when it is a file of the tree
// itself, never a copy taken from another container.
static void OpenVolume(Volume& v, char drive) {
    bool writable = true;
    bool container = IsContainerDrive(drive);
    if (container) {
        if (!ContainerImageOf(drive, &v.file, &writable, &v.number)) return;
    } else if (!ImageOf(drive, &v.file, &v.number)) {
        return;
    }
    HostImage opened;
    ImageTrouble trouble = OpenImage(v.file.c_str(), &opened);
    if (trouble == ImageTrouble::None) {
        v.image = Share(opened);
        if (!v.image) trouble = ImageTrouble::NotFound;  // more image files than drives
    }
    if (trouble == ImageTrouble::None && !TskLoaded(container ? 0 : drive, v.file)) return;
    if (trouble == ImageTrouble::None) {
        v.generation = v.image->generation;
        OpenImageOf(v);
    }
    if (v.img) OpenFileSystem(v);
    v.may_write = writable && v.may_write && v.fat;
    // A container that is not there is said by the walk, on its row.
    if (!v.fs && !container) SayWhyNotThere(drive, v, trouble);
}

Volume* VolumeOf(char drive) {
    Volume* slot = Slot(drive);
    if (!slot) return nullptr;
    Volume& v = *slot;
    if (!v.tried) {
        v.tried = true;
        OpenVolume(v, drive);
    }
    return v.fs ? &v : nullptr;
}

// Another run wrote the image while this one waited for it: everything is
// read anew through the same file, the listings included. Only while no
// file is open on the volume, since those hold what TSK read.
static bool ReadAgain(Volume& v) {
    if (ImageFilesOpenOn(&v)) return false;
    ForgetImageDirs();
    FatLayout before = v.layout;
    CloseTsk(v);
    v.fat = false;
    v.img = tsk_img_open_utf8_sing(v.image->host.bound, TSK_IMG_TYPE_RAW, 0);
    v.generation = v.image->generation;
    tsk_error_reset();
    if (v.img) OpenFileSystem(v);
    const FatLayout& now = v.layout;
    return v.fs && v.fat && now.sector == before.sector && now.cluster == before.cluster &&
           now.first_data == before.first_data && now.first_cluster == before.first_cluster &&
           now.sectors == before.sectors && now.fat32 == before.fat32;
}

// Two drives of one image file share its lock: the first to write takes it
// and checks the file; the other checks it again, and reads anew what a
// run that held the lock before may have written.
bool ReadyToWrite(Volume* v) {
    if (!v->may_write || !v->image) return false;
    if (!v->write_tried) {
        v->write_tried = true;
        ImageWriting state = OpenImageForWriting(v->file.c_str(), &v->image->host);
        if (state == ImageWriting::Reread) v->image->generation++;
        bool same = state == ImageWriting::Ready || state == ImageWriting::Reread;
        if (same && v->generation != v->image->generation) same = ReadAgain(*v);
        v->writable = same && CountClaims(v);
        if (state == ImageWriting::Busy) dos::_doserrno = dos::DOSERR_SHARING;
    }
    return v->writable && v->fs;
}

// Within the volume only; TSK's read cache is emptied after every write, so
// what is read next through TSK is what was written.
bool WriteVolume(Volume* v, uint64_t offset, const void* buf, size_t count) {
    uint64_t size = uint64_t(v->fs->block_count) * v->fs->block_size;
    uint64_t in_image = uint64_t(v->img->size) - uint64_t(v->fs->offset);
    if (in_image < size) size = in_image;  // never makes the image file longer
    if (!ReadyToWrite(v) || offset > size || count > size - offset) return false;
    long n = WriteImage(&v->image->host, buf, count, uint64_t(v->fs->offset) + offset);
    if (v->image->host.changed) v->writable = false;  // every later repair is refused
    for (int i = 0; i < TSK_IMG_INFO_CACHE_NUM; i++) {
        v->img->cache_len[i] = 0;
        v->img->cache_age[i] = 0;
    }
    return n == long(count);
}

static void Close(Volume& v) {
    CloseTsk(v);
    LetGo(v);
    v = Volume();
}

void ForgetVolumes() {
    for (Volume& v : volumes) Close(v);
}

// A table TSK reads where none of the volumes holds a file system and the
// image itself does is a boot sector taken for a table: the image is then
// one volume, as it is read.
unsigned DiskVolumes(char drive) {
    VolumeOf(drive);
    const Volume* v = Slot(drive);
    if (v && v->tracks > 1) return v->tracks;
    if (!v || !v->vs || (v->fs && !v->in_table)) return 0;
    unsigned count = 0;
    for (TSK_PNUM_T i = 0; i < v->vs->part_count; i++) {
        const TSK_VS_PART_INFO* part = tsk_vs_part_get(v->vs, i);
        if (part && (part->flags & TSK_VS_PART_FLAG_ALLOC)) count++;
    }
    return count;
}

Volume* VolumeIfOpen(char drive) {
    Volume* v = Slot(drive);
    return v && v->fs ? v : nullptr;
}

void ForgetVolume(char drive) {
    if (Volume* v = Slot(drive)) Close(*v);
}

}  // namespace plat
