/*
 * Steps a DOS search through a cached directory listing. The position is kept in the caller's
 * block, copied out and back on each call, and names its directory by serial, so a search ends
 * once that directory has left the chain.
 */
#include <cstdio>
#include <cstring>

#include "platform/win32/host.h"
#include "platform/win32/tree.h"

namespace plat {

uint8_t DosAttributes(const Entry& e) {
    return uint8_t(e.attrib & (dos::FA_RDONLY | dos::FA_HIDDEN | dos::FA_SYSTEM | dos::FA_DIREC |
                               dos::FA_ARCH));
}

bool Qualifies(uint8_t attrib, uint8_t wanted) {
    // Read-only and archive never exclude an entry. A hidden directory (0x12) with wanted 0x10
    // leaves 0x02, so it is refused.
    uint8_t special = attrib & (dos::FA_HIDDEN | dos::FA_SYSTEM | dos::FA_DIREC);
    return (special & ~wanted) == 0;
}

void FillFound(dos::ffblk* blk, const char* name, const Entry& e) {
    blk->ff_attrib = DosAttributes(e);
    FILETIME local;
    WORD date = 0, time = 0;
    if (FileTimeToLocalFileTime(&e.mtime, &local)) FileTimeToDosDateTime(&local, &date, &time);
    blk->ff_ftime = time;
    blk->ff_fdate = date;
    uint64_t size = (e.attrib & FILE_ATTRIBUTE_DIRECTORY) ? 0 : e.size;
    // Larger sizes are capped at 0xFFFFFFFF, which reads as -1 in the signed field.
    blk->ff_fsize = int32_t(uint32_t(size > 0xFFFFFFFFull ? 0xFFFFFFFFull : size));
    snprintf(blk->ff_name, sizeof blk->ff_name, "%s", name);
}

int16_t NextMatch(dos::ffblk* blk) {
    SearchState s;
    memcpy(&s, SearchStateOf(blk), sizeof s);
    DirNode* node = NodeBySerial(s.serial);
    if (!node) return -1;
    int16_t result = -1;
    while (s.dots < 2 && node->has_dots) {
        const char* dots = s.dots == 0 ? "." : "..";
        const Entry& e = node->dots[s.dots++];
        // s.dots has already moved on, hence the - 1; a dot entry refused here is not tried again.
        if ((s.attrib & dos::FA_DIREC) && FcbMatch(s.fcb, dots) && node->dot_seen[s.dots - 1]) {
            FillFound(blk, dots, e);
            result = 0;
            break;
        }
    }
    if (result != 0) s.dots = 2;
    // Reparse points that lead elsewhere are never shown, so no walk enters one.
    while (result != 0 && s.next < s.end) {
        const EntryName& name = node->names.entries[s.next];
        // Killed entries keep their index and new ones land past s.end, so changes during a walk
        // do not shift the position.
        const Entry& e = node->entries[s.next++];
        if (!name.alive || e.link || !FcbMatch(s.fcb, name.dos)) continue;
        if (!Qualifies(DosAttributes(e), s.attrib)) continue;
        FillFound(blk, name.dos, e);
        result = 0;
    }
    memcpy(SearchStateOf(blk), &s, sizeof s);
    if (result != 0) dos::_doserrno = dos::DOSERR_NOMORE;
    return result;
}

}  // namespace plat
