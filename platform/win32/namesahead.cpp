// Windows reads nothing ahead: the names a list opens next change nothing.
#include "platform/dos.h"

namespace dos {

void _dos_namesahead(uint64_t, const char* const*, size_t) {}

}  // namespace dos
