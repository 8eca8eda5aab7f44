// Directories of image drives, listed once per run through TSK, with the
// DOS name and attributes of every entry in the file system's own order.
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "platform/image/image.h"

namespace plat {

struct Listing {
    std::unique_ptr<ImageDir> dir;
    uint64_t used;
};
static std::map<std::pair<char, TSK_INUM_T>, Listing> listed;
static uint64_t uses;

static void DosTime(time_t when, uint16_t* time, uint16_t* date) {
    struct tm t;
    localtime_r(&when, &t);
    int year = t.tm_year + 1900 < 1980 ? 0 : t.tm_year + 1900 - 1980;
    *time = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    *date = uint16_t((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

// NTFS keeps a DOS name as a file-name attribute of its own namespace (2).
static bool NtfsDosName(TSK_FS_FILE* f, TSK_INUM_T parent, std::string* out) {
    int count = tsk_fs_file_attr_getsize(f);
    for (int i = 0; i < count; i++) {
        const TSK_FS_ATTR* a = tsk_fs_file_attr_get_idx(f, i);
        if (!a || a->type != TSK_FS_ATTR_TYPE_NTFS_FNAME || !(a->flags & TSK_FS_ATTR_RES)) continue;
        const uint8_t* b = a->rd.buf;
        if (a->rd.buf_size < 66 || b[65] != 2) continue;
        uint64_t dir = 0;
        for (int k = 0; k < 6; k++) dir |= uint64_t(b[k]) << (8 * k);
        unsigned length = b[64];
        if (dir != parent || length == 0 || length > 12 || 66 + 2 * length > a->rd.buf_size) continue;
        std::string name;
        for (unsigned k = 0; k < length; k++) {
            if (b[67 + 2 * k] != 0 || b[66 + 2 * k] >= 0x80) return false;
            name += char(b[66 + 2 * k]);
        }
        char valid[13];
        if (!ValidShortName(name, valid)) return false;
        *out = name;
        return true;
    }
    return false;
}

// The name that stands as an 8.3 name, if any: ISO 9660 level-1 names lose
// their version (";1") and a bare dot.
static std::string Candidate(const Volume* v, const std::string& name) {
    if (v->fs->ftype != TSK_FS_TYPE_ISO9660) return name;
    std::string s = name.substr(0, name.find(';'));
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// The names TSK gives an exFAT root's own metadata entries.
static bool ExfatMetadata(const char* name) {
    for (const char* own : {"$ALLOC_BITMAP", "$UPCASE_TABLE", "$TEX_FAT", "$ACCESS_CONTROL_TABLE",
                            "$VOLUME_GUID"})
        if (strcmp(name, own) == 0) return true;
    return false;
}

static bool Shown(const Volume* v, const ImageDir& dir, TSK_FS_FILE* f) {
    const TSK_FS_NAME* n = f->name;
    if (!n || !f->meta || (n->flags & TSK_FS_NAME_FLAG_UNALLOC)) return false;
    if (n->type == TSK_FS_NAME_TYPE_VIRT || n->type == TSK_FS_NAME_TYPE_VIRT_DIR) return false;
    if (strcmp(n->name, ".") == 0 || strcmp(n->name, "..") == 0 || n->name[0] == 0) return false;
    if (v->ntfs && n->meta_addr < 24) return false;  // the volume's own metadata files
    if (v->exfat && dir.root && ExfatMetadata(n->name)) return false;
    return f->meta->type == TSK_FS_META_TYPE_REG || f->meta->type == TSK_FS_META_TYPE_DIR;
}

// Fills e and its name from the FAT short entry of f; false when the slot
// TSK's address points at is not the entry TSK describes.
static bool FromSlot(Volume* v, TSK_FS_FILE* f, ImageEntry& e, NewName& name) {
    uint8_t slot[32];
    e.slot = SlotOf(v, f->name->meta_addr);
    bool dir = f->meta->type == TSK_FS_META_TYPE_DIR;
    if (!ReadSlot(v, e.slot, slot) ||
        !SlotMatches(slot, f->name->name, f->name->shrt_name, dir, uint64_t(f->meta->size)))
        return false;
    char stored[13];
    SlotName(slot, stored);
    name.short_name = stored;
    name.as_stored = true;
    e.attrib = slot[11] & 0x3F;
    e.time = uint16_t(slot[22] | (slot[23] << 8));
    e.date = uint16_t(slot[24] | (slot[25] << 8));
    e.fat_entry = true;
    return true;
}

// Adds what DOS would show of f; volume labels and what is no file or
// directory are left out.
static void Keep(Volume* v, ImageDir& dir, TSK_FS_FILE* f, std::vector<NewName>& names) {
    if (!Shown(v, dir, f)) return;
    ImageEntry e = {};
    NewName name;
    name.host = f->name->name;
    e.inum = f->name->meta_addr;
    bool is_dir = f->meta->type == TSK_FS_META_TYPE_DIR;
    uint64_t size = is_dir ? 0 : uint64_t(f->meta->size);
    e.size = uint32_t(size > 0xFFFFFFFFull ? 0xFFFFFFFFull : size);
    if (v->fat && FromSlot(v, f, e, name)) {
        if (e.attrib & dos::FA_LABEL) return;
    } else {
        if (name.host.find("(Volume Label Entry)") != std::string::npos) return;
        bool readonly = !(f->meta->mode & (TSK_FS_META_MODE_IWUSR | TSK_FS_META_MODE_IWGRP |
                                            TSK_FS_META_MODE_IWOTH));
        e.attrib = uint8_t((is_dir ? dos::FA_DIREC : dos::FA_ARCH) | (readonly ? dos::FA_RDONLY : 0));
        DosTime(f->meta->mtime, &e.time, &e.date);
        if (!(v->ntfs && NtfsDosName(f, dir.inum, &name.short_name))) name.short_name = Candidate(v, name.host);
    }
    dir.entries.push_back(e);
    names.push_back(name);
}

// Lets go of the least recently used listing.
static void LetOneGo() {
    auto oldest = listed.begin();
    for (auto i = listed.begin(); i != listed.end(); ++i)
        if (i->second.used < oldest->second.used) oldest = i;
    listed.erase(oldest);
}

ImageDir* ListDir(char drive, TSK_INUM_T inum, bool root) {
    auto known = listed.find({drive, inum});
    if (known != listed.end()) {
        known->second.used = ++uses;
        return known->second.dir.get();
    }
    Volume* v = VolumeOf(drive);
    // The Sleuth Kit lists its own directory of orphan files by a search of
    // the whole volume, which a crafted entry naming that directory sends
    // into itself (a deadlock): no entry reaches it.
    if (!v || inum == TSK_FS_ORPHANDIR_INUM(v->fs)) return nullptr;
    TSK_FS_DIR* d = tsk_fs_dir_open_meta(v->fs, inum);
    if (!d) {
        tsk_error_reset();
        return nullptr;
    }
    auto listing = std::make_unique<ImageDir>();
    ImageDir& dir = *listing;
    dir.drive = drive;
    dir.inum = inum;
    dir.root = root;
    size_t count = tsk_fs_dir_getsize(d);
    std::vector<NewName> names;
    for (size_t i = 0; i < count; i++) {
        TSK_FS_FILE* f = tsk_fs_dir_get(d, i);
        if (!f) continue;
        Keep(v, dir, f, names);
        tsk_fs_file_close(f);
    }
    tsk_fs_dir_close(d);
    tsk_error_reset();
    if (v->fat) DropPastEnd(v, dir, names);
    AddNames(dir.names, std::move(names));
    if (listed.size() >= LISTINGS_KEPT) LetOneGo();
    listed[{drive, inum}] = Listing{std::move(listing), ++uses};
    return &dir;
}

// Each level is looked up by its address, so ".." never meets a listing
// that was let go.
ImageDir* ResolveImageDir(const DosPath& path, size_t count) {
    Volume* v = VolumeOf(path.drive);
    if (!v) return nullptr;
    std::vector<TSK_INUM_T> chain{v->fs->root_inum};
    ImageDir* dir = ListDir(path.drive, chain.back(), true);
    for (size_t i = 0; i < count && dir; i++) {
        const std::string& part = path.parts[i];
        if (part == "..") {
            if (chain.size() > 1) chain.pop_back();
        } else {
            uint32_t index = FindName(dir->names, part);
            if (index == NO_IMAGE_ENTRY || !(dir->entries[index].attrib & dos::FA_DIREC)) return nullptr;
            chain.push_back(dir->entries[index].inum);
        }
        dir = ListDir(path.drive, chain.back(), chain.size() == 1);
    }
    return dir;
}

ImageNamed ResolveImageName(const DosPath& path) {
    ImageNamed n;
    if (path.parts.empty()) return n;
    for (const std::string& part : path.parts)
        if (HasWildcards(part.c_str())) return n;
    ImageDir* dir = ResolveImageDir(path, path.parts.size() - 1);
    if (!dir) return n;
    uint32_t index = FindName(dir->names, path.parts.back());
    if (index == NO_IMAGE_ENTRY) return n;
    n.dir = dir;
    n.index = index;
    return n;
}

void ForgetImageDirsOf(char drive) {
    for (auto i = listed.begin(); i != listed.end();)
        i = i->first.first == drive ? listed.erase(i) : std::next(i);
}

void ForgetImageDirs() {
    listed.clear();
    uses = 0;
}

}  // namespace plat
