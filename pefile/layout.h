// Where the fields a scan needs lie in a PE file, and the pure byte-level
// reads over them: shared by the PE reader and by the host tree's
// read-ahead, which guesses from a file's first bytes what the scan will
// read. Builds on nothing.
#pragma once
#include <cstdint>

// What a scan reads at a PE file's entry point.
constexpr uint32_t PE_ENTRY_REGION = 2500;

// Sizes of the headers as they lie in the file, and the offsets of the fields.
constexpr uint32_t PE_DOS_HEADER_SIZE = 64;
constexpr uint32_t PE_DOS_LFA_NEW = 60;  // int32: the signature's offset
constexpr uint32_t PE_SIGNATURE_SIZE = 4;
constexpr uint32_t PE_HEADER_SIZE = 20;
constexpr uint32_t PE_HEADER_NUMBER_OF_SECTIONS = 2;  // uint16
constexpr uint32_t PE_HEADER_SIZE_OF_OPTIONAL_HEADER = 16;  // uint16
constexpr uint32_t PE_OPTIONAL_HEADER_SIZE = 224;
constexpr uint32_t PE_OPTIONAL_ENTRY_POINT = 16;  // uint32 AddressOfEntryPoint
constexpr uint32_t PE_SECTION_HEADER_SIZE = 40;
constexpr uint32_t PE_SECTION_VIRTUAL_ADDRESS = 12;
constexpr uint32_t PE_SECTION_SIZE_OF_RAW_DATA = 16;
constexpr uint32_t PE_SECTION_POINTER_TO_RAW_DATA = 20;

// Little-endian fields.
inline uint16_t PE_Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t PE_Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The range [Start, Start + Size] is closed at both ends. An end that wraps
// past 2^32 - 1 lies below the start, so such a range holds nothing.
bool PE_RangeHolds(uint32_t Start, uint32_t Size, uint32_t Key);

// The first bytes of a file: Bytes[0, Length), and whether the file ends there.
struct PE_Bytes {
    const uint8_t* Bytes;
    uint32_t Length;
    bool WholeFile;
};

// The file offset of the entry point exactly as the PE reader computes it
// (PE_GetFileExecutionStartOffset) from these bytes; false when that needs
// a byte they do not hold.
bool PE_EntryOffsetIn(const PE_Bytes& File, uint32_t* Offset);

// Whether the bytes begin with the DOS header's "MZ": a program, PE or not,
// whose length a scan asks for.
bool PE_StartsAsProgram(const PE_Bytes& File);

// Whether the bytes begin as a PE file the scan goes on to scan: a whole
// DOS header with "MZ" and "PE\0\0" at the offset it gives. False when they
// do not tell.
bool PE_LooksLikePE(const PE_Bytes& File);
