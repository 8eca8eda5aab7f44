/*
 * Forwards the DOS-style container and message calls to plat, converting flags, paths and answers.
 */
#include "platform/containers.h"
#include "platform/internal.h"

namespace dos {

void _dos_lookinside(int16_t on) { plat::LookInsideContainers(on != 0); }

int16_t _dos_throughcontainer(const char* path) {
    plat::Tick();
    plat::DosPath p;
    plat::ParseInto(path, &p);
    return plat::PathThroughContainer(p) ? 1 : 0;
}

void _dos_aside(const char* line) { plat::ScreenAside(line); }

int16_t _dos_container(const char* name) {
    plat::Tick();
    // Handed on unchanged, not folded to 0 or 1: callers tell verdicts above 1 apart.
    return plat::ContainerVerdict(name);
}

}  // namespace dos
