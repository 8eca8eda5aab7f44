#include <fcntl.h>

#include <cerrno>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace tree {

// A file opened for writing is locked for as long as the handle lives, so
// two runs repairing the same file take turns and the second sees the
// first one's repair.

// No-follow, so a link put in place since the entry was listed is refused;
// non-blocking, so a FIFO put there cannot hang the open.
static const int OPEN_FLAGS = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The handle reads the file's first block into memory's, and starts with
// it cached when memory holds it as a fill would give it: the whole block,
// or all of a shorter file. What it said as a container comes with it.
static void LendFirstBlock(plat::FileMemory& m, plat::Handle* h) {
    static_assert(plat::FIRST_BLOCK == plat::HANDLE_BUFFER, "a handle's block is memory's first block");
    h->first_home = m.block;
    h->verdict_home = &m.verdict;
    if (!m.have_block || !(m.block_len == plat::FIRST_BLOCK || (m.end_known && m.end == m.block_len))) return;
    h->cached = true;
    h->cache_at_home = true;
    h->cache_start = 0;
    h->cache_len = m.block_len;
    h->first_block = m.verdict;
}

// A regular file of the listing opened for reading: the descriptor kept
// from its last close or opened by the read-ahead when there is one, else a
// fresh one. The listing said it is a regular file, so no status is asked;
// its length is learnt from the reads.
static int16_t OpenListedFile(const plat::Named& n) {
    const plat::EntryName& e = n.dir->names.entries[n.index];
    plat::FileMemory* m = plat::TakeKept(n.dir->serial, n.index);
    if (!m) m = plat::TakeReadAhead(n.dir->serial, n.index);
    int fd = m ? m->fd : plat::OpenWithRoom(n.dir->fd, e.host.c_str(), O_RDONLY | OPEN_FLAGS | O_NOFOLLOW);
    if (fd < 0) return -1;
    if (!m) m = plat::NewMemory(fd, n.dir->serial, n.index);
    uint64_t length = m && m->end_known ? m->end : plat::UNKNOWN_LENGTH;
    int16_t h = plat::NewHandle(fd, false, length);
    if (h >= 0) {
        if (m) LendFirstBlock(*m, plat::HandleFor(h));
        return h;
    }
    bool lent = m && m->lent;
    if (m) m->fd = -1;
    if (lent)
        plat::GiveBack(fd);
    else
        host::sys.close(fd);
    return -1;
}

// DOS's own refusals say why as its run-time does.
static int16_t Refused(int why) {
    errno = why;
    return -1;
}

int16_t Open(const plat::DosPath& name, uint16_t mode) {
    int access;
    switch (mode & 7) {
        case dos::OPEN_READ: access = O_RDONLY; break;
        case dos::OPEN_WRITE: access = O_WRONLY; break;
        case dos::OPEN_READWRITE: access = O_RDWR; break;
        default: return -1;
    }
    bool writes = access != O_RDONLY;
    if (writes) plat::Wrote();
    plat::Named n = plat::ResolveName(name);
    if (!n.dir) return Refused(ENOENT);
    const plat::EntryName& e = n.dir->names.entries[n.index];
    plat::Kind kind = n.dir->kinds[n.index];
    if (kind != plat::Kind::File && !(kind == plat::Kind::Link && n.follow)) return Refused(EACCES);
    if (!writes && kind == plat::Kind::File) return OpenListedFile(n);
    int fd = plat::OpenWithRoom(n.dir->fd, e.host.c_str(), access | OPEN_FLAGS | (n.follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return -1;
    struct stat st;
    // DOS refuses to write a read-only file even where the host (root) would not.
    if (host::sys.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (writes && !(st.st_mode & S_IWUSR))) {
        host::sys.close(fd);
        return Refused(EACCES);
    }
    if (writes && !plat::LockForWriting(fd, nullptr)) {
        host::sys.close(fd);
        dos::_doserrno = dos::DOSERR_SHARING;
        return Refused(EACCES);
    }
    int16_t h = plat::NewHandle(fd, writes, uint64_t(st.st_size));
    if (h < 0) host::sys.close(fd);
    return h;
}

}  // namespace tree
