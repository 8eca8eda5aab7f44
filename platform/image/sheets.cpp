// libcdio finds a cdrdao table's track files from the working directory,
// and a cue sheet's first track file from the sheet's own name (its stem
// and .bin) whatever the sheet says. So a sheet is read through a copy in
// a directory of its own: every file it names made absolute against the
// sheet's directory, and beside the copy of a cue sheet its stem's .bin
// standing for the first file it names; the copy is gone once libcdio has
// read it. Nothing of the process changes.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "platform/image/image.h"

namespace plat {

constexpr size_t SHEET_MOST = 64 * 1024;  // far more than 99 tracks take

// The line with the name after FILE or DATAFILE made absolute; the name
// (absolute) in *named.
static std::string AbsoluteNames(const std::string& line, const std::string& dir, std::string* named) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos) return line;
    size_t word_end = line.find_first_of(" \t", at);
    std::string word = line.substr(at, word_end == std::string::npos ? std::string::npos : word_end - at);
    if ((word != "FILE" && word != "DATAFILE") || word_end == std::string::npos) return line;
    size_t start = line.find_first_not_of(" \t", word_end);
    if (start == std::string::npos) return line;
    bool quoted = line[start] == '"';
    size_t name_start = quoted ? start + 1 : start;
    size_t name_end = quoted ? line.find('"', name_start) : line.find_first_of(" \t", name_start);
    if (name_end == std::string::npos) name_end = line.size();
    std::string name = line.substr(name_start, name_end - name_start);
    if (name.empty()) return line;
    if (name[0] != '/') name = dir + "/" + name;
    if (named->empty()) *named = name;
    std::string rest = line.substr(quoted && name_end < line.size() ? name_end + 1 : name_end);
    return line.substr(0, start) + "\"" + name + "\"" + rest;
}

bool CopySheet(const Volume& v, bool toc, SheetCopy* out) {
    const HostImage& h = v.image->host;
    uint64_t size = h.seen[2];
    if (size == 0 || size > SHEET_MOST) return false;
    std::string text(size_t(size), '\0');
    if (ReadImage(h, &text[0], text.size(), 0) != long(text.size())) return false;
    std::string file = AbsoluteHostPath(v.file);
    std::string dir = file.substr(0, file.rfind('/'));
    std::string copy, first;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        copy += AbsoluteNames(line, dir, &first) + "\n";
        at = end + 1;
    }
    if (first.empty()) return false;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/virazap-sheet-XXXXXX";
    if (!mkdtemp(&pattern[0])) return false;
    out->dir = pattern;
    out->sheet = pattern + (toc ? "/disc.toc" : "/disc.cue");
    out->bin = toc ? "" : pattern + "/disc.bin";
    FILE* f = fopen(out->sheet.c_str(), "wb");
    bool ok = f && fwrite(copy.data(), 1, copy.size(), f) == copy.size();
    if (f && fclose(f) != 0) ok = false;
    if (ok && !toc) ok = symlink(first.c_str(), out->bin.c_str()) == 0;
    if (!ok) RemoveSheet(out);
    return ok;
}

void RemoveSheet(SheetCopy* s) {
    if (s->dir.empty()) return;
    unlink(s->sheet.c_str());
    if (!s->bin.empty()) unlink(s->bin.c_str());
    rmdir(s->dir.c_str());
    *s = SheetCopy();
}

}  // namespace plat
