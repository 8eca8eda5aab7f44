#include <cstdarg>
#include <cstring>

#include "platform/internal.h"

namespace dos {

// What printf has formatted and not yet put on the screen. The screen takes
// text in pieces as it would take it whole, so a long field goes to it
// directly and nothing is allocated.
struct Formatted {
    char text[256];
    size_t used = 0;
    size_t total = 0;
};

static void PutOut(Formatted& out) {
    plat::ScreenPut(out.text, out.used);
    out.used = 0;
}

static void Put(Formatted& out, const char* text, size_t len) {
    if (len == 0) return;  // an empty field, as "%67s" pads
    out.total += len;
    if (len > sizeof out.text - out.used) {
        PutOut(out);
        if (len >= sizeof out.text) {
            plat::ScreenPut(text, len);
            return;
        }
    }
    memcpy(out.text + out.used, text, len);
    out.used += len;
}

// Padding goes to the screen as a fill, after what came before it.
static void Fill(Formatted& out, char fill, size_t count) {
    if (count == 0) return;
    out.total += count;
    if (out.used) PutOut(out);
    plat::ScreenFill(fill, count);
}

// Integers are 32-bit, as DOS's long: "%ld" takes an int32_t. The digits
// go into field (12 bytes); the result is their count.
static size_t Number(char* field, uint32_t v, bool negative, int base, bool upper) {
    const char* digit = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[12];
    size_t n = 0, len = 0;
    do {
        reversed[n++] = digit[v % unsigned(base)];
        v /= unsigned(base);
    } while (v);
    if (negative) field[len++] = '-';
    while (n) field[len++] = reversed[--n];
    return len;
}

static void Pad(Formatted& out, const char* field, size_t len, int width, bool left, char fill) {
    size_t gap = width > int(len) ? size_t(width) - len : 0;
    if (left) Put(out, field, len);
    Fill(out, left ? ' ' : fill, gap);
    if (!left) Put(out, field, len);
}

// For a format of one string right-aligned in blanks ("%s", "%67s"), its
// width; otherwise -1. Kept in each printf, as the next one: a call would
// cost as much as the work.
[[gnu::always_inline]] static inline int AloneStringWidth(const char* format) {
    if (format[0] != '%' || format[1] == '0') return -1;
    if (format[1] == 's') return format[2] == 0 ? 0 : -1;  // "%s", as each name is drawn
    int width = 0;
    const char* f = format + 1;
    for (; *f >= '0' && *f <= '9'; f++) width = width * 10 + (*f - '0');
    return f[0] == 's' && f[1] == 0 ? width : -1;
}

// What printf returns for len characters written.
static int16_t Count(size_t len) { return int16_t(len > 32767 ? 32767 : len); }

// As each file is shown: the string goes to the screen uncopied.
[[gnu::always_inline]] static inline int16_t AloneString(int width, const char* s) {
    if (!s) s = "(null)";
    size_t len = *s ? strlen(s) : 0;
    size_t gap = width > int(len) ? size_t(width) - len : 0;
    if (gap) plat::ScreenFill(' ', gap);
    if (len || !gap) plat::ScreenPut(s, len);  // even nothing readies the screen
    return Count(gap + len);
}

static int16_t Format(const char* format, va_list ap) {
    Formatted out;
    for (const char* f = format; *f; f++) {
        if (*f != '%') {
            const char* plain = f;
            while (f[1] && f[1] != '%') f++;
            Put(out, plain, size_t(f - plain) + 1);
            continue;
        }
        f++;
        bool left = *f == '-';
        if (left) f++;
        char fill = *f == '0' ? '0' : ' ';
        int width = 0;
        for (; *f >= '0' && *f <= '9'; f++) width = width * 10 + (*f - '0');
        while (*f == 'l' || *f == 'h') f++;
        char field[12];
        const char* text = field;
        size_t len = 1;
        switch (*f) {
            case 's': {
                const char* s = va_arg(ap, const char*);
                text = s ? s : "(null)";
                len = strlen(text);
                break;
            }
            case 'c': field[0] = char(va_arg(ap, int)); break;
            case 'd':
            case 'i': {
                int v = va_arg(ap, int);
                len = Number(field, v < 0 ? 0u - uint32_t(v) : uint32_t(v), v < 0, 10, false);
                break;
            }
            case 'u': len = Number(field, va_arg(ap, unsigned), false, 10, false); break;
            case 'x': len = Number(field, va_arg(ap, unsigned), false, 16, false); break;
            case 'X': len = Number(field, va_arg(ap, unsigned), false, 16, true); break;
            case '%': field[0] = '%'; break;
            case 0: f--; continue;
            default:
                field[0] = '%';
                field[1] = *f;
                len = 2;
                break;
        }
        Pad(out, text, len, width, left, fill);
    }
    if (out.used || out.total == 0) PutOut(out);  // even nothing readies the screen
    return Count(out.total);
}

static int16_t FormatArguments(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int16_t written = Format(format, ap);
    va_end(ap);
    return written;
}

int16_t printf(const char* format, const char* s) {
    plat::Tick();
    int width = AloneStringWidth(format);
    return width >= 0 ? AloneString(width, s) : FormatArguments(format, s);
}

int16_t printf(const char* format, ...) {
    plat::Tick();
    va_list ap;
    va_start(ap, format);
    int width = AloneStringWidth(format);
    int16_t written = width >= 0 ? AloneString(width, va_arg(ap, const char*)) : Format(format, ap);
    va_end(ap);
    return written;
}

}  // namespace dos
