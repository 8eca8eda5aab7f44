// Drives substituted for deep directories, as SUBST made them on DOS.
#include "platform/way.h"

namespace plat {

static bool taken[26];
static DosPath target[26];
static uint32_t changes;

uint32_t SubstitutionsMade() { return changes; }

const DosPath* Substituted(char drive) {
    if (drive < 'A' || drive > 'Z' || !taken[drive - 'A']) return nullptr;
    return &target[drive - 'A'];
}

}  // namespace plat

namespace dos {

char subst(const char* dir) {
    plat::Tick();
    for (char drive = 'Z'; drive >= 'A'; drive--) {
        if (plat::taken[drive - 'A'] || plat::DriveExists(drive)) continue;
        // Parsed now: a directory on another substituted drive is kept as
        // the path that drive stands for, whatever becomes of it.
        plat::target[drive - 'A'] = plat::ParsePath(dir);
        plat::taken[drive - 'A'] = true;
        plat::changes++;
        return drive;
    }
    return 0;
}

void unsubst(char drive) {
    if (drive < 'A' || drive > 'Z') return;
    plat::taken[drive - 'A'] = false;
    plat::changes++;
}

}  // namespace dos
