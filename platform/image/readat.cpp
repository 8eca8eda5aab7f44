#include <algorithm>

#include "platform/image/image.h"

namespace image {

// A file open for writing is read from the image file itself, through the
// pieces it is written by: what another process wrote since is seen, as
// it would not be through The Sleuth Kit's cache.
static long ReadPieces(const plat::ImageFile& f, void* buf, size_t count, uint64_t offset) {
    uint8_t* bytes = static_cast<uint8_t*>(buf);
    uint64_t end = offset + count, base = uint64_t(f.vol->fs->offset);
    for (const plat::ImageFile::Piece& p : f.pieces) {
        uint64_t from = std::max(offset, p.start), to = std::min(end, p.start + p.length);
        if (from >= to) continue;
        long n = plat::ReadImage(f.vol->image->host, bytes + (from - offset), size_t(to - from),
                                 base + p.at + (from - p.start));
        if (n != long(to - from)) return -1;
    }
    return long(count);
}

// Through the file system's own map of the file; nothing past its end.
long ReadAt(const plat::Handle& h, void* buf, size_t count, uint64_t offset) {
    plat::ImageFile* f = plat::ImageFileAt(h.fd);
    if (!f) return -1;
    if (offset >= f->size) return 0;
    if (count > f->size - offset) count = size_t(f->size - offset);
    if (h.writable && !f->pieces.empty() && f->vol->image) return ReadPieces(*f, buf, count, offset);
    size_t done = 0;
    while (done < count) {
        ssize_t n = tsk_fs_file_read(f->file, TSK_OFF_T(offset + done), static_cast<char*>(buf) + done,
                                     count - done, TSK_FS_FILE_READ_FLAG_NONE);
        if (n <= 0) {
            tsk_error_reset();
            return done ? long(done) : -1;
        }
        done += size_t(n);
    }
    return long(done);
}

}  // namespace image
