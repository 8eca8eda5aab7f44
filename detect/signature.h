// The strains' entry-code signatures and the search for them. The scanner
// looks for them in every PE file's entry region; the repair looks again in
// what its own open sees before it writes anything.
#pragma once
#include <cstdint>

extern const uint8_t Sig[25];   // "W95.CIH1.x": 20 bytes, then 5 zeros
extern const uint8_t Sig2[25];  // "W95.CIHRemix"
extern const int16_t SigLen;    // 20

// The lowest offset at which the StrLen bytes of SearchStr lie wholly within
// the first BufLen bytes of Buf, or -1.
int16_t SearchFor(const uint8_t* Buf, int16_t BufLen, const uint8_t* SearchStr, int16_t StrLen);
