// The Sleuth Kit, opened when the first image drive is reached
// (platform/library.h): the image way calls TSK's functions by their own
// names, and each is defined here as a call through the library's slot. A
// function the way starts to call gets a line in the list and a definition
// below, or the link fails.
#include "platform/image/image.h"
#include "platform/library.h"

namespace {

// One list feeds the slots, so a slot is picked by the function's name (I_tsk_fs_read for
// tsk_fs_read) and no number is kept by hand. The order of the names carries no meaning for the
// definitions below.
#define VIRAZAP_TSK_FUNCTIONS(F)                                                                   \
    F(tsk_error_reset) F(tsk_fs_close) F(tsk_fs_dir_close) F(tsk_fs_dir_get) F(tsk_fs_dir_getsize) \
    F(tsk_fs_dir_open_meta) F(tsk_fs_file_attr_get) F(tsk_fs_file_attr_get_idx)                    \
    F(tsk_fs_file_attr_getsize) F(tsk_fs_file_close) F(tsk_fs_file_open_meta) F(tsk_fs_file_read)   \
    F(tsk_fs_open_img) F(tsk_fs_open_vol) F(tsk_fs_read) F(tsk_img_close)                          \
    F(tsk_img_open_external) F(tsk_img_open_utf8_sing) F(tsk_vs_close) F(tsk_vs_open) F(tsk_vs_part_get)

VIRAZAP_LIBRARY_SLOTS(VIRAZAP_TSK_FUNCTIONS);
// TskLoaded and ForgetTsk both work on this record, and it points at the same slots the calls
// below go through.
plat::Library tsk = {VIRAZAP_TSK_SONAME, NAMES, slots, FUNCTION_COUNT, 0, {}};

}  // namespace

namespace plat {

// A drive of 0 asks quietly: the load is tried just the same, but a failure is told by the result
// alone. The file serves only the message, which names it beside the drive letter and the loader's
// reason.
bool TskLoaded(char drive, const std::string& file) {
    if (LoadLibrary(tsk)) return true;
    if (drive) SayDriveNotThere(drive, file, "The Sleuth Kit cannot be loaded (" + tsk.why + ")");
    return false;
}

void ForgetTsk() { ForgetLibrary(tsk); }

}  // namespace plat

// Each call goes to the library's function of the same name. Before the
// library is loaded (never: the way asks TskLoaded first) a call fails.

