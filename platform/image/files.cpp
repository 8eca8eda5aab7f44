// Files open on images: a static table, as the handles are.
#include "platform/image/image.h"

namespace plat {

constexpr intptr_t IMAGE_FILES = 32;
static ImageFile files[IMAGE_FILES];

ImageFile* ImageFileAt(intptr_t index) {
    return index >= 0 && index < IMAGE_FILES && files[index].used ? &files[index] : nullptr;
}

intptr_t NewImageFile() {
    for (intptr_t i = 0; i < IMAGE_FILES; i++) {
        if (files[i].used) continue;
        files[i] = ImageFile();
        files[i].used = true;
        return i;
    }
    return -1;
}

bool ImageFilesOpenOn(const Volume* v) {
    for (const ImageFile& f : files)
        if (f.used && f.vol == v) return true;
    return false;
}

}  // namespace plat

namespace image {

int16_t Close(const plat::Handle& h) {
    plat::ImageFile* f = plat::ImageFileAt(h.fd);
    if (!f) return -1;
    // Another process wrote the image under a write of this file: nothing
    // more is written into it.
    if (h.foreign && f->vol->image) {
        f->vol->image->host.changed = true;
        f->vol->writable = false;
    }
    tsk_fs_file_close(f->file);
    *f = plat::ImageFile();
    return 0;
}

// A container's drive is about to stand for another container; the walk
// has closed every file on it.
void ForgetDrive(char drive) {
    plat::Volume* v = plat::VolumeIfOpen(drive);
    for (plat::ImageFile& f : plat::files) {
        if (!v || !f.used || f.vol != v) continue;
        tsk_fs_file_close(f.file);
        f = plat::ImageFile();
    }
    plat::ForgetImageDirsOf(drive);
    plat::ForgetVolume(drive);
}

void Forget() {
    for (plat::ImageFile& f : plat::files) {
        if (f.used) tsk_fs_file_close(f.file);
        f = plat::ImageFile();
    }
    plat::ForgetImageDirs();
    plat::ForgetVolumes();
    plat::ForgetTsk();
}

}  // namespace image
