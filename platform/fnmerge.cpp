/*
 * Joins path pieces, adding the colon, separator or dot that a piece lacks.
 */
#include "platform/dos.h"

namespace dos {

// Appends text to path at *len, never beyond MAXMERGE - 1 characters.
static void Append(char* path, int* len, const char* text) {
    // A null piece counts as empty, and text past 103 characters is dropped.
    for (; text && *text && *len < MAXMERGE - 1; text++) path[(*len)++] = *text;
    path[*len] = 0;
}

void fnmerge(char* path, const char* drive, const char* dir, const char* name, const char* ext) {
    int len = 0;
    path[0] = 0;
    if (drive && *drive) {
        // Only the first character counts, so "C" and "C:" both give "C:".
        char d[3] = {drive[0], ':', 0};
        Append(path, &len, d);
    }
    if (dir && *dir) {
        Append(path, &len, dir);
        char last = path[len - 1];
        if (last != '\\' && last != '/') Append(path, &len, "\\");
    }
    Append(path, &len, name);
    if (ext && *ext) {
        if (*ext != '.') Append(path, &len, ".");
        Append(path, &len, ext);
    }
}

}  // namespace dos
