// The names a list of files opens next: the read-ahead's helpers open and
// read those of the directory the run is in, as they do a walk's next files.
#include <algorithm>

#include "platform/posix/tree.h"

namespace dos {

void _dos_namesahead(uint64_t position, const char* const* names, size_t count) {
    if (plat::ReadAheadThreads() <= 1) return;
    static uint64_t done_upto = 0;  // the last position dealt with
    static uint64_t last_position = 0;
    static plat::DosPath p;
    static std::vector<uint32_t> indices;
    if (position < last_position) done_upto = 0;  // a list begun anew
    last_position = position;
    indices.clear();
    size_t from = position > done_upto ? 0 : std::min(count, size_t(done_upto + 1 - position));
    const plat::DirNode* dir = nullptr;
    for (size_t k = from; k < count; k++) {
        plat::ParseInto(names[k], &p);
        plat::DirNode* held = plat::HeldDirectoryOf(p);
        if (!held || (dir && held != dir)) break;  // another directory: read when the run is there
        dir = held;
        uint32_t index = plat::FindName(held->names, p.parts.back());
        if (index == plat::NO_ENTRY) break;  // not listed: the run's own open finds out
        indices.push_back(index);
    }
    // Once for every name, so that the read-ahead's measures count names.
    size_t dealt = plat::ReadAheadNamed(dir, indices.data(), indices.size());
    if (dealt) done_upto = position + from + dealt - 1;
}

}  // namespace dos
