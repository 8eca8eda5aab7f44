#include "platform/dos.h"

namespace dos {

char* strupr(char* s) {
    for (char* p = s; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
    return s;
}

}  // namespace dos
