/*
 * Hides the screen's cursor for type 0 and shows it otherwise.
 */
#include "platform/internal.h"

namespace dos {

void _setcursortype(int16_t type) {
    plat::Tick();
    plat::ScreenCursor(type != 0);
}

}  // namespace dos
