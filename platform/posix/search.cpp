#include <fcntl.h>

#include <cstring>
#include <ctime>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

uint8_t AttributesOf(const struct stat& st) {
    uint8_t readonly = (st.st_mode & S_IWUSR) ? 0 : dos::FA_RDONLY;
    if (S_ISREG(st.st_mode)) return dos::FA_ARCH | readonly;
    if (S_ISDIR(st.st_mode)) return dos::FA_DIREC | readonly;
    return 0;  // devices, FIFOs, sockets and links are never shown
}

// The found name, cut to the record's room as snprintf would cut it.
static void PutName(dos::ffblk* blk, const char* name) {
    size_t n = strnlen(name, sizeof blk->ff_name - 1);
    memcpy(blk->ff_name, name, n);
    blk->ff_name[n] = 0;
}

void FillFound(dos::ffblk* blk, const char* name, uint8_t attrib, const struct stat& st) {
    blk->ff_attrib = attrib;
    struct tm t;
    time_t mtime = st.st_mtime;
    localtime_r(&mtime, &t);
    int year = t.tm_year + 1900 < 1980 ? 0 : t.tm_year + 1900 - 1980;
    blk->ff_ftime = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    blk->ff_fdate = uint16_t((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    uint64_t size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    blk->ff_fsize = int32_t(uint32_t(size > 0xFFFFFFFFull ? 0xFFFFFFFFull : size));
    PutName(blk, name);
}

// Files always qualify; directories only when the search asks for them.
static bool Qualifies(uint8_t attrib, uint8_t wanted) {
    return attrib != 0 && (!(attrib & dos::FA_DIREC) || (wanted & dos::FA_DIREC));
}

// What a search returns for a file comes from the listing alone, with no
// status call per entry: its name and the archive bit. Size, date and the
// read-only bit are left zero; a lookup of a single name (FindOne) asks the
// host for them.
static void FillListed(dos::ffblk* blk, uint8_t attrib) {
    blk->ff_attrib = attrib;
    blk->ff_ftime = 0;
    blk->ff_fdate = 0;
    blk->ff_fsize = 0;
}

// An entry's DOS name is a whole record's room, its end within it: copied
// as one block.
static_assert(sizeof(EntryName::dos) == sizeof(dos::ffblk::ff_name), "a DOS name fills ff_name");
static void PutEntryName(dos::ffblk* blk, const EntryName& e) { memcpy(blk->ff_name, e.dos, sizeof blk->ff_name); }

int16_t NextMatch(dos::ffblk* blk) {
    SearchState s;
    memcpy(&s, plat::SearchStateOf(blk), sizeof s);
    DirNode* node = NodeBySerial(s.serial);
    if (!node) return -1;
    int16_t result = -1;
    if (node->is_root) s.dots = 2;  // a drive's root and the host root list no "." and ".."
    if (s.dots < 2)  // past them, as almost every call is, nothing to ask
        if (const char* dots = NextDots(&s.dots, s.attrib, s.fcb)) {
            FillListed(blk, dos::FA_DIREC);
            PutName(blk, dots);
            result = 0;
        }
    while (result != 0 && s.next < s.end) {
        Kind kind = node->kinds[s.next];
        const EntryName& e = node->names.entries[s.next++];
        if (!e.alive || (kind != Kind::File && kind != Kind::Dir) || !FcbMatch(s.fcb, e.dos))
            continue;
        uint8_t attrib = kind == Kind::Dir ? dos::FA_DIREC : dos::FA_ARCH;
        if (!Qualifies(attrib, s.attrib)) continue;
        if (attrib & dos::FA_DIREC) {
            // A directory is looked at: one that is a kernel's view is never
            // entered. One the listing showed that is gone or no directory
            // now is returned as listed: the walk's attempt to enter it then
            // says that it could not, where leaving it out would say nothing.
            struct stat st;
            if (host::sys.fstatat(node->fd, e.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(st.st_mode))
                FillListed(blk, dos::FA_DIREC);
            else if (KernelView(node, e.host.c_str(), st))
                continue;
            else
                FillFound(blk, e.dos, AttributesOf(st), st);
        } else {
            FillListed(blk, attrib);
        }
        PutEntryName(blk, e);
        NoteFound(node, s.next - 1);
        result = 0;
    }
    memcpy(plat::SearchStateOf(blk), &s, sizeof s);
    // A search for files is a walk about to open them, and then to go into
    // the subdirectories; one that asks for directories is looking for where
    // to go next.
    if (result != 0) {
        dos::_doserrno = dos::DOSERR_NOMORE;
        if (!(s.attrib & dos::FA_DIREC)) ListAheadAfter(node, s.end);
    } else if (!(s.attrib & dos::FA_DIREC) && ReadAheadThreads() > 1) {  // one thread reads nothing ahead
        ReadAheadAfter(node, s.next, s.end, s.fcb);
    }
    return result;
}

}  // namespace plat
