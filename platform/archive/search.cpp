/*
 * Answers first and next finds inside an archive from its directory tables. FindInArchive resolves
 * the directory, then either fills the record at once for a plain name or stores a search state in
 * it and hands over to NextArchiveMatch. That state is copied out of the find record, advanced and
 * copied back on each step, so a caller must leave the record's reserved bytes alone between
 * calls.
 */
#include <cstring>

#include "platform/archive/archive.h"

namespace plat {

// The search state kept in the find record's reserved bytes.
struct ArchiveSearch {
    uint32_t serial;  // the container's: a drive given to another ends the search
    uint32_t dir;
    uint32_t next;
    char drive;       // 0: the search has ended
    uint8_t attrib;
    uint8_t dots;     // 0: "." is next, 1: "..", 2: the entries
    char fcb[11];
};
static_assert(sizeof(ArchiveSearch) <= WAY_STATE_SIZE, "search state fits");

static void Fill(dos::ffblk* blk, const ArchiveEntry& e, const char* dos) {
    blk->ff_attrib = e.attrib;
    blk->ff_ftime = e.time;
    blk->ff_fdate = e.date;
    blk->ff_fsize = int32_t(e.size);
    snprintf(blk->ff_name, sizeof blk->ff_name, "%s", dos);
}

static void FillDots(dos::ffblk* blk, const char* dots) {
    ArchiveEntry e = {};
    e.attrib = dos::FA_DIREC;
    Fill(blk, e, dots);
}

static bool Qualifies(uint8_t attrib, uint8_t wanted) {
    // Files pass whatever their attributes; a directory passes only when the search asked for
    // FA_DIREC.
    return !(attrib & dos::FA_DIREC) || (wanted & dos::FA_DIREC);
}

static int16_t NextArchiveMatch(dos::ffblk* blk) {
    ArchiveSearch s;
    memcpy(&s, SearchStateOf(blk), sizeof s);
    Container* c = s.drive ? ContainerOfDrive(s.drive) : nullptr;
    ArchiveState* a = c && c->serial == s.serial ? ArchiveOf(s.drive) : nullptr;
    // An ended search has drive 0, so it lands here too and reports no more entries.
    if (!a || s.dir >= a->dirs.size()) {
        dos::_doserrno = dos::DOSERR_NOMORE;
        return -1;
    }
    const ArchiveDir& dir = a->dirs[s.dir];
    int16_t result = -1;
    if (s.dir == 0) s.dots = 2;  // the archive's root lists no "." and ".."
    if (const char* dots = NextDots(&s.dots, s.attrib, s.fcb)) {
        FillDots(blk, dots);
        result = 0;
    }
    while (result != 0 && s.next < dir.entries.size()) {
        // Moved on before the tests, so neither a rejected nor a returned entry is seen again: a
        // match at index 3 saves 4.
        uint32_t i = s.next++;
        const ArchiveEntry& e = dir.entries[i];
        const char* dos = dir.names.entries[i].dos;
        if (!FcbMatch(s.fcb, dos) || !Qualifies(e.attrib, s.attrib)) continue;
        Fill(blk, e, dos);
        result = 0;
    }
    memcpy(SearchStateOf(blk), &s, sizeof s);
    if (result != 0) dos::_doserrno = dos::DOSERR_NOMORE;
    return result;
}

}  // namespace plat

namespace plat {

// A failed find: -1, with the reason in _doserrno.
static int16_t Fail(int16_t why) {
    dos::_doserrno = why;
    return -1;
}

int16_t FindInArchive(const DosPath& p, dos::ffblk* blk, int16_t attrib) {
    ArchiveSearch s = {};
    // Stored cleared first, so after a failure or a single-name find the next call finds drive 0
    // and stops.
    memcpy(SearchStateOf(blk), &s, sizeof s);
    ArchiveState* a = ArchiveOf(p.drive);
    if (!a) return Fail(dos::DOSERR_NOPATH);
    // The path names a directory rather than an entry in one, so the find fails either way; only
    // the reason depends on whether that directory exists.
    if (p.parts.empty() || p.trailing)
        return Fail(ResolveArchiveDir(a, p, p.parts.size()) >= 0 ? dos::DOSERR_NOFILE : dos::DOSERR_NOPATH);
    for (size_t i = 0; i + 1 < p.parts.size(); i++)
        if (HasWildcards(p.parts[i].c_str())) return Fail(dos::DOSERR_NOPATH);
    // All parts but the last lead to the directory: of three parts, two are resolved.
    int64_t dir = ResolveArchiveDir(a, p, p.parts.size() - 1);
    if (dir < 0) return Fail(dos::DOSERR_NOPATH);
    const char* last = p.parts.back().c_str();
    if (!HasWildcards(last)) {
        const ArchiveDir& d = a->dirs[size_t(dir)];
        uint32_t index = LookupArchive(d, last);
        if (index == NO_ARCHIVE_ENTRY) return Fail(dos::DOSERR_NOFILE);
        const ArchiveEntry& e = d.entries[index];
        if ((e.attrib & dos::FA_DIREC) && !(attrib & dos::FA_DIREC)) return Fail(dos::DOSERR_NOFILE);
        Fill(blk, e, d.names.entries[index].dos);
        return 0;
    }
    s.serial = ContainerOfDrive(p.drive)->serial;
    s.dir = uint32_t(dir);
    s.drive = p.drive;
    s.attrib = uint8_t(attrib);
    PatternToFcb(last, s.fcb);
    memcpy(SearchStateOf(blk), &s, sizeof s);
    return NextArchiveMatch(blk);
}

int16_t NextInArchive(dos::ffblk* blk) { return NextArchiveMatch(blk); }

}  // namespace plat
