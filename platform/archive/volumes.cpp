// Multi-volume sets, known by their names: a raw or 7-Zip split (NAME.001,
// NAME.002, ...), a split ZIP (NAME.z01, NAME.z02, ..., NAME.zip last), and
// RAR volumes (NAME.part1.rar, NAME.part2.rar, ... or NAME.rar, NAME.r00,
// NAME.r01, ...). A set is one container, opened from its first volume;
// the others are its parts.
#include <cctype>
#include <cstring>
#include <map>

#include "platform/archive/archive.h"

namespace plat {

enum class Scheme : uint8_t { Numbered, SplitZip, RarParts, RarOld };

// Where a name stands in a set: its scheme, the name without the volume's
// suffix, and its place (1 for the first volume).
struct VolumeName {
    Scheme scheme;
    std::string stem;
    uint32_t place;
};
// A split ZIP's .zip comes after all its .zNN.
constexpr uint32_t LAST_PLACE = UINT32_MAX;

static bool EndsWithNoCase(const std::string& s, size_t at, const char* tail) {
    size_t n = strlen(tail);
    if (at + n != s.size()) return false;
    for (size_t i = 0; i < n; i++)
        if (tolower(static_cast<unsigned char>(s[at + i])) != tail[i]) return false;
    return true;
}

// The number of the digits s holds from `from` to `to` (at least `least` of
// them, at most nine), or -1.
static int64_t DigitsAt(const std::string& s, size_t from, size_t to, size_t least) {
    if (to < from + least || to - from > 9) return -1;
    int64_t n = 0;
    for (size_t i = from; i < to; i++) {
        if (!isdigit(static_cast<unsigned char>(s[i]))) return -1;
        n = n * 10 + (s[i] - '0');
    }
    return n;
}

// A name's place in the set it may belong to, by its suffix; false for a
// name of no set's form.
static bool ParseVolumeName(const std::string& name, VolumeName* v) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    v->stem = name.substr(0, dot);
    int64_t n = DigitsAt(name, dot + 1, name.size(), 3);
    if (n >= 1) {
        v->scheme = Scheme::Numbered;
        v->place = uint32_t(n);
        return true;
    }
    if (dot + 1 < name.size() && tolower(static_cast<unsigned char>(name[dot + 1])) == 'z' &&
        (n = DigitsAt(name, dot + 2, name.size(), 2)) >= 1) {
        v->scheme = Scheme::SplitZip;
        v->place = uint32_t(n);
        return true;
    }
    if (EndsWithNoCase(name, dot, ".zip")) {
        v->scheme = Scheme::SplitZip;
        v->place = LAST_PLACE;
        return true;
    }
    if (dot + 1 < name.size() && tolower(static_cast<unsigned char>(name[dot + 1])) == 'r' &&
        (n = DigitsAt(name, dot + 2, name.size(), 2)) >= 0) {
        v->scheme = Scheme::RarOld;
        v->place = uint32_t(n + 2);
        return true;
    }
    if (!EndsWithNoCase(name, dot, ".rar")) return false;
    // NAME.partN.rar: ".part" and digits before ".rar".
    size_t part = v->stem.rfind('.');
    bool parts = part != std::string::npos && EndsWithNoCase(v->stem.substr(0, part + 5), part, ".part");
    if (parts && (n = DigitsAt(v->stem, part + 5, v->stem.size(), 1)) >= 1) {
        v->scheme = Scheme::RarParts;
        v->place = uint32_t(n);
        v->stem = v->stem.substr(0, part);
        return true;
    }
    v->scheme = Scheme::RarOld;
    v->place = 1;
    return true;
}

static void SplitHostPath(const std::string& host, std::string* dir, std::string* name) {
    size_t slash = host.rfind('/');
    *dir = slash == std::string::npos ? "." : host.substr(0, slash + 1);
    *name = slash == std::string::npos ? host : host.substr(slash + 1);
}

// The names beside one in its directory that belong to its set, by place.
static std::map<uint32_t, std::string> SetBeside(const std::string& dir, const VolumeName& of) {
    std::map<uint32_t, std::string> set;
    for (const std::string& name : HostDirectoryNames(dir)) {
        VolumeName v;
        if (ParseVolumeName(name, &v) && v.scheme == of.scheme && v.stem == of.stem) set.emplace(v.place, name);
    }
    return set;
}

int LaterVolumes(const std::string& first, std::vector<std::string>* later) {
    std::string dir, name;
    SplitHostPath(first, &dir, &name);
    VolumeName v;
    if (!ParseVolumeName(name, &v) || v.place != 1) return 0;
    std::map<uint32_t, std::string> set = SetBeside(dir, v);
    set.erase(1);
    // A lone NAME.rar or NAME.001 is a container of its own; a split ZIP's
    // first part without its last is a set cut short.
    bool last_needed = v.scheme == Scheme::SplitZip;
    if (set.empty() && !last_needed) return 0;
    uint32_t expected = 2;
    for (const auto& volume : set) {
        if (volume.first == LAST_PLACE) break;
        if (volume.first != expected++) return -1;
        later->push_back(dir + volume.second);
    }
    if (last_needed) {
        if (!set.count(LAST_PLACE)) return -1;
        later->push_back(dir + set[LAST_PLACE]);
    }
    return 1;
}

// The name the first volume of a later one's set has: its number made 1 in
// as many digits, or a split ZIP's .zip its .z01 and a RAR's .rNN its .rar,
// these in either case (zip names the parts of UP.ZIP UP.z01, UP.z02).
static std::string FirstVolumeName(const std::string& name, const VolumeName& v, bool upper) {
    if (v.scheme == Scheme::SplitZip && v.place == LAST_PLACE) return v.stem + (upper ? ".Z01" : ".z01");
    if (v.scheme == Scheme::RarOld) return v.stem + (upper ? ".RAR" : ".rar");
    // The digits end the name, or (NAME.partN.rar) come before ".rar".
    size_t end = v.scheme == Scheme::RarParts ? name.size() - 4 : name.size();
    size_t start = end;
    while (start > 0 && isdigit(static_cast<unsigned char>(name[start - 1]))) start--;
    return name.substr(0, start) + std::string(end - start - 1, '0') + "1" + name.substr(end);
}

bool LaterVolumeOf(const std::string& host, std::string* first) {
    std::string dir, name;
    SplitHostPath(host, &dir, &name);
    VolumeName v;
    if (!ParseVolumeName(name, &v) || v.place == 1) return false;
    for (bool upper : {false, true}) {
        *first = dir + FirstVolumeName(name, v, upper);
        if (HostFileExists(*first)) return true;
    }
    return false;
}

}  // namespace plat
