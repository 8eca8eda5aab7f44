/*
 * Reports the screen model's cursor, counted from 1, without asking the terminal.
 */
#include "platform/internal.h"

namespace dos {

int16_t wherey() {
    plat::Tick();
    return int16_t(plat::ScreenY());
}

int16_t wherex() {
    plat::Tick();
    return int16_t(plat::ScreenX());
}

}  // namespace dos
