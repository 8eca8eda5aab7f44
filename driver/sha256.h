// SHA-256 (FIPS 180-4), for the report's record of what a repair changed.
#pragma once
#include <cstddef>
#include <cstdint>

struct SHA256_STATE {
    uint32_t h[8];
    uint64_t length;  // bytes taken in
    uint8_t block[64];
    size_t used;      // bytes of block filled
};

void Sha256Begin(SHA256_STATE* s);
void Sha256Add(SHA256_STATE* s, const void* data, size_t count);
// The digest as 64 lower-case hex digits and a NUL.
void Sha256End(SHA256_STATE* s, char hex[65]);
