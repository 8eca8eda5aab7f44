// The list of ways (ways.inc) and the choice among them.
#include "platform/way.h"

#define VIRAZAP_WAY(ns) \
    namespace ns {      \
    extern const plat::Way WAY; \
    }
#include "platform/ways.inc"
#undef VIRAZAP_WAY

namespace plat {

#define VIRAZAP_WAY(ns) &ns::WAY,
static const Way* const WAYS[] = {
#include "platform/ways.inc"
};
#undef VIRAZAP_WAY
constexpr size_t WAY_COUNT = sizeof WAYS / sizeof WAYS[0];
static_assert(WAY_COUNT < 255, "a way's number fits in a byte");

const Way& WayOf(const DosPath& path) {
    for (size_t i = 0; i + 1 < WAY_COUNT; i++)
        if (WAYS[i]->Claims(path)) return *WAYS[i];
    return *WAYS[WAY_COUNT - 1];
}

// The record keeps the way's number from 1, so a zeroed record has none.
void SetWayOfSearch(dos::ffblk* blk, const Way& way) {
    for (size_t i = 0; i < WAY_COUNT; i++)
        if (WAYS[i] == &way) blk->ff_reserved[0] = uint8_t(i + 1);
}

const Way* WayOfSearch(const dos::ffblk* blk) {
    size_t n = blk->ff_reserved[0];
    return n >= 1 && n <= WAY_COUNT ? WAYS[n - 1] : nullptr;
}

void ForgetEveryWay() {
    for (const Way* way : WAYS) way->Forget();
}

}  // namespace plat
