// zlib, opened when the first ZIP member is inflated by our own reader
// (platform/library.h): libarchive needs it too, so it is there wherever
// archives are read. Each function called is defined here as a call
// through the library's slot.
#include <zlib.h>

#include "platform/archive/archive.h"
#include "platform/library.h"

namespace {

#define VIRAZAP_ZLIB_FUNCTIONS(F) F(crc32) F(inflate) F(inflateEnd) F(inflateInit2_) F(inflateReset)

VIRAZAP_LIBRARY_SLOTS(VIRAZAP_ZLIB_FUNCTIONS);
plat::Library zlib = {VIRAZAP_ZLIB_SONAME, NAMES, slots, FUNCTION_COUNT, 0, {}};

}  // namespace

namespace plat {

bool ZlibLoaded() { return LoadLibrary(zlib); }

void ForgetZlib() { ForgetLibrary(zlib); }

}  // namespace plat

extern "C" {

VIRAZAP_HIDDEN uLong crc32(uLong crc, const Bytef* buf, uInt len) { return VIRAZAP_LIBRARY_CALL(crc32, 0, crc, buf, len); }
VIRAZAP_HIDDEN int inflate(z_streamp strm, int flush) { return VIRAZAP_LIBRARY_CALL(inflate, Z_STREAM_ERROR, strm, flush); }
VIRAZAP_HIDDEN int inflateEnd(z_streamp strm) { return VIRAZAP_LIBRARY_CALL(inflateEnd, Z_STREAM_ERROR, strm); }
VIRAZAP_HIDDEN int inflateInit2_(z_streamp strm, int windowBits, const char* version, int stream_size) {
    return VIRAZAP_LIBRARY_CALL(inflateInit2_, Z_STREAM_ERROR, strm, windowBits, version, stream_size);
}
VIRAZAP_HIDDEN int inflateReset(z_streamp strm) { return VIRAZAP_LIBRARY_CALL(inflateReset, Z_STREAM_ERROR, strm); }

}  // extern "C"
