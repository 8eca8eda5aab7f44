// DOS names for host names, and DOS's wildcard match.
#include <cstdio>
#include <cstring>

#include "platform/internal.h"

namespace plat {

// For each byte, what it stands as in a short name (upper-cased), or 0
// where DOS forbids it (bytes above 127 too).
struct ShortChars256 {
    char of[256];
};

static constexpr ShortChars256 ShortCharTable() {
    ShortChars256 t{};
    for (int c = 0; c < 256; c++) {
        int u = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
        bool valid = (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        for (const char* p = "!#$%&'()-@^_`{}~"; *p; p++) valid = valid || u == *p;
        t.of[c] = valid ? char(u) : 0;
    }
    return t;
}

static constexpr ShortChars256 SHORT_CHAR = ShortCharTable();

std::string Upper(const std::string& s) {
    std::string u = s;
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return u;
}

std::string Lower(const std::string& s) {
    std::string u = s;
    for (char& c : u)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return u;
}

bool ValidShortName(const std::string& host, char out[13]) {
    size_t size = host.size();
    if (size > 12) return false;  // eight, a dot and three at most
    // One pass: every character but the first dot may stand in a short name.
    size_t dot = size;
    for (size_t i = 0; i < size; i++) {
        char c = SHORT_CHAR.of[uint8_t(host[i])];
        if (!c && (host[i] != '.' || dot != size)) return false;
        if (!c) dot = i;
        out[i] = c ? c : '.';
    }
    out[size] = 0;
    size_t ext = dot == size ? 0 : size - dot - 1;
    return dot != 0 && dot <= 8 && ext <= 3 && (dot == size || ext != 0);
}

// The characters of s[0, count) that may stand in a short name, at most
// keep of them, written to out: blanks and dots dropped, other characters
// DOS forbids (and bytes above 127) become "_". How many were written.
static size_t ShortChars(const char* s, size_t count, size_t keep, char* out) {
    size_t n = 0;
    for (size_t i = 0; i < count && n < keep; i++) {
        if (s[i] == ' ' || s[i] == '.') continue;
        char c = SHORT_CHAR.of[uint8_t(s[i])];
        out[n++] = c ? c : '_';
    }
    return n;
}

void AliasStemOf(const std::string& host, AliasStem* stem) {
    *stem = AliasStem{};  // AliasNumbered copies its pieces whole
    size_t start = host.find_first_not_of('.');
    if (start == std::string::npos) start = host.size();
    const char* name = host.data() + start;
    size_t len = host.size() - start;
    size_t dot = std::string::npos;
    for (size_t i = len; i-- > 0;)
        if (name[i] == '.') {
            dot = i;
            break;
        }
    stem->base_len = uint8_t(ShortChars(name, dot == std::string::npos ? len : dot, sizeof stem->base, stem->base));
    if (dot != std::string::npos)
        stem->ext_len = uint8_t(ShortChars(name + dot + 1, len - dot - 1, sizeof stem->ext, stem->ext));
}

void AliasNumbered(const AliasStem& stem, unsigned n, char out[13]) {
    char number[12];  // "~" and n's digits, at its end
    size_t first = sizeof number;
    do {
        number[--first] = char('0' + n % 10);
        n /= 10;
    } while (n);
    number[--first] = '~';
    size_t digits = sizeof number - first;
    size_t keep = 8 - digits;
    if (keep > 6) keep = 6;
    // Base, number, dot and extension in full, then cut to 12 characters.
    // Each piece is copied whole and overwritten from where it ends.
    char whole[6 + sizeof number + 1 + sizeof stem.ext] = {0};
    memcpy(whole, stem.base, sizeof stem.base);
    size_t at = stem.base_len < keep ? stem.base_len : keep;
    if (at == 0) whole[at++] = '_';
    memcpy(whole + at, number + first, digits);
    at += digits;
    if (stem.ext_len) {
        whole[at++] = '.';
        memcpy(whole + at, stem.ext, sizeof stem.ext);
        at += stem.ext_len;
    }
    if (at > 12) at = 12;
    memcpy(out, whole, 12);
    out[at] = 0;
}

void AliasName(const std::string& host, unsigned n, char out[13]) {
    AliasStem stem;
    AliasStemOf(host, &stem);
    AliasNumbered(stem, n, out);
}

bool HasWildcards(const char* s) { return strpbrk(s, "*?") != nullptr; }

// Fills width characters of fcb from text up to stop: "*" fills the rest
// with "?", blanks pad.
static const char* FillPart(char* fcb, int width, const char* text, char stop) {
    int i = 0;
    for (; *text && *text != stop; text++) {
        if (i == width) continue;
        if (*text == '*') {
            while (i < width) fcb[i++] = '?';
            continue;
        }
        fcb[i++] = char(*text >= 'a' && *text <= 'z' ? *text - 'a' + 'A' : *text);
    }
    while (i < width) fcb[i++] = ' ';
    return text;
}

void PatternToFcb(const char* pattern, char fcb[11]) {
    if (strcmp(pattern, ".") == 0 || strcmp(pattern, "..") == 0) {
        memset(fcb, ' ', 11);
        memcpy(fcb, pattern, strlen(pattern));
        return;
    }
    const char* rest = FillPart(fcb, 8, pattern, '.');
    if (*rest == '.') rest++;
    FillPart(fcb + 8, 3, rest, 0);
}

const char* NextDots(uint8_t* dots, uint8_t attrib, const char fcb[11]) {
    while (*dots < 2) {
        const char* name = (*dots)++ == 0 ? "." : "..";
        if ((attrib & dos::FA_DIREC) && FcbMatch(fcb, name)) return name;
    }
    return nullptr;
}

bool FcbMatchName(const char fcb[11], const char* name) {
    char target[11];
    PatternToFcb(name, target);
    for (int i = 0; i < 11; i++)
        if (fcb[i] != '?' && fcb[i] != target[i]) return false;
    return true;
}

}  // namespace plat
