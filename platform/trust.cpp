// The path given on the command line: links (or, on Windows, reparse
// points) within it are the user's to name and are followed; below it none is.
#include "platform/internal.h"

namespace plat {

static bool trust_set = false;
static Base trust_base = Base::Cwd;
static char trust_drive = 0;
static std::vector<std::string> trust_parts;

void TrustFirstMask(const DosPath& mask) {
    if (!trust_set) TrustMask(mask);
}

void TrustMask(const DosPath& mask) {
    trust_set = true;
    trust_parts.clear();
    trust_base = mask.base;
    trust_drive = mask.drive;
    for (const std::string& part : mask.parts) {
        if (HasWildcards(part.c_str())) break;
        trust_parts.push_back(Upper(part));
    }
}

bool Trusted(const DosPath& path, size_t index) {
    if (!trust_set || path.base != trust_base || path.drive != trust_drive) return false;
    if (index >= trust_parts.size()) return false;
    for (size_t j = 0; j <= index; j++)
        if (Upper(path.parts[j]) != trust_parts[j]) return false;
    return true;
}

void ForgetTrust() {
    trust_set = false;
    trust_parts.clear();
}

}  // namespace plat
