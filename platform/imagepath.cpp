#include <cstdlib>

#include "platform/imagefile.h"

namespace plat {

bool SplitVolumeSuffix(const std::string& where, std::string* file, unsigned* volume) {
    size_t at = where.rfind('@');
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

}  // namespace plat
