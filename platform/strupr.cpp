#include "platform/dos.h"

namespace dos {

// The walk upper-cases every name it forms: a table, not a test per character.
static const struct UpperTable {
    char of[256];
    constexpr UpperTable() : of() {
        for (int c = 0; c < 256; c++) of[c] = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
} Upper;

char* strupr(char* s) {
    for (char* p = s; *p; p++) *p = Upper.of[static_cast<unsigned char>(*p)];
    return s;
}

}  // namespace dos
