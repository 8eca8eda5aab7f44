// The strains' entry-code signatures and the search for them.
#include "detect/signature.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SEARCH_WIDE 1
#endif

// The two differ only at offset 5: one strain clears EBX with XOR, the other
// with SUB. The four zeros at 11..14 are a call to the next instruction.
const uint8_t Sig[25] = {0x55, 0x8D, 0x44, 0x24, 0xF8, 0x33, 0xDB, 0x64, 0x87, 0x03,
                         0xE8, 0x00, 0x00, 0x00, 0x00, 0x5B, 0x8D, 0x4B, 0x42, 0x51};
const uint8_t Sig2[25] = {0x55, 0x8D, 0x44, 0x24, 0xF8, 0x2B, 0xDB, 0x64, 0x87, 0x03,
                          0xE8, 0x00, 0x00, 0x00, 0x00, 0x5B, 0x8D, 0x4B, 0x42, 0x51};
const int16_t SigLen = 20;

// The lowest match at From or past it, by the offsets that hold the first
// byte. 32-bit arithmetic: k + StrLen can pass 32767.
static int32_t SearchFrom(const uint8_t* Buf, int32_t BufLen, const uint8_t* SearchStr, int32_t StrLen,
                          int32_t From) {
    const uint8_t FirstByte = SearchStr[0];
    const uint8_t LastByte = SearchStr[StrLen - 1];
    for (int32_t k = From - 1;;) {
        From = k + 1;
        if (From >= BufLen) return -1;
        const void* Next = memchr(Buf + From, FirstByte, size_t(BufLen - From));
        if (!Next) return -1;
        k = int32_t(static_cast<const uint8_t*>(Next) - Buf);
        // Every later candidate lies further on, so none can fit either.
        if (k + StrLen > BufLen) return -1;
        if (Buf[k + StrLen - 1] != LastByte) continue;
        if (memcmp(Buf + k, SearchStr, size_t(StrLen)) == 0) return k;
    }
}

#if SEARCH_WIDE
// The 32 offsets from At whose first and last bytes match, as 0xFF bytes.
__attribute__((target("avx2"))) static inline __m256i Candidates(const uint8_t* At, int32_t StrLen, __m256i First,
                                                                 __m256i Last) {
    __m256i F = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(At));
    __m256i L = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(At + StrLen - 1));
    return _mm256_and_si256(_mm256_cmpeq_epi8(F, First), _mm256_cmpeq_epi8(L, Last));
}

// From *k on, 128 offsets at a time: true at the first block that holds a
// candidate, an offset whose first and last bytes both match (few do), with
// *k its start and its candidates the bits of *Low and *High; false where
// fewer than 128 offsets are left. No call in the loop, so the vectors stay
// in registers.
[[gnu::noinline]] __attribute__((target("avx2"))) static bool NextBlock(const uint8_t* Buf, int32_t Starts,
                                                                        const uint8_t* SearchStr, int32_t StrLen,
                                                                        int32_t* k, uint64_t* Low, uint64_t* High) {
    const __m256i First = _mm256_set1_epi8(char(SearchStr[0]));
    const __m256i Last = _mm256_set1_epi8(char(SearchStr[StrLen - 1]));
    for (; *k + 128 <= Starts; *k += 128) {
        const uint8_t* At = Buf + *k;
        __m256i A = Candidates(At, StrLen, First, Last);
        __m256i B = Candidates(At + 32, StrLen, First, Last);
        __m256i C = Candidates(At + 64, StrLen, First, Last);
        __m256i D = Candidates(At + 96, StrLen, First, Last);
        __m256i Any = _mm256_or_si256(_mm256_or_si256(A, B), _mm256_or_si256(C, D));
        if (_mm256_testz_si256(Any, Any)) continue;
        *Low = uint32_t(_mm256_movemask_epi8(A)) | uint64_t(uint32_t(_mm256_movemask_epi8(B))) << 32;
        *High = uint32_t(_mm256_movemask_epi8(C)) | uint64_t(uint32_t(_mm256_movemask_epi8(D))) << 32;
        return true;
    }
    return false;
}

// The first match among candidates at k and the bits' offsets from it, or -1.
static int32_t MatchAmong(const uint8_t* Buf, int32_t k, uint64_t Bits, const uint8_t* SearchStr, int32_t StrLen) {
    for (; Bits; Bits &= Bits - 1) {
        int32_t At = k + __builtin_ctzll(Bits);
        if (memcmp(Buf + At, SearchStr, size_t(StrLen)) == 0) return At;
    }
    return -1;
}

// Block by block while 128 offsets are left, then SearchFrom for the rest.
static int32_t SearchWide(const uint8_t* Buf, int32_t BufLen, const uint8_t* SearchStr, int32_t StrLen) {
    // Offsets below Starts leave room for the whole string.
    const int32_t Starts = BufLen - StrLen + 1;
    int32_t k = 0;
    uint64_t Low, High;
    for (; NextBlock(Buf, Starts, SearchStr, StrLen, &k, &Low, &High); k += 128) {
        int32_t At = MatchAmong(Buf, k, Low, SearchStr, StrLen);
        if (At == -1) At = MatchAmong(Buf, k + 64, High, SearchStr, StrLen);
        if (At != -1) return At;
    }
    return SearchFrom(Buf, BufLen, SearchStr, StrLen, k);
}

static bool WideSearch() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
static const bool Wide = WideSearch();
#endif

int16_t SearchFor(const uint8_t* Buf, int16_t BufLen, const uint8_t* SearchStr, int16_t StrLen) {
    if (StrLen < 1) return -1;
#if SEARCH_WIDE
    if (Wide) return int16_t(SearchWide(Buf, BufLen, SearchStr, StrLen));
#endif
    return int16_t(SearchFrom(Buf, BufLen, SearchStr, StrLen, 0));
}
