#include <cstdint>
#include <cstring>

#include "platform/dos.h"

namespace dos {

// The walk upper-cases every name it forms: eight bytes at a time, a table
// for the rest.
static const struct UpperTable {
    char of[256];
    constexpr UpperTable() : of() {
        for (int c = 0; c < 256; c++) of[c] = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
} Upper;

// The eight bytes of word with 'a' to 'z' made capitals; a byte of 0x80 or
// more (another code page's) is left as it is.
static uint64_t UpperWord(uint64_t word) {
    const uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    uint64_t low7 = word & ~highs;                  // no carry leaves a byte below
    uint64_t from_a = low7 + (0x80 - 'a') * ones;   // high bit: at least 'a'
    uint64_t past_z = low7 + (0x7F - 'z') * ones;   // high bit: past 'z'
    uint64_t letters = from_a & ~past_z & ~word & highs;
    return word ^ (letters >> 2);  // 0x80 >> 2 is the case bit
}

char* strupr(char* s) {
    size_t len = strlen(s), k = 0;
    for (; k + 8 <= len; k += 8) {
        uint64_t word;
        memcpy(&word, s + k, 8);
        word = UpperWord(word);
        memcpy(s + k, &word, 8);
    }
    for (; k < len; k++) s[k] = Upper.of[static_cast<unsigned char>(s[k])];
    return s;
}

}  // namespace dos
