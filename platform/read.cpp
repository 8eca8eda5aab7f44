#include <algorithm>
#include <cstring>

#include "platform/containers.h"
#include "platform/way.h"

namespace dos {

static uint8_t* CachedBytes(plat::Handle& h) { return h.cache_at_home ? h.first_home : h.buffer; }

// The cached bytes are the first block: what it says as a container is
// told once, and where the way keeps the block when it keeps one.
static void TellFirstBlock(plat::Handle& h) {
    h.first_block = plat::FirstBlockVerdict(h, CachedBytes(h), h.cache_len);
    if (h.verdict_home) *h.verdict_home = h.first_block;
}

// Small reads (headers, section entries, table fields) come from the
// handle's buffer, filled a block at a time; large ones go straight to the
// host. Out of line, so the short path below stays short.
[[gnu::noinline]] static int16_t ReadBeyondCache(plat::Handle* h, void* buf, uint16_t count) {
    uint64_t want = count > 32767 ? 32767 : count;
    if (want > 0x100000000ull - h->pos) want = 0x100000000ull - h->pos;  // 32-bit positions
    uint64_t pos = h->pos;
    bool inside = h->cached && pos >= h->cache_start && pos + want <= h->cache_start + h->cache_len;
    bool at_end = h->cached && h->cache_len < plat::HANDLE_BUFFER && pos >= h->cache_start;
    if (!inside && !at_end && want <= plat::HANDLE_BUFFER / 2) {
        uint64_t start = pos & ~uint64_t(plat::HANDLE_BUFFER - 1);
        if (pos + want > start + plat::HANDLE_BUFFER) start = pos;
        uint64_t fill = h->size > start ? std::min<uint64_t>(plat::HANDLE_BUFFER, h->size - start) : 0;
        uint8_t* into = start == 0 && h->first_home ? h->first_home : h->buffer;
        long n = h->way->ReadAt(*h, into, size_t(fill), start);
        if (n < 0) return -1;
        h->cached = true;
        h->cache_at_home = into != h->buffer;
        h->cache_start = uint32_t(start);
        h->cache_len = uint32_t(n);
        if (start == 0 && !h->first_block) TellFirstBlock(*h);
        inside = true;
    }
    long got;
    if (inside || at_end) {
        if (h->cache_start == 0 && !h->first_block) TellFirstBlock(*h);
        uint64_t end = uint64_t(h->cache_start) + h->cache_len;
        got = pos >= end ? 0 : long(std::min<uint64_t>(want, end - pos));
        if (got > 0) memcpy(buf, CachedBytes(*h) + (pos - h->cache_start), size_t(got));
    } else {
        if (pos + want > h->size) want = h->size > pos ? h->size - pos : 0;
        got = want ? h->way->ReadAt(*h, buf, size_t(want), pos) : 0;
        if (got < 0) return -1;
    }
    h->pos = uint32_t(pos + uint64_t(got));
    return int16_t(got);
}

// Most reads are of a header or an entry the cached block holds whole.
int16_t read(int16_t handle, void* buf, uint16_t count) {
    plat::Tick();
    plat::Handle* h = plat::HandleFor(handle);
    if (!h) return -1;
    uint32_t pos = h->pos, start = h->cache_start, len = h->cache_len;
    uint32_t off = pos - start;
    // The cache holds a block at most, so a count it holds is one DOS reads
    // whole (no more than 32767).
    if (!h->cached || pos < start || off > len || count > len - off ||
        uint64_t(pos) + count > 0x100000000ull || (start == 0 && !h->first_block))
        return ReadBeyondCache(h, buf, count);
    h->pos = pos + count;
    memcpy(buf, CachedBytes(*h) + off, count);
    return int16_t(count);
}

}  // namespace dos
