/*
 * Splits a DOS path from left to right into drive, directory, name and extension. The flags are
 * set from the full pieces, before they are cut to length.
 */
#include <cstring>

#include "platform/dos.h"

namespace dos {

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Copies [from, to) into out, cut to keep characters, and NUL-terminates.
static void CopyPiece(char* out, const char* from, const char* to, size_t keep) {
    if (!out) return;
    size_t n = size_t(to - from);
    if (n > keep) n = keep;
    memcpy(out, from, n);
    out[n] = 0;
}

int16_t fnsplit(const char* path, char* drive, char* dir, char* name, char* ext) {
    while (*path == ' ') path++;
    int16_t flags = 0;
    const char* p = path;
    if (p[0] && p[1] == ':') {
        CopyPiece(drive, p, p + 2, 2);
        flags |= DRIVE;
        p += 2;
    } else {
        // An empty range, so the caller's buffer becomes an empty string.
        CopyPiece(drive, p, p, 2);
    }
    const char* end = p + strlen(p);
    const char* base = p;
    for (const char* q = p; q < end; q++)
        if (IsSeparator(*q)) base = q + 1;
    CopyPiece(dir, p, base, 65);
    if (base > p) flags |= DIRECTORY;
    // "." and ".." are names, not an extension.
    const char* dot = nullptr;
    // The last dot splits: "a.tar.gz" gives "a.tar" and ".gz", while ".cfg" has an empty name and
    // no FILENAME flag.
    if (strcmp(base, ".") != 0 && strcmp(base, "..") != 0) dot = strrchr(base, '.');
    const char* name_end = dot ? dot : end;
    CopyPiece(name, base, name_end, 8);
    CopyPiece(ext, name_end, end, 4);
    if (name_end > base) flags |= FILENAME;
    if (dot) flags |= EXTENSION;
    // Wildcards count only after the last separator, even in characters that were cut off.
    for (const char* q = base; q < end; q++)
        if (*q == '*' || *q == '?') flags |= WILDCARDS;
    return flags;
}

}  // namespace dos
