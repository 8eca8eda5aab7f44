// libcdio, opened when the first cue sheet, Nero image or cdrdao table of
// contents is reached (platform/library.h): it parses the sheet, finds the
// track files it names and gives each data track's sectors as 2048 bytes of
// user data, whatever the track's mode and sector size.
#include <cdio/cdio.h>
#include <cdio/logging.h>

#include "platform/image/image.h"
#include "platform/library.h"

namespace {

#define VIRAZAP_CDIO_FUNCTIONS(F)                                                              \
    F(cdio_destroy) F(cdio_get_first_track_num) F(cdio_get_num_tracks) F(cdio_get_track_format) \
    F(cdio_get_track_last_lsn) F(cdio_get_track_lsn) F(cdio_log_set_handler) F(cdio_open_cdrdao) \
    F(cdio_open_cue) F(cdio_open_nrg) F(cdio_read_data_sectors)

VIRAZAP_LIBRARY_SLOTS(VIRAZAP_CDIO_FUNCTIONS);
plat::Library cdio = {VIRAZAP_CDIO_SONAME, NAMES, slots, FUNCTION_COUNT, 0, {}};

// libcdio says on standard error what it finds wrong in a sheet; a broken
// dump is said on its row instead.
void Quiet(cdio_log_level_t, const char[]) {}

}  // namespace

namespace plat {

bool CdioLoaded(std::string* why) {
    bool first = cdio.state == 0;
    if (!LoadLibrary(cdio)) {
        *why = cdio.why;
        return false;
    }
    if (first) VIRAZAP_LIBRARY_FUNCTION(cdio_log_set_handler)(Quiet);
    return true;
}

}  // namespace plat

extern "C" {

VIRAZAP_HIDDEN void cdio_destroy(CdIo_t* p) {
    if (slots[I_cdio_destroy]) VIRAZAP_LIBRARY_FUNCTION(cdio_destroy)(p);
}
VIRAZAP_HIDDEN track_t cdio_get_first_track_num(const CdIo_t* p) {
    return VIRAZAP_LIBRARY_CALL(cdio_get_first_track_num, track_t(CDIO_INVALID_TRACK), p);
}
VIRAZAP_HIDDEN track_t cdio_get_num_tracks(const CdIo_t* p) {
    return VIRAZAP_LIBRARY_CALL(cdio_get_num_tracks, track_t(CDIO_INVALID_TRACK), p);
}
VIRAZAP_HIDDEN track_format_t cdio_get_track_format(const CdIo_t* p, track_t t) {
    return slots[I_cdio_get_track_format] ? VIRAZAP_LIBRARY_FUNCTION(cdio_get_track_format)(p, t) : TRACK_FORMAT_ERROR;
}
VIRAZAP_HIDDEN lsn_t cdio_get_track_last_lsn(const CdIo_t* p, track_t t) {
    return VIRAZAP_LIBRARY_CALL(cdio_get_track_last_lsn, lsn_t(CDIO_INVALID_LSN), p, t);
}
VIRAZAP_HIDDEN lsn_t cdio_get_track_lsn(const CdIo_t* p, track_t t) {
    return VIRAZAP_LIBRARY_CALL(cdio_get_track_lsn, lsn_t(CDIO_INVALID_LSN), p, t);
}
VIRAZAP_HIDDEN cdio_log_handler_t cdio_log_set_handler(cdio_log_handler_t h) {
    return VIRAZAP_LIBRARY_CALL(cdio_log_set_handler, nullptr, h);
}
VIRAZAP_HIDDEN CdIo_t* cdio_open_cdrdao(const char* name) {
    return VIRAZAP_LIBRARY_CALL(cdio_open_cdrdao, nullptr, name);
}
VIRAZAP_HIDDEN CdIo_t* cdio_open_cue(const char* name) { return VIRAZAP_LIBRARY_CALL(cdio_open_cue, nullptr, name); }
VIRAZAP_HIDDEN CdIo_t* cdio_open_nrg(const char* name) { return VIRAZAP_LIBRARY_CALL(cdio_open_nrg, nullptr, name); }
VIRAZAP_HIDDEN driver_return_code_t cdio_read_data_sectors(const CdIo_t* p, void* buf, lsn_t lsn,
                                                           uint16_t size, uint32_t count) {
    return slots[I_cdio_read_data_sectors] ? VIRAZAP_LIBRARY_FUNCTION(cdio_read_data_sectors)(p, buf, lsn, size, count)
                                           : DRIVER_OP_UNINIT;
}

}  // extern "C"
