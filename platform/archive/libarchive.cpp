// libarchive, opened when the first container is looked into
// (platform/library.h): the archive way calls libarchive's functions by
// their own names, and each is defined here as a call through the
// library's slot. A function the way starts to call gets a line in the list
// and a definition below, or the link fails.
#include <archive.h>
#include <archive_entry.h>

#include "platform/archive/archive.h"
#include "platform/internal.h"
#include "platform/library.h"

namespace {

// F is applied to each name with nothing between the applications, so the macro passed as F must
// bring its own separators. Every name must be spelled exactly as libarchive spells it, since the
// calls below pick their slot by it, as I_archive_read_new does.
#define VIRAZAP_ARCHIVE_FUNCTIONS(F)                                                                \
    F(archive_entry_filetype) F(archive_entry_hardlink) F(archive_entry_hardlink_utf8)              \
    F(archive_entry_mtime) F(archive_entry_mtime_is_set) F(archive_entry_pathname)                  \
    F(archive_entry_pathname_utf8) F(archive_entry_size) F(archive_entry_size_is_set)               \
    F(archive_filter_bytes) F(archive_filter_count) F(archive_format) F(archive_read_data)          \
    F(archive_read_free) F(archive_read_new)                                                        \
    F(archive_read_next_header) F(archive_read_open1) F(archive_read_set_callback_data)             \
    F(archive_read_set_options) F(archive_read_set_read_callback)                                   \
    F(archive_read_set_seek_callback) F(archive_read_set_skip_callback)                             \
    F(archive_read_support_filter_bzip2) F(archive_read_support_filter_compress)                    \
    F(archive_read_support_filter_gzip) F(archive_read_support_filter_xz)                           \
    F(archive_read_support_filter_zstd) F(archive_read_support_format_7zip)                         \
    F(archive_read_support_format_cab) F(archive_read_support_format_cpio)                          \
    F(archive_read_support_format_lha) F(archive_read_support_format_rar)                           \
    F(archive_read_support_format_rar5) F(archive_read_support_format_raw)                          \
    F(archive_read_support_format_tar) F(archive_read_support_format_zip)

// This has to stand before the libarchive object, whose initializer takes NAMES, slots and
// FUNCTION_COUNT. The unnamed namespace keeps them to this file.
VIRAZAP_LIBRARY_SLOTS(VIRAZAP_ARCHIVE_FUNCTIONS);
// The initializers go by position and must follow the member order of plat::Library. A state of 0
// is what LibarchiveLoaded takes to mean that no load has been tried yet.
plat::Library libarchive = {VIRAZAP_LIBARCHIVE_SONAME, NAMES, slots, FUNCTION_COUNT, 0, {}};

}  // namespace

namespace plat {

// True when the library can be called. A failed load is told to the user only if state was 0 on
// entry: the first failure prints the reason, and a later one that finds state nonzero returns
// false in silence.
bool LibarchiveLoaded() {
    // Read before LoadLibrary, which is handed the object and may change its state; read
    // afterwards, a first failure could look like a repeated one and go unsaid.
    bool asked = libarchive.state != 0;
    if (LoadLibrary(libarchive)) return true;
    if (!asked) ScreenAside("Containers: libarchive cannot be loaded (" + libarchive.why + "), none is opened");
    return false;
}

// Works on the same object as LibarchiveLoaded, so the state left in it decides whether a later
// failure is announced again.
void ForgetLibarchive() { ForgetLibrary(libarchive); }

}  // namespace plat

// Each call goes to the library's function of the same name. Before the
// library is loaded (never: the way asks LibarchiveLoaded first) a call fails.

