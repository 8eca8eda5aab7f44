/*
 * Turns a DOS path on an image drive into the image file's absolute host path and a "/"-joined
 * path inside it, resolving one component at a time; an unresolved one gives -1 with where
 * untouched.
 */
#include "platform/image/image.h"
#include "platform/imagefile.h"

namespace image {

// The image file, and the path within its volume by the file system's own
// (long) names.
int16_t RealPlace(const plat::DosPath& p, dos::place* where) {
    plat::Volume* v = plat::VolumeOf(p.drive);
    if (!v) return -1;
    std::vector<std::string> names;
    for (size_t i = 0; i < p.parts.size(); i++) {
        // ".." drops the last name, or nothing at the root: A\..\B keeps only B's name.
        if (p.parts[i] == "..") {
            if (!names.empty()) names.pop_back();
            continue;
        }
        plat::ImageDir* dir = plat::ResolveImageDir(p, i);
        uint32_t index = dir ? plat::FindName(dir->names, p.parts[i]) : plat::NO_IMAGE_ENTRY;
        if (index == plat::NO_IMAGE_ENTRY) return -1;
        names.push_back(dir->names.entries[index].host);
    }
    where->host = plat::AbsoluteHostPath(v->file);
    where->inside.clear();
    for (const std::string& name : names) where->inside += "/" + name;
    if (where->inside.empty()) where->inside = "/";
    where->contained = true;
    return 0;
}

}  // namespace image
