/*
 * Reads a whole host file, or standard input when the name is "-", into one heap block that the
 * caller must free.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/dos.h"

namespace dos {

char* readhostfile(const char* name, size_t* length) {
    bool input = strcmp(name, "-") == 0;
#ifdef _WIN32
    if (input) _setmode(_fileno(stdin), _O_BINARY);  // a CR is part of a name, as on Linux
#endif
    FILE* f = input ? stdin : fopen(name, "rb");
    if (!f) return nullptr;
    size_t size = 0, room = 0;
    char* text = nullptr;
    int why = 0;
    for (;;) {
        if (size == room) {
            room = room ? 2 * room : 65536;
            // The extra byte holds the closing zero, so the first block is 65537 bytes for 65536
            // of data.
            char* more = static_cast<char*>(realloc(text, room + 1));
            if (!more) {
                why = ENOMEM;
                break;
            }
            text = more;
        }
        errno = 0;
        size_t got = fread(text + size, 1, room - size, f);
        size += got;
        if (got == 0) {
            if (ferror(f)) why = errno ? errno : EIO;  // a directory, say
            break;
        }
    }
    if (!input) fclose(f);
    // The reason is set last, since fclose and free may change errno; a partial read is never
    // returned.
    if (why) {
        free(text);
        errno = why;
        return nullptr;
    }
    text[size] = 0;
    *length = size;
    return text;
}

}  // namespace dos
