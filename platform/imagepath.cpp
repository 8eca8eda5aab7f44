/*
 * Splits the volume number off a mapping such as PATH@N, and words the line that says why a drive
 * cannot be used.
 */
#include <cstdlib>

#include "platform/imagefile.h"
#include "platform/internal.h"

namespace plat {

bool SplitVolumeSuffix(const std::string& where, std::string* file, unsigned* volume) {
    size_t at = where.rfind('@');
    // At most three digits may follow the "@", so n stays within 999: "disk.img@12" gives 12,
    // "disk.img@1000" is refused.
    if (at == std::string::npos || at == 0 || at + 1 == where.size() || where.size() - at > 4)
        return false;
    unsigned n = 0;
    for (size_t i = at + 1; i < where.size(); i++) {
        if (where[i] < '0' || where[i] > '9') return false;
        n = n * 10 + unsigned(where[i] - '0');
    }
    if (n == 0) return false;
    *file = where.substr(0, at);
    *volume = n;
    return true;
}

// Control characters of a name are not sent to a terminal as they are.
static std::string Printable(const std::string& s) {
    std::string out;
    // Unsigned, so bytes from 0x80 up, as in UTF-8 names, are kept.
    for (unsigned char c : s) out += c < 0x20 || c == 0x7F ? '?' : char(c);
    return out;
}

void SayDriveNotThere(char drive, const std::string& file, const std::string& why) {
    ScreenAside(std::string("Drive ") + drive + ": " + Printable(file) + ": " + Printable(why));
}

}  // namespace plat