extern "C" {

// Callers reset TSK's error state after successes and failures alike, so this has to be harmless
// with an empty slot: it then does nothing.
VIRAZAP_HIDDEN void tsk_error_reset() {
    if (slots[I_tsk_error_reset]) VIRAZAP_LIBRARY_FUNCTION(tsk_error_reset)();
}
// The close functions return nothing, so an empty slot makes them do nothing. No object is lost by
// that, since the open calls below give null while their slots are empty.
VIRAZAP_HIDDEN void tsk_fs_close(TSK_FS_INFO* fs) {
    if (slots[I_tsk_fs_close]) VIRAZAP_LIBRARY_FUNCTION(tsk_fs_close)(fs);
}
VIRAZAP_HIDDEN void tsk_fs_dir_close(TSK_FS_DIR* dir) {
    if (slots[I_tsk_fs_dir_close]) VIRAZAP_LIBRARY_FUNCTION(tsk_fs_dir_close)(dir);
}
VIRAZAP_HIDDEN void tsk_fs_file_close(TSK_FS_FILE* file) {
    if (slots[I_tsk_fs_file_close]) VIRAZAP_LIBRARY_FUNCTION(tsk_fs_file_close)(file);
}
VIRAZAP_HIDDEN void tsk_img_close(TSK_IMG_INFO* img) {
    if (slots[I_tsk_img_close]) VIRAZAP_LIBRARY_FUNCTION(tsk_img_close)(img);
}
VIRAZAP_HIDDEN void tsk_vs_close(TSK_VS_INFO* vs) {
    if (slots[I_tsk_vs_close]) VIRAZAP_LIBRARY_FUNCTION(tsk_vs_close)(vs);
}
VIRAZAP_HIDDEN TSK_FS_FILE* tsk_fs_dir_get(const TSK_FS_DIR* dir, size_t i) {
    return VIRAZAP_LIBRARY_CALL(tsk_fs_dir_get, nullptr, dir, i);
}
VIRAZAP_HIDDEN size_t tsk_fs_dir_getsize(const TSK_FS_DIR* dir) {
    // The result is unsigned: -1 would turn into a huge count and send a loop over entries far out
    // of range, while 0 makes it run no times.
    return VIRAZAP_LIBRARY_CALL(tsk_fs_dir_getsize, 0, dir);
}
VIRAZAP_HIDDEN TSK_FS_DIR* tsk_fs_dir_open_meta(TSK_FS_INFO* fs, TSK_INUM_T addr) {
    return VIRAZAP_LIBRARY_CALL(tsk_fs_dir_open_meta, nullptr, fs, addr);
}
VIRAZAP_HIDDEN const TSK_FS_ATTR* tsk_fs_file_attr_get(TSK_FS_FILE* file) {
    // Null is also TSK's answer for a file without a usable attribute; MapForWriting takes it as
    // no map and refuses the open for writing.
    return VIRAZAP_LIBRARY_CALL(tsk_fs_file_attr_get, nullptr, file);
}
VIRAZAP_HIDDEN const TSK_FS_ATTR* tsk_fs_file_attr_get_idx(TSK_FS_FILE* file, int i) {
    return VIRAZAP_LIBRARY_CALL(tsk_fs_file_attr_get_idx, nullptr, file, i);
}
VIRAZAP_HIDDEN int tsk_fs_file_attr_getsize(TSK_FS_FILE* file) {
    // This count is signed, and -1 is TSK's own error value, so failure stays distinct from a file
    // with 0 attributes.
    return VIRAZAP_LIBRARY_CALL(tsk_fs_file_attr_getsize, -1, file);
}
// Passing null for file, as image::Open does, has TSK allocate the structure; the caller then owns
// it and gives it back through tsk_fs_file_close.
VIRAZAP_HIDDEN TSK_FS_FILE* tsk_fs_file_open_meta(TSK_FS_INFO* fs, TSK_FS_FILE* file, TSK_INUM_T addr) {
    return VIRAZAP_LIBRARY_CALL(tsk_fs_file_open_meta, nullptr, fs, file, addr);
}
VIRAZAP_HIDDEN ssize_t tsk_fs_file_read(TSK_FS_FILE* file, TSK_OFF_T offset, char* buf, size_t len,
                                        TSK_FS_FILE_READ_FLAG_ENUM flags) {
    // ReadAt stops at any result of 0 or less and reports the bytes it already has: a failure
    // after 4096 of 10000 bytes returns 4096, and one on the first read returns -1.
    return VIRAZAP_LIBRARY_CALL(tsk_fs_file_read, -1, file, offset, buf, len, flags);
}
// The offset is in bytes from the start of the image, not in sectors: a file system at sector 63
// of a disk with 512-byte sectors is opened at 63 * 512 = 32256.
VIRAZAP_HIDDEN TSK_FS_INFO* tsk_fs_open_img(TSK_IMG_INFO* img, TSK_OFF_T offset, TSK_FS_TYPE_ENUM type) {
    return VIRAZAP_LIBRARY_CALL(tsk_fs_open_img, nullptr, img, offset, type);
}
VIRAZAP_HIDDEN TSK_FS_INFO* tsk_fs_open_vol(const TSK_VS_PART_INFO* part, TSK_FS_TYPE_ENUM type) {
    return VIRAZAP_LIBRARY_CALL(tsk_fs_open_vol, nullptr, part, type);
}
VIRAZAP_HIDDEN ssize_t tsk_fs_read(TSK_FS_INFO* fs, TSK_OFF_T offset, char* buf, size_t len) {
    return VIRAZAP_LIBRARY_CALL(tsk_fs_read, -1, fs, offset, buf, len);
}
VIRAZAP_HIDDEN TSK_IMG_INFO* tsk_img_open_utf8_sing(const char* image, TSK_IMG_TYPE_ENUM type,
                                                    unsigned int sector_size) {
    return VIRAZAP_LIBRARY_CALL(tsk_img_open_utf8_sing, nullptr, image, type, sector_size);
}
// TSK keeps the three callbacks in the image structure and calls them later, so they and what they
// use must outlast the image, up to and including its tsk_img_close.
VIRAZAP_HIDDEN TSK_IMG_INFO* tsk_img_open_external(void* ext, TSK_OFF_T size, unsigned int sector_size,
                                                   ssize_t (*read)(TSK_IMG_INFO*, TSK_OFF_T, char*, size_t),
                                                   void (*close)(TSK_IMG_INFO*),
                                                   void (*imgstat)(TSK_IMG_INFO*, FILE*)) {
    return VIRAZAP_LIBRARY_CALL(tsk_img_open_external, nullptr, ext, size, sector_size, read, close, imgstat);
}
VIRAZAP_HIDDEN TSK_VS_INFO* tsk_vs_open(TSK_IMG_INFO* img, TSK_DADDR_T offset, TSK_VS_TYPE_ENUM type) {
    return VIRAZAP_LIBRARY_CALL(tsk_vs_open, nullptr, img, offset, type);
}
VIRAZAP_HIDDEN const TSK_VS_PART_INFO* tsk_vs_part_get(const TSK_VS_INFO* vs, TSK_PNUM_T i) {
    // The partition belongs to the volume system it was asked of, so the pointer is good only
    // until tsk_vs_close; callers don't free it.
    return VIRAZAP_LIBRARY_CALL(tsk_vs_part_get, nullptr, vs, i);
}

}  // extern "C"
