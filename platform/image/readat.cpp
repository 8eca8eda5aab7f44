#include "platform/image/image.h"

namespace image {

// Through the file system's own map of the file; nothing past its end.
long ReadAt(const plat::Handle& h, void* buf, size_t count, uint64_t offset) {
    plat::ImageFile* f = plat::ImageFileAt(h.fd);
    if (!f) return -1;
    if (offset >= f->size) return 0;
    if (count > f->size - offset) count = size_t(f->size - offset);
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