extern "C" {

// The second argument of VIRAZAP_LIBRARY_CALL is the result when there is no library function to
// call, picked to suit what the caller tests. Here 0 is none of the AE_IF file types, so the entry
// passes for neither a regular file nor a directory.
VIRAZAP_HIDDEN __LA_MODE_T archive_entry_filetype(struct archive_entry* e) {
    return VIRAZAP_LIBRARY_CALL(archive_entry_filetype, 0, e);
}
// Null is also libarchive's answer for an entry that is no hard link.
VIRAZAP_HIDDEN const char* archive_entry_hardlink(struct archive_entry* e) {
    return VIRAZAP_LIBRARY_CALL(archive_entry_hardlink, nullptr, e);
}
VIRAZAP_HIDDEN const char* archive_entry_hardlink_utf8(struct archive_entry* e) {
    return VIRAZAP_LIBRARY_CALL(archive_entry_hardlink_utf8, nullptr, e);
}
// 0 is a valid time as well, the start of 1970, so only archive_entry_mtime_is_set tells whether
// the entry carries one.
VIRAZAP_HIDDEN time_t archive_entry_mtime(struct archive_entry* e) { return VIRAZAP_LIBRARY_CALL(archive_entry_mtime, 0, e); }
VIRAZAP_HIDDEN int archive_entry_mtime_is_set(struct archive_entry* e) {
    return VIRAZAP_LIBRARY_CALL(archive_entry_mtime_is_set, 0, e);
}
VIRAZAP_HIDDEN const char* archive_entry_pathname(struct archive_entry* e) {
    return VIRAZAP_LIBRARY_CALL(archive_entry_pathname, nullptr, e);
}
VIRAZAP_HIDDEN const char* archive_entry_pathname_utf8(struct archive_entry* e) {
    return VIRAZAP_LIBRARY_CALL(archive_entry_pathname_utf8, nullptr, e);
}
// A size of 0 may be an empty file or an unknown length; archive_entry_size_is_set tells them
// apart. The raw format, for one, leaves the size unset.
VIRAZAP_HIDDEN la_int64_t archive_entry_size(struct archive_entry* e) {
    return VIRAZAP_LIBRARY_CALL(archive_entry_size, 0, e);
}
VIRAZAP_HIDDEN int archive_entry_size_is_set(struct archive_entry* e) {
    return VIRAZAP_LIBRARY_CALL(archive_entry_size_is_set, 0, e);
}
// In libarchive n = 0 is the filter nearest the format, counting unpacked bytes, and n = -1 the
// one nearest the file, counting packed bytes. The result -1 is also what it gives for a filter
// that does not exist.
VIRAZAP_HIDDEN la_int64_t archive_filter_bytes(struct archive* a, int n) {
    return VIRAZAP_LIBRARY_CALL(archive_filter_bytes, -1, a, n);
}
VIRAZAP_HIDDEN int archive_filter_count(struct archive* a) { return VIRAZAP_LIBRARY_CALL(archive_filter_count, 0, a); }
VIRAZAP_HIDDEN int archive_format(struct archive* a) { return VIRAZAP_LIBRARY_CALL(archive_format, 0, a); }
// The result is a byte count, with 0 for the end of the entry. The fallback must therefore be
// negative: 0 would make a failed read look like a complete, empty member.
VIRAZAP_HIDDEN la_ssize_t archive_read_data(struct archive* a, void* buf, size_t len) {
    return VIRAZAP_LIBRARY_CALL(archive_read_data, ARCHIVE_FATAL, a, buf, len);
}
VIRAZAP_HIDDEN int archive_read_free(struct archive* a) { return VIRAZAP_LIBRARY_CALL(archive_read_free, ARCHIVE_FATAL, a); }
// Written out because it takes no argument, while each use of VIRAZAP_LIBRARY_CALL here passes at
// least one. Null is also libarchive's result when memory runs out, so one test in the caller
// covers both.
VIRAZAP_HIDDEN struct archive* archive_read_new(void) {
    return slots[I_archive_read_new] ? VIRAZAP_LIBRARY_FUNCTION(archive_read_new)() : nullptr;
}
// ARCHIVE_EOF is 1 and ARCHIVE_FATAL negative, so a failure is not taken for the end of the
// archive. The entry pointer is to be used only after a result that delivers an entry.
VIRAZAP_HIDDEN int archive_read_next_header(struct archive* a, struct archive_entry** e) {
    return VIRAZAP_LIBRARY_CALL(archive_read_next_header, ARCHIVE_FATAL, a, e);
}
// The callbacks, their data and the wanted formats and filters must be set on the handle before
// this call, which starts reading through them.
VIRAZAP_HIDDEN int archive_read_open1(struct archive* a) { return VIRAZAP_LIBRARY_CALL(archive_read_open1, ARCHIVE_FATAL, a); }
VIRAZAP_HIDDEN int archive_read_set_callback_data(struct archive* a, void* data) {
    return VIRAZAP_LIBRARY_CALL(archive_read_set_callback_data, ARCHIVE_FATAL, a, data);
}
// Options go to the formats and filters already registered on the handle, so the support calls
// have to come first.
VIRAZAP_HIDDEN int archive_read_set_options(struct archive* a, const char* options) {
    return VIRAZAP_LIBRARY_CALL(archive_read_set_options, ARCHIVE_FATAL, a, options);
}
VIRAZAP_HIDDEN int archive_read_set_read_callback(struct archive* a, archive_read_callback* f) {
    return VIRAZAP_LIBRARY_CALL(archive_read_set_read_callback, ARCHIVE_FATAL, a, f);
}
// The 7-Zip reader needs seeking, and the ZIP reader needs it to work from the central directory
// at the end of the file.
VIRAZAP_HIDDEN int archive_read_set_seek_callback(struct archive* a, archive_seek_callback* f) {
    return VIRAZAP_LIBRARY_CALL(archive_read_set_seek_callback, ARCHIVE_FATAL, a, f);
}
VIRAZAP_HIDDEN int archive_read_set_skip_callback(struct archive* a, archive_skip_callback* f) {
    return VIRAZAP_LIBRARY_CALL(archive_read_set_skip_callback, ARCHIVE_FATAL, a, f);
}
// The filter calls may return ARCHIVE_WARN when libarchive was built without the codec and falls
// back on an external program, so a result other than ARCHIVE_OK is not always a failure.
VIRAZAP_HIDDEN int archive_read_support_filter_bzip2(struct archive* a) {
    return VIRAZAP_LIBRARY_CALL(archive_read_support_filter_bzip2, ARCHIVE_FATAL, a);
}
VIRAZAP_HIDDEN int archive_read_support_filter_compress(struct archive* a) {
    return VIRAZAP_LIBRARY_CALL(archive_read_support_filter_compress, ARCHIVE_FATAL, a);
}
VIRAZAP_HIDDEN int archive_read_support_filter_gzip(struct archive* a) {
    return VIRAZAP_LIBRARY_CALL(archive_read_support_filter_gzip, ARCHIVE_FATAL, a);
}
VIRAZAP_HIDDEN int archive_read_support_filter_xz(struct archive* a) {
    return VIRAZAP_LIBRARY_CALL(archive_read_support_filter_xz, ARCHIVE_FATAL, a);
}
VIRAZAP_HIDDEN int archive_read_support_filter_zstd(struct archive* a) {
    return VIRAZAP_LIBRARY_CALL(archive_read_support_filter_zstd, ARCHIVE_FATAL, a);
}
VIRAZAP_HIDDEN int archive_read_support_format_7zip(struct archive* a) {
    return VIRAZAP_LIBRARY_CALL(archive_read_support_format_7zip, ARCHIVE_FATAL, a);
}
VIRAZAP_HIDDEN int archive_read_support_format_cab(struct archive* a) {
    return VIRAZAP_LIBRARY_CALL(archive_read_support_format_cab, ARCHIVE_FATAL, a);
}
VIRAZAP_HIDDEN int archive_read_support_format_cpio(struct archive* a) {
    return VIRAZAP_LIBRARY_CALL(archive_read_support_format_cpio, ARCHIVE_FATAL, a);
}
VIRAZAP_HIDDEN int archive_read_support_format_lha(struct archive* a) {
    return VIRAZAP_LIBRARY_CALL(archive_read_support_format_lha, ARCHIVE_FATAL, a);
}
// Covers the older RAR format only; RAR 5 has a different signature and layout and a reader of its
// own, so both must be registered to read either.
VIRAZAP_HIDDEN int archive_read_support_format_rar(struct archive* a) {
    return VIRAZAP_LIBRARY_CALL(archive_read_support_format_rar, ARCHIVE_FATAL, a);
}
VIRAZAP_HIDDEN int archive_read_support_format_rar5(struct archive* a) {
    return VIRAZAP_LIBRARY_CALL(archive_read_support_format_rar5, ARCHIVE_FATAL, a);
}
// Raw accepts any non-empty data as a single entry named "data", which is how a lone compressed
// file without an archive inside is read. It bids lowest, so a real format wins when both are
// registered.
VIRAZAP_HIDDEN int archive_read_support_format_raw(struct archive* a) {
    return VIRAZAP_LIBRARY_CALL(archive_read_support_format_raw, ARCHIVE_FATAL, a);
}
VIRAZAP_HIDDEN int archive_read_support_format_tar(struct archive* a) {
    return VIRAZAP_LIBRARY_CALL(archive_read_support_format_tar, ARCHIVE_FATAL, a);
}
// Registers libarchive's streaming and seeking ZIP readers together.
VIRAZAP_HIDDEN int archive_read_support_format_zip(struct archive* a) {
    return VIRAZAP_LIBRARY_CALL(archive_read_support_format_zip, ARCHIVE_FATAL, a);
}

}  // extern "C"
