// What has been read of files opened for reading, so that the scan's second
// open of a file and its header reads cost no host call: DOS closes a file
// between classifying and scanning it, and the PE reader reads the headers
// anew at every call.
#include <algorithm>
#include <cstring>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"

namespace plat {

// A few: the walk has one file open at a time; more open handles go without.
constexpr int RECORDS = 4;
static FileMemory records[RECORDS];
// Keep lets go of the one kept before, so at most one is kept: this one.
static FileMemory* kept_record = nullptr;

FileMemory* MemoryFor(int fd) {
    for (FileMemory& m : records)
        if (m.fd == fd && !m.kept) return &m;
    return nullptr;
}

static void Clear(FileMemory& m) {
    m.have_block = m.have_region = m.end_known = m.length_known = false;
    m.block_len = m.region_len = 0;
    m.verdict = 0;
}

FileMemory* NewMemory(int fd, uint32_t serial, uint32_t index) {
    for (FileMemory& m : records) {
        if (m.fd >= 0) continue;
        m.fd = fd;
        m.kept = false;
        m.lent = false;
        m.serial = serial;
        m.index = index;
        Clear(m);
        return &m;
    }
    return nullptr;
}

static void Release(FileMemory& m) {
    if (&m == kept_record) kept_record = nullptr;
    if (m.lent)
        GiveBack(m.fd);
    else
        host::sys.close(m.fd);
    m.fd = -1;
    m.lent = false;
    m.kept = false;
}

FileMemory* TakeKept(uint32_t serial, uint32_t index) {
    FileMemory* m = kept_record;
    if (!m) return nullptr;
    if (m->serial != serial || m->index != index) {
        Release(*m);  // the next open is of another file: this one is done
        return nullptr;
    }
    m->kept = false;
    kept_record = nullptr;
    return m;
}

void Keep(FileMemory* m) {
    if (kept_record) Release(*kept_record);
    m->kept = true;
    kept_record = m;
}

bool Recall(const FileMemory& m, void* buf, size_t count, uint64_t offset, long* got) {
    if (m.end_known) {
        if (offset >= m.end) {
            *got = 0;
            return true;
        }
        count = size_t(std::min<uint64_t>(count, m.end - offset));
    }
    const uint8_t* from = nullptr;
    if (m.have_block && offset + count <= m.block_len) from = m.block + offset;
    if (!from && m.have_region && offset >= m.region_at && offset + count <= m.region_at + m.region_len)
        from = m.region + (offset - m.region_at);
    if (!from) return false;
    if (buf != from) memcpy(buf, from, count);
    *got = long(count);
    return true;
}

void Remember(FileMemory& m, const void* buf, size_t count, uint64_t offset, long got) {
    if (got < 0) return;
    if (size_t(got) < count) {
        m.end_known = true;
        m.end = offset + uint64_t(got);
    }
    if (offset == 0 && size_t(got) <= FIRST_BLOCK) {
        if (buf != m.block) memcpy(m.block, buf, size_t(got));
        m.block_len = uint32_t(got);
        m.have_block = true;
        m.verdict = 0;  // not yet told of these bytes
    } else if (offset != 0 && size_t(got) <= ENTRY_REGION) {
        memcpy(m.region, buf, size_t(got));
        m.region_len = uint32_t(got);
        m.region_at = offset;
        m.have_region = true;
    }
}

void Wrote() {
    DiscardReadAhead();
    ListingsMayHaveChanged();
    for (FileMemory& m : records) {
        if (m.fd < 0) continue;
        // An open handle whose cached first block is m's keeps those bytes:
        // only its own reads fill the block again.
        if (m.kept)
            Release(m);
        else
            Clear(m);
    }
}

void ForgetMemory() {
    for (FileMemory& m : records)
        if (m.fd >= 0 && m.kept) Release(m);
    // Open ones are closed with their handles, before this: a handle's
    // cached first block may be a record's.
    for (FileMemory& m : records) {
        m.fd = -1;
        m.lent = false;
    }
}

}  // namespace plat
