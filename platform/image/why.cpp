// Why a drive mapped to an image cannot be used: a mistyped path and an
// image the program cannot read must not look alike.
#include <cstring>

#include "platform/image/image.h"

namespace plat {

// A word for the shell: quoted unless it holds only characters that stand.
static std::string ForShell(const std::string& s) {
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789/._-+:,@%") == std::string::npos)
        return s;
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The name of a format The Sleuth Kit does not read, from its first bytes;
// null for anything else.
static const char* UnreadFormat(const uint8_t* b, long n) {
    if (n >= 8 && memcmp(b, "QFI\xfb", 4) == 0 && b[7] == 1) return "QCOW";
    if (n >= 4 && memcmp(b, "QED", 4) == 0) return "QED";
    if (n >= 8 && memcmp(b, "vhdxfile", 8) == 0) return "VHDX";
    return nullptr;
}

// Where a converted copy would go: beside the image, its extension .raw.
static std::string RawName(const std::string& file) {
    size_t slash = file.rfind('/'), dot = file.rfind('.');
    std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)
                           ? file.substr(0, dot) : file;
    return stem + ".raw";
}

static std::string Why(const Volume& v, ImageTrouble trouble) {
    if (trouble == ImageTrouble::NotReadable) return "not readable by this user";
    if (trouble != ImageTrouble::None) return "not found";
    uint8_t head[512];
    long n = v.image ? ReadImage(v.image->host, head, sizeof head, 0) : -1;
    if (n == 0) return "an empty file";
    if (v.missing_segment)
        return "segment " + std::to_string(v.missing_segment) + " of its EWF set is missing or damaged";
    if (!v.external_why.empty()) return v.external_why;
    if (const char* format = UnreadFormat(head, n))
        return std::string("a ") + format + " image, a format The Sleuth Kit does not read; " +
               "a raw copy can be read: qemu-img convert -O raw " + ForShell(v.file) + " " +
               ForShell(RawName(v.file));
    std::string reads = "no file system The Sleuth Kit reads";
    if (v.number) return reads + " in volume " + std::to_string(v.number);
    return v.vs ? reads + " in any of its " + std::to_string(v.vs->part_count) + " volumes" : reads;
}

void SayWhyNotThere(char drive, const Volume& v, ImageTrouble trouble) {
    SayDriveNotThere(drive, v.file, Why(v, trouble));
}

}  // namespace plat
