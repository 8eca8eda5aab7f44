#include <cstring>

#include "platform/image/image.h"

namespace plat {

void FillImageFound(dos::ffblk* blk, const ImageEntry& e, const char* dos) {
    blk->ff_attrib = e.attrib;
    blk->ff_ftime = e.time;
    blk->ff_fdate = e.date;
    blk->ff_fsize = int32_t(e.size);
    snprintf(blk->ff_name, sizeof blk->ff_name, "%s", dos);
}

// DOS's rule: an entry that is hidden, system or a directory is found only
// when the search asks for each of those attributes it has.
static bool Qualifies(uint8_t attrib, uint8_t wanted) {
    uint8_t special = dos::FA_HIDDEN | dos::FA_SYSTEM | dos::FA_DIREC;
    return (attrib & special & ~wanted) == 0;
}

static void FillDots(dos::ffblk* blk, const char* dots) {
    ImageEntry e = {};
    e.attrib = dos::FA_DIREC;
    FillImageFound(blk, e, dots);
}

int16_t NextImageMatch(dos::ffblk* blk) {
    ImageSearch s;
    memcpy(&s, SearchStateOf(blk), sizeof s);
    TSK_INUM_T inum = TSK_INUM_T(s.inum_low) | (TSK_INUM_T(s.inum_high) << 32);
    const ImageDir* listing = s.drive ? ListDir(s.drive, inum, s.root) : nullptr;
    if (!listing) {
        dos::_doserrno = dos::DOSERR_NOMORE;
        return -1;
    }
    const ImageDir& dir = *listing;
    int16_t result = -1;
    if (dir.root) s.dots = 2;  // a volume's root lists no "." and ".."
    if (const char* dots = NextDots(&s.dots, s.attrib, s.fcb)) {
        FillDots(blk, dots);
        result = 0;
    }
    while (result != 0 && s.next < dir.entries.size()) {
        const char* name = dir.names.entries[s.next].dos;
        const ImageEntry& e = dir.entries[s.next++];
        if (!FcbMatch(s.fcb, name) || !Qualifies(e.attrib, s.attrib)) continue;
        FillImageFound(blk, e, name);
        result = 0;
    }
    memcpy(SearchStateOf(blk), &s, sizeof s);
    if (result != 0) dos::_doserrno = dos::DOSERR_NOMORE;
    return result;
}

}  // namespace plat

namespace image {

// A failed find: -1, with the reason in _doserrno.
static int16_t Fail(int16_t why) {
    dos::_doserrno = why;
    return -1;
}

int16_t FindFirst(const plat::DosPath& p, dos::ffblk* blk, int16_t attrib) {
    plat::ImageSearch s = {};
    memcpy(plat::SearchStateOf(blk), &s, sizeof s);  // findnext after a failure finds nothing
    // A mask ending in a separator names a directory and no entry in it.
    if (p.parts.empty() || p.trailing) {
        bool there = plat::ResolveImageDir(p, p.parts.size()) != nullptr;
        return Fail(there ? dos::DOSERR_NOFILE : dos::DOSERR_NOPATH);
    }
    for (size_t i = 0; i + 1 < p.parts.size(); i++)
        if (plat::HasWildcards(p.parts[i].c_str())) return Fail(dos::DOSERR_NOPATH);
    const plat::ImageDir* dir = plat::ResolveImageDir(p, p.parts.size() - 1);
    if (!dir) return Fail(dos::DOSERR_NOPATH);
    const char* last = p.parts.back().c_str();
    if (!plat::HasWildcards(last)) {
        // One name: found as any routine would find it, and findnext finds no more.
        const plat::ImageDir& d = *dir;
        uint32_t index = plat::FindName(d.names, last);
        if (index == plat::NO_IMAGE_ENTRY) return Fail(dos::DOSERR_NOFILE);
        const plat::ImageEntry& e = d.entries[index];
        if ((e.attrib & dos::FA_DIREC) && !(attrib & dos::FA_DIREC)) return Fail(dos::DOSERR_NOFILE);
        plat::FillImageFound(blk, e, d.names.entries[index].dos);
        return 0;
    }
    s.inum_low = uint32_t(dir->inum);
    s.inum_high = uint32_t(uint64_t(dir->inum) >> 32);
    s.drive = dir->drive;
    s.root = dir->root;
    s.attrib = uint8_t(attrib);
    plat::PatternToFcb(last, s.fcb);
    memcpy(plat::SearchStateOf(blk), &s, sizeof s);
    return plat::NextImageMatch(blk);
}

int16_t FindNext(dos::ffblk* blk) { return plat::NextImageMatch(blk); }

// An image holds no links to follow.
void TrustPath(const plat::DosPath&) {}

}  // namespace image
