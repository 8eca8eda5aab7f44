#include <algorithm>

#include "platform/image/image.h"

namespace plat {

// Where each piece of a FAT file's data lies, for writing it in place:
// only when TSK's map covers the whole file with clusters of the data area
// that do not overlap, and starts at the cluster its short entry names; and
// only when that chain is the file's alone.
static bool MapForWriting(Volume* v, const ImageEntry& e, const char* dos, ImageFile& f) {
    const FatLayout& l = v->layout;
    uint8_t slot[32];
    if (!ReadSlot(v, e.slot, slot) || !SlotMatches(slot, dos, nullptr, false, f.size)) return false;
    const TSK_FS_ATTR* a = tsk_fs_file_attr_get(f.file);
    if (!a || !(a->flags & TSK_FS_ATTR_NONRES)) return false;
    uint64_t bs = v->fs->block_size, covered = 0;
    for (const TSK_FS_ATTR_RUN* r = a->nrd.run; r && covered < f.size; r = r->next) {
        if (r->flags != TSK_FS_ATTR_RUN_FLAG_NONE || r->len == 0 || uint64_t(r->offset) * bs != covered ||
            r->addr < l.first_cluster || r->addr + r->len > l.sectors ||
            r->addr + r->len > uint64_t(v->fs->block_count))
            return false;
        f.pieces.push_back({covered, uint64_t(r->len) * bs, uint64_t(r->addr) * bs});
        covered += uint64_t(r->len) * bs;
    }
    if (covered < f.size || f.pieces.empty()) return false;
    uint32_t cluster = SlotCluster(v, slot);
    if (cluster < 2 || !ChainIsOwn(v, cluster) || f.pieces[0].at != (l.first_cluster + uint64_t(cluster - 2) * l.cluster) * bs)
        return false;
    std::vector<ImageFile::Piece> sorted = f.pieces;
    std::sort(sorted.begin(), sorted.end(),
              [](const ImageFile::Piece& x, const ImageFile::Piece& y) { return x.at < y.at; });
    for (size_t i = 1; i < sorted.size(); i++)
        if (sorted[i - 1].at + sorted[i - 1].length > sorted[i].at) return false;
    return true;
}

}  // namespace plat

namespace image {

// Read and write only where DOS itself would have written the result: a
// FAT volume in a raw image the user may write. Elsewhere the drive is
// read-only media, and an open for writing fails.
int16_t Open(const plat::DosPath& name, uint16_t mode) {
    uint16_t access = mode & 7;
    if (access != dos::OPEN_READ && access != dos::OPEN_WRITE && access != dos::OPEN_READWRITE)
        return -1;
    bool writes = access != dos::OPEN_READ;
    plat::Volume* v = plat::VolumeOf(name.drive);
    if (!v || (writes && !plat::ReadyToWrite(v))) return -1;
    plat::ImageNamed n = plat::ResolveImageName(name);
    if (!n.dir) return -1;
    const plat::ImageEntry& e = n.dir->entries[n.index];
    if (e.attrib & dos::FA_DIREC) return -1;
    if (writes && (!e.fat_entry || (e.attrib & dos::FA_RDONLY))) return -1;
    intptr_t index = plat::NewImageFile();
    if (index < 0) return -1;
    plat::ImageFile& f = *plat::ImageFileAt(index);
    f.vol = v;
    f.file = tsk_fs_file_open_meta(v->fs, nullptr, e.inum);
    bool ok = f.file && f.file->meta && f.file->meta->type == TSK_FS_META_TYPE_REG;
    if (ok) f.size = uint64_t(f.file->meta->size);
    if (ok && writes) ok = MapForWriting(v, e, n.dir->names.entries[n.index].dos, f);
    tsk_error_reset();
    int16_t h = ok ? plat::NewHandle(index, writes, f.size) : int16_t(-1);
    if (h < 0) {
        if (f.file) tsk_fs_file_close(f.file);
        f = plat::ImageFile();
    }
    return h;
}

}  // namespace image
