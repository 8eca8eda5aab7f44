// DOS names for host names, and DOS's wildcard match.
#include <cstdio>
#include <cstring>

#include "platform/internal.h"

namespace plat {

static bool ValidChar(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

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
    std::string u = Upper(host);
    size_t dot = u.find('.');
    std::string base = u.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : u.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (unsigned char c : base)
        if (!ValidChar(c)) return false;
    for (unsigned char c : ext)
        if (!ValidChar(c)) return false;
    snprintf(out, 13, "%s", u.c_str());
    return true;
}

// The characters of part that may stand in a short name: blanks and dots
// dropped, other characters DOS forbids (and bytes above 127) become "_".
static std::string ShortChars(const std::string& part, size_t keep) {
    std::string out;
    for (unsigned char c : Upper(part)) {
        if (out.size() == keep) break;
        if (c == ' ' || c == '.') continue;
        out += ValidChar(c) ? char(c) : '_';
    }
    return out;
}

void AliasName(const std::string& host, unsigned n, char out[13]) {
    size_t start = host.find_first_not_of('.');
    std::string name = start == std::string::npos ? "" : host.substr(start);
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : ShortChars(name.substr(dot + 1), 3);
    char number[12];
    snprintf(number, sizeof number, "~%u", n);
    size_t keep = 8 - strlen(number);
    if (keep > 6) keep = 6;
    std::string base = ShortChars(name.substr(0, dot), keep);
    if (base.empty()) base = "_";
    snprintf(out, 13, "%s%s%s%s", base.c_str(), number, ext.empty() ? "" : ".", ext.c_str());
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

bool FcbMatch(const char fcb[11], const char* name) {
    char target[11];
    PatternToFcb(name, target);
    for (int i = 0; i < 11; i++)
        if (fcb[i] != '?' && fcb[i] != target[i]) return false;
    return true;
}

}  // namespace plat
