// libqcow, opened when the first qcow2 disk is reached (platform/library.h).
#include <libqcow.h>

#include "platform/image/image.h"
#include "platform/library.h"

namespace {

// F is applied to each name in turn, so whatever is built from the list has the names in one
// order. A name here needs a definition with libqcow's own signature at the end of the file, and a
// definition there needs its name here for its slot.
#define VIRAZAP_QCOW_FUNCTIONS(F)                                                                \
    F(libqcow_error_free) F(libqcow_file_close) F(libqcow_file_free) F(libqcow_file_get_media_size) \
    F(libqcow_file_initialize) F(libqcow_file_open) F(libqcow_file_read_buffer_at_offset)         \
    F(libqcow_file_set_parent_file)

VIRAZAP_LIBRARY_SLOTS(VIRAZAP_QCOW_FUNCTIONS);
// This record and the definitions below share one slots array: LoadLibrary is handed the record,
// and each call afterwards goes through slots.
plat::Library qcow = {VIRAZAP_QCOW_SONAME, NAMES, slots, FUNCTION_COUNT, 0, {}};

}  // namespace

namespace plat {

// The reason is written only on failure; after true, *why still holds what the caller had in it.
// The pointer is not checked, so it must not be null.
bool QcowLoaded(std::string* why) {
    if (LoadLibrary(qcow)) return true;
    *why = qcow.why;
    return false;
}

}  // namespace plat

extern "C" {

// With no result to report failure by, the slot is tested by hand, and an empty one leaves the
// call without effect.
VIRAZAP_HIDDEN void libqcow_error_free(libqcow_error_t** e) {
    if (slots[I_libqcow_error_free]) VIRAZAP_LIBRARY_FUNCTION(libqcow_error_free)(e);
}
VIRAZAP_HIDDEN int libqcow_file_close(libqcow_file_t* f, libqcow_error_t** e) {
    // -1 is libqcow's own error result (close gives 0 when it succeeds, most others 1), so a
    // caller's usual test covers a library that is not there.
    return VIRAZAP_LIBRARY_CALL(libqcow_file_close, -1, f, e);
}
VIRAZAP_HIDDEN int libqcow_file_free(libqcow_file_t** f, libqcow_error_t** e) {
    return VIRAZAP_LIBRARY_CALL(libqcow_file_free, -1, f, e);
}
VIRAZAP_HIDDEN int libqcow_file_get_media_size(libqcow_file_t* f, size64_t* size, libqcow_error_t** e) {
    return VIRAZAP_LIBRARY_CALL(libqcow_file_get_media_size, -1, f, size, e);
}
VIRAZAP_HIDDEN int libqcow_file_initialize(libqcow_file_t** f, libqcow_error_t** e) {
    return VIRAZAP_LIBRARY_CALL(libqcow_file_initialize, -1, f, e);
}
VIRAZAP_HIDDEN int libqcow_file_open(libqcow_file_t* f, const char* name, int flags, libqcow_error_t** e) {
    return VIRAZAP_LIBRARY_CALL(libqcow_file_open, -1, f, name, flags, e);
}
VIRAZAP_HIDDEN ssize_t libqcow_file_read_buffer_at_offset(libqcow_file_t* f, void* buf, size_t size,
                                                          off64_t offset, libqcow_error_t** e) {
    // Here the result is a byte count, and 0 would pass for a read that found nothing; -1 keeps
    // failure apart from it.
    return VIRAZAP_LIBRARY_CALL(libqcow_file_read_buffer_at_offset, -1, f, buf, size, offset, e);
}
VIRAZAP_HIDDEN int libqcow_file_set_parent_file(libqcow_file_t* f, libqcow_file_t* parent, libqcow_error_t** e) {
    return VIRAZAP_LIBRARY_CALL(libqcow_file_set_parent_file, -1, f, parent, e);
}

}  // extern "C"
