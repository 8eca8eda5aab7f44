// Printable ASCII, the bytes a screen row or a shown name takes as they
// are: a run of them found a word at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace plat {

inline bool Plain(unsigned char b) { return b >= 0x20 && b < 0x7F; }

// Nonzero when a byte of word is not plain.
inline uint64_t NotPlain(uint64_t word) {
    const uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    uint64_t below = (word - 0x20 * ones) & ~word;          // a byte under 0x20
    uint64_t above = (word + (0x7F - 0x7E) * ones) | word;  // a byte over 0x7E
    return (below | above) & highs;
}

// How many of text's first len bytes are plain (0x20 to 0x7E), sixteen
// and then eight at a time while the bytes of words all are.
inline size_t PlainRun(const unsigned char* text, size_t len) {
    size_t n = 0;
#ifdef __SSE2__
    // Read as signed bytes, the plain ones are those above 0x1F and below
    // 0x7F: bytes from 0x80 up are below zero.
    const __m128i above = _mm_set1_epi8(0x1F), below = _mm_set1_epi8(0x7F);
    for (; n + 16 <= len; n += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n));
        __m128i plain = _mm_and_si128(_mm_cmpgt_epi8(block, above), _mm_cmplt_epi8(block, below));
        if (_mm_movemask_epi8(plain) != 0xFFFF) break;
    }
#else
    for (; n + 16 <= len; n += 16) {
        uint64_t first, second;
        memcpy(&first, text + n, 8);
        memcpy(&second, text + n + 8, 8);
        if (NotPlain(first) | NotPlain(second)) break;
    }
#endif
    for (; n + 8 <= len; n += 8) {
        uint64_t word;
        memcpy(&word, text + n, 8);
        if (NotPlain(word)) break;
    }
    while (n < len && Plain(text[n])) n++;
    return n;
}

}  // namespace plat
