// An EWF image split into segment files (.E01, .E02, ...) is read whole or
// not at all: The Sleuth Kit opens the segments it finds by name, and the
// data of one that is missing reads as zeros.
#include <cstring>

#include "platform/image/image.h"

namespace plat {

// Each segment file begins with the signature and its number in the set, and
// ends with the section that says whether another follows or the set ends.
static const char EWF_SIGNATURE[] = "EVF\x09\x0D\x0A\xFF\x00";
constexpr size_t EWF_HEADER = 13, EWF_SECTION = 76;

static uint32_t Get16(const uint8_t* b) { return uint32_t(b[0] | (b[1] << 8)); }

static bool SectionIs(const uint8_t* section, const char* type) {
    uint8_t want[16] = {};
    memcpy(want, type, strlen(type));
    return memcmp(section, want, sizeof want) == 0;
}

// Other: a file of another version of the format (EWF2), whose sets are
// left as The Sleuth Kit reads them.
enum class SegmentEnd : uint8_t { Bad, Other, Next, Done };

// How the file ends as segment `number` of a set: Bad when it is not that.
static SegmentEnd EndOfSegment(const char* name, uint32_t number) {
    HostImage h;
    if (OpenImage(name, &h) != ImageTrouble::None) return SegmentEnd::Bad;
    uint64_t size = h.seen[2];
    uint8_t header[EWF_HEADER], end[EWF_SECTION];
    bool read = size >= EWF_HEADER + EWF_SECTION && ReadImage(h, header, sizeof header, 0) == long(sizeof header) &&
                ReadImage(h, end, sizeof end, size - sizeof end) == long(sizeof end);
    CloseImage(&h);
    if (read && memcmp(header, EWF_SIGNATURE, 8) != 0) return SegmentEnd::Other;
    if (!read || Get16(header + 9) != number) return SegmentEnd::Bad;
    if (SectionIs(end, "next")) return SegmentEnd::Next;
    return SectionIs(end, "done") ? SegmentEnd::Done : SegmentEnd::Bad;
}

uint32_t MissingSegment(const TSK_IMG_INFO* img) {
    if (img->itype != TSK_IMG_TYPE_EWF_EWF || img->num_img <= 0 || !img->images) return 0;
    uint32_t count = uint32_t(img->num_img);
    for (uint32_t i = 0; i < count; i++) {
        SegmentEnd end = EndOfSegment(img->images[i], i + 1);
        if (end == SegmentEnd::Other && i == 0) return 0;
        if (end == SegmentEnd::Bad || end == SegmentEnd::Other) return i + 1;
        if ((end == SegmentEnd::Next) == (i + 1 == count)) return i + 2;
    }
    return 0;
}

}  // namespace plat
