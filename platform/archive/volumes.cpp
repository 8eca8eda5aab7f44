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

// ---- a CD dumped as a sheet (cue sheet, cdrdao table) and its track files -----

static bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The file a sheet's line names when it is a cue sheet's FILE line or a
// cdrdao table's FILE or DATAFILE line ("" else): the name in quotes, or up
// to the first blank; only its last component.
static std::string FileOfCueLine(const std::string& line) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos) return "";
    if (line.compare(at, 5, "FILE ") == 0)
        at += 5;
    else if (line.compare(at, 9, "DATAFILE ") == 0)
        at += 9;
    else
        return "";
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return "";
    size_t end = line[at] == '"' ? line.find('"', ++at) : line.find_first_of(" \t", at);
    std::string file = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t slash = file.find_last_of("/\\");
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The track files the cue sheet at host path cue names.
static void TracksOfCueSheet(const std::string& cue, std::vector<std::string>* tracks) {
    constexpr size_t MOST = 65536;  // a sheet is a few lines; more is no sheet
    int fd = OpenHostFile(cue);
    if (fd < 0) return;
    std::string text(MOST, '\0');
    long got = ReadHost(fd, &text[0], MOST, 0);
    CloseHost(fd);
    text.resize(got > 0 ? size_t(got) : 0);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string file = FileOfCueLine(line);
        if (!file.empty()) tracks->push_back(file);
        at = end == std::string::npos ? text.size() : end + 1;
    }
}

// Asked of every container in a directory: the sheets of the last one
// asked about are kept.
static std::string sheets_of;
static std::vector<std::string> tracks_named;

bool TrackOfACueSheet(const std::string& host) {
    std::string dir, name;
    SplitHostPath(host, &dir, &name);
    if (dir != sheets_of) {
        sheets_of = dir;
        tracks_named.clear();
        for (const std::string& other : HostDirectoryNames(dir))
            if (other.size() > 4 && (EndsWithNoCase(other, other.size() - 4, ".cue") ||
                                     EndsWithNoCase(other, other.size() - 4, ".toc")))
                TracksOfCueSheet(dir + other, &tracks_named);
    }
    for (const std::string& track : tracks_named)
        if (SameNoCase(track, name)) return true;
    return false;
}

}  // namespace plat
