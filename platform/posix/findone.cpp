#include <fcntl.h>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

uint32_t SerialOf(const DirNode* node) { return node->serial; }

// The directory whose listing the last search made was a search for files,
// while nothing the run did since could have changed it; 0: none. The walk
// searches each directory for its files and at once for its
// subdirectories: the second search takes the first one's listing.
static uint32_t listed_for_files = 0;

void ListingsMayHaveChanged() { listed_for_files = 0; }

uint32_t ListAgain(DirNode* node, int16_t attrib) {
    bool for_files = !(attrib & dos::FA_DIREC);
    bool listed = !for_files && listed_for_files == node->serial;
    listed_for_files = 0;
    if (!listed && !Refresh(node)) return UNLISTED;
    if (for_files) listed_for_files = node->serial;
    return uint32_t(node->names.entries.size());
}

// A name without wildcards is looked up as any routine would (DOS name or
// host name); a link there is followed only within the command-line path.
int16_t FindOne(DirNode* node, const DosPath& p, dos::ffblk* blk, int16_t attrib) {
    uint32_t index = Lookup(node, p.parts.back());
    if (index == NO_ENTRY) return -1;
    const EntryName& e = node->names.entries[index];
    Kind kind = node->kinds[index];
    bool follow = kind == Kind::Link && Trusted(p, p.parts.size() - 1);
    struct stat st;
    if (kind != Kind::File && kind != Kind::Dir && !follow) return -1;
    if (host::sys.fstatat(node->fd, e.host.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    uint8_t found = AttributesOf(st);
    if (found == 0 || ((found & dos::FA_DIREC) && !(attrib & dos::FA_DIREC))) return -1;
    FillFound(blk, e.dos, found, st);
    return 0;
}

}  // namespace plat
