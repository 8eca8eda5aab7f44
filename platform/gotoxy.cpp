/*
 * Passes a cursor move on to the screen code after a tick.
 */
#include "platform/internal.h"

namespace dos {

void gotoxy(int16_t x, int16_t y) {
    plat::Tick();
    plat::ScreenGoto(x, y);
}

}  // namespace dos
