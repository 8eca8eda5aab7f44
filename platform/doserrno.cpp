#include "platform/dos.h"

namespace dos {

int16_t _doserrno = 0;

}  // namespace dos
