// The seam between the DOS file services and the ways files are reached.
// Each way of reaching files (the host's own tree in platform/posix/ or
// platform/win32/, a disk image in platform/image/) is a folder of its own
// whose functions are gathered in one const table, plat::Way. The DOS
// routines in platform/ choose the way once, from the path, and keep it in
// the find record or the handle; platform/ways.inc lists the ways. Every
// function keeps DOS's return rules.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/dos.h"
#include "platform/internal.h"

namespace plat {

struct Way {
    // Whether this way reaches what the path names. The ways are asked in
    // the order of ways.inc; the last, the host tree, reaches everything.
    bool (*Claims)(const DosPath& path);
    // 0 and the first entry, or -1 with dos::_doserrno. The way keeps its
    // search state in SearchStateOf(blk).
    int16_t (*FindFirst)(const DosPath& mask, dos::ffblk* blk, int16_t attrib);
    int16_t (*FindNext)(dos::ffblk* blk);
    // A DOS handle from NewHandle, or -1.
    int16_t (*Open)(const DosPath& name, uint16_t mode);
    // Bytes read or written at offset (fewer only at the end of the file), or -1.
    long (*ReadAt)(const Handle& h, void* buf, size_t count, uint64_t offset);
    long (*WriteAt)(const Handle& h, const void* buf, size_t count, uint64_t offset);
    // The file's length now, or -1.
    int64_t (*Length)(const Handle& h);
    int16_t (*Commit)(const Handle& h);
    int16_t (*Close)(const Handle& h);
    int16_t (*Chmod)(const DosPath& name, int16_t func, int16_t attrib);
    // Both paths are on the same drive and reached by this way.
    int16_t (*Rename)(const DosPath& oldname, const DosPath& newname);
    int16_t (*Unlink)(const DosPath& name);
    // 0 and where the file or directory path names really lies, or -1.
    int16_t (*RealPlace)(const DosPath& path, dos::place* where);
    // A path the user typed: symbolic links along it are followed, below it
    // none ever is.
    void (*TrustPath)(const DosPath& path);
    // Lets go of everything the way holds, as a fresh run would start (tests).
    void (*Forget)();
};

// The way that reaches what path names.
const Way& WayOf(const DosPath& path);

// A find record's reserved bytes: the first names the way of its search,
// the way's own search state follows.
constexpr size_t WAY_STATE_OFFSET = 4;
constexpr size_t WAY_STATE_SIZE = sizeof(dos::ffblk::ff_reserved) - WAY_STATE_OFFSET;
inline uint8_t* SearchStateOf(dos::ffblk* blk) { return blk->ff_reserved + WAY_STATE_OFFSET; }
void SetWayOfSearch(dos::ffblk* blk, const Way& way);
// Null for a record that no findfirst has filled.
const Way* WayOfSearch(const dos::ffblk* blk);

// Lets go of everything every way holds (tests).
void ForgetEveryWay();

}  // namespace plat
