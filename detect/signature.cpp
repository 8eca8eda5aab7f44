// The strains' entry-code signatures and the search for them.
#include "detect/signature.h"

#include <cstring>

// The two differ only at offset 5: one strain clears EBX with XOR, the other
// with SUB. The four zeros at 11..14 are a call to the next instruction.
const uint8_t Sig[25] = {0x55, 0x8D, 0x44, 0x24, 0xF8, 0x33, 0xDB, 0x64, 0x87, 0x03,
                         0xE8, 0x00, 0x00, 0x00, 0x00, 0x5B, 0x8D, 0x4B, 0x42, 0x51};
const uint8_t Sig2[25] = {0x55, 0x8D, 0x44, 0x24, 0xF8, 0x2B, 0xDB, 0x64, 0x87, 0x03,
                          0xE8, 0x00, 0x00, 0x00, 0x00, 0x5B, 0x8D, 0x4B, 0x42, 0x51};
const int16_t SigLen = 20;

int16_t SearchFor(const uint8_t* Buf, int16_t BufLen, const uint8_t* SearchStr, int16_t StrLen) {
    if (StrLen < 1) return -1;
    const uint8_t FirstByte = SearchStr[0];
    const uint8_t LastByte = SearchStr[StrLen - 1];
    // 32-bit arithmetic: k + StrLen can pass 32767.
    int32_t k = -1;
    for (;;) {
        int32_t From = k + 1;
        if (From >= BufLen) return -1;
        const void* Next = memchr(Buf + From, FirstByte, size_t(BufLen - From));
        if (!Next) return -1;
        k = int32_t(static_cast<const uint8_t*>(Next) - Buf);
        // Every later candidate lies further on, so none can fit either.
        if (k + StrLen > BufLen) return -1;
        if (Buf[k + StrLen - 1] != LastByte) continue;
        if (memcmp(Buf + k, SearchStr, size_t(StrLen)) == 0) return int16_t(k);
    }
}
