#include <cstdarg>
#include <string>

#include "platform/internal.h"

namespace dos {

// Integers are 32-bit, as DOS's long: "%ld" takes an int32_t.
static void Number(std::string& out, uint32_t v, bool negative, int base, bool upper) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v % unsigned(base)];
        v /= unsigned(base);
    } while (v);
    if (negative) out += '-';
    while (n) {
        char c = digits[--n];
        out += upper && c >= 'a' ? char(c - 'a' + 'A') : c;
    }
}

static void Pad(std::string& out, const std::string& field, int width, bool left, char fill) {
    int gap = width - int(field.size());
    if (left) out += field;
    if (gap > 0) out.append(size_t(gap), left ? ' ' : fill);
    if (!left) out += field;
}

int16_t printf(const char* format, ...) {
    plat::Tick();
    std::string out;
    va_list ap;
    va_start(ap, format);
    for (const char* f = format; *f; f++) {
        if (*f != '%') {
            out += *f;
            continue;
        }
        f++;
        bool left = *f == '-';
        if (left) f++;
        char fill = *f == '0' ? '0' : ' ';
        int width = 0;
        for (; *f >= '0' && *f <= '9'; f++) width = width * 10 + (*f - '0');
        while (*f == 'l' || *f == 'h') f++;
        std::string field;
        switch (*f) {
            case 's': {
                const char* s = va_arg(ap, const char*);
                field = s ? s : "(null)";
                break;
            }
            case 'c': field = char(va_arg(ap, int)); break;
            case 'd':
            case 'i': {
                int v = va_arg(ap, int);
                Number(field, v < 0 ? 0u - uint32_t(v) : uint32_t(v), v < 0, 10, false);
                break;
            }
            case 'u': Number(field, va_arg(ap, unsigned), false, 10, false); break;
            case 'x': Number(field, va_arg(ap, unsigned), false, 16, false); break;
            case 'X': Number(field, va_arg(ap, unsigned), false, 16, true); break;
            case '%': field = "%"; break;
            case 0: f--; continue;
            default: field = std::string("%") + *f; break;
        }
        Pad(out, field, width, left, fill);
    }
    va_end(ap);
    plat::ScreenPut(out.data(), out.size());
    return int16_t(out.size() > 32767 ? 32767 : out.size());
}

}  // namespace dos
