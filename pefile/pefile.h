// The PE image reader: header records read byte for byte from an open file,
// and the accessors, section searches and address translation over them.
// Nothing is cached: every call reads the headers anew through the handle,
// so a field just written through it is seen by the next call. No call
// opens or closes the file; each leaves the file position as documented.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pefile/layout.h"

#pragma pack(push, 1)

struct DOS_HEADER {
    uint16_t magic;
    uint16_t cblp;
    uint16_t cp;
    uint16_t crlc;
    uint16_t cpaphdr;
    uint16_t minalloc;
    uint16_t maxalloc;
    uint16_t ss;
    uint16_t sp;
    uint16_t csum;
    uint16_t ip;
    uint16_t cs;
    uint16_t lfarlc;
    uint16_t ovno;
    uint16_t res[4];
    uint16_t oemid;
    uint16_t oeminfo;
    uint16_t res2[10];
    int32_t lfa_new;
};
typedef DOS_HEADER* PDOS_HEADER;

struct PE_HEADER {
    uint16_t Machine;
    uint16_t NumberOfSections;
    uint32_t TimeDateStamp;
    uint32_t PointerToSymbolTable;
    uint32_t NumberOfSymbols;
    uint16_t SizeOfOptionalHeader;
    uint16_t Characteristics;
};
typedef PE_HEADER* PPE_HEADER;

struct DATA_DIRECTORY {
    uint32_t VirtualAddress;
    uint32_t Size;
};

struct PE_OPTIONAL_HEADER {
    uint16_t Magic;
    uint8_t MajorLinkerVersion;
    uint8_t MinorLinkerVersion;
    uint32_t SizeOfCode;
    uint32_t SizeOfInitilizedData;
    uint32_t SizeOfUninitializedData;
    uint32_t AddressOfEntryPoint;
    uint32_t BaseOfCode;
    uint32_t BaseOfData;
    uint32_t ImageBase;
    uint32_t SectionAlignment;
    uint32_t FileAlignment;
    uint16_t MajorOperatingSystemVersion;
    uint16_t MinorOperatingSystemVersion;
    uint16_t MajorImageVersion;
    uint16_t MinorImageVersion;
    uint16_t MajorSubsystemVersion;
    uint16_t MinorSubsystemVersion;
    uint32_t Reserved1;
    uint32_t SizeOfImage;
    uint32_t SizeOfHeaders;
    uint32_t CheckSum;
    uint16_t Subsystem;
    uint16_t DllCharacterstic;
    uint32_t SizeOfStackReserve;
    uint32_t SizeOfStackCommit;
    uint32_t SizeOfHeapReserve;
    uint32_t SizeOfHeapCommit;
    uint32_t LoaderFlags;
    uint32_t NumberOfRvaAndSizes;
    DATA_DIRECTORY DataDirectory[16];
};
typedef PE_OPTIONAL_HEADER* PPE_OPTIONAL_HEADER;

struct SECTION_HEADER {
    uint8_t Name[8];
    union {
        uint32_t PhysicalAddress;
        uint32_t VirtualSize;
    } misc;
    uint32_t VirtualAddress;
    uint32_t SizeOfRawData;
    uint32_t PointerToRawData;
    uint32_t PointerToRelocations;
    uint32_t PointerToLineNumbers;
    uint16_t NumberOfRelocations;
    uint16_t NumberOfLineNumbers;
    uint32_t Characterstics;
};
typedef SECTION_HEADER* PSECTION_HEADER;

#pragma pack(pop)

static_assert(sizeof(DOS_HEADER) == 64, "DOS header is 64 bytes");
static_assert(offsetof(DOS_HEADER, res) == 28 && offsetof(DOS_HEADER, oemid) == 36 &&
                  offsetof(DOS_HEADER, res2) == 40 && offsetof(DOS_HEADER, lfa_new) == 60,
              "DOS header layout");
static_assert(sizeof(PE_HEADER) == 20, "file header is 20 bytes");
static_assert(offsetof(PE_HEADER, TimeDateStamp) == 4 &&
                  offsetof(PE_HEADER, SizeOfOptionalHeader) == 16 &&
                  offsetof(PE_HEADER, Characteristics) == 18,
              "file header layout");
static_assert(sizeof(DATA_DIRECTORY) == 8, "data directory is 8 bytes");
static_assert(sizeof(PE_OPTIONAL_HEADER) == 224, "optional header is 224 bytes");
static_assert(offsetof(PE_OPTIONAL_HEADER, AddressOfEntryPoint) == 16 &&
                  offsetof(PE_OPTIONAL_HEADER, ImageBase) == 28 &&
                  offsetof(PE_OPTIONAL_HEADER, SizeOfImage) == 56 &&
                  offsetof(PE_OPTIONAL_HEADER, Subsystem) == 68 &&
                  offsetof(PE_OPTIONAL_HEADER, NumberOfRvaAndSizes) == 92 &&
                  offsetof(PE_OPTIONAL_HEADER, DataDirectory) == 96,
              "optional header layout");
static_assert(sizeof(SECTION_HEADER) == 40, "section header is 40 bytes");
static_assert(offsetof(SECTION_HEADER, misc) == 8 &&
                  offsetof(SECTION_HEADER, VirtualAddress) == 12 &&
                  offsetof(SECTION_HEADER, SizeOfRawData) == 16 &&
                  offsetof(SECTION_HEADER, PointerToRawData) == 20 &&
                  offsetof(SECTION_HEADER, NumberOfRelocations) == 32 &&
                  offsetof(SECTION_HEADER, Characterstics) == 36,
              "section header layout");

// The records lie where the byte-level layout says.
static_assert(sizeof(DOS_HEADER) == PE_DOS_HEADER_SIZE && offsetof(DOS_HEADER, lfa_new) == PE_DOS_LFA_NEW,
              "DOS header as laid out");
static_assert(sizeof(PE_HEADER) == PE_HEADER_SIZE &&
                  offsetof(PE_HEADER, NumberOfSections) == PE_HEADER_NUMBER_OF_SECTIONS &&
                  offsetof(PE_HEADER, SizeOfOptionalHeader) == PE_HEADER_SIZE_OF_OPTIONAL_HEADER,
              "file header as laid out");
static_assert(sizeof(PE_OPTIONAL_HEADER) == PE_OPTIONAL_HEADER_SIZE &&
                  offsetof(PE_OPTIONAL_HEADER, AddressOfEntryPoint) == PE_OPTIONAL_ENTRY_POINT,
              "optional header as laid out");
static_assert(sizeof(SECTION_HEADER) == PE_SECTION_HEADER_SIZE &&
                  offsetof(SECTION_HEADER, VirtualAddress) == PE_SECTION_VIRTUAL_ADDRESS &&
                  offsetof(SECTION_HEADER, SizeOfRawData) == PE_SECTION_SIZE_OF_RAW_DATA &&
                  offsetof(SECTION_HEADER, PointerToRawData) == PE_SECTION_POINTER_TO_RAW_DATA,
              "section header as laid out");

// A section name copied out of the table needs 8 characters and the NUL.
constexpr int PE_SECTION_NAME_BUFFER = 9;

// True when [Offset, Offset + Length) lies inside a file of FileSize bytes.
// The size is compared first and then subtracted from, so nothing can wrap.
bool PE_FitsInFile(uint32_t FileSize, uint32_t Offset, uint32_t Length);
// The length of the open file; the position is left as it was.
uint32_t PE_GetFileSize(int16_t FileHandle);

// Header records and offsets. Records are zero-filled before they are read,
// so no field holds bytes that were not read.
uint8_t GetDOSHeader(int16_t FileHandle, PDOS_HEADER pDOS_Header);
int32_t PE_GetSignatureOffset(int16_t FileHandle);
int32_t PE_GetHeaderOffset(int16_t FileHandle);
uint8_t PE_GetHeader(int16_t FileHandle, PPE_HEADER pPE_Header);
int16_t PE_GetNumberOfSections(int16_t FileHandle);
int32_t PE_GetOptionalHeaderOffset(int16_t FileHandle);
uint8_t PE_GetOptionalHeader(int16_t FileHandle, PPE_OPTIONAL_HEADER pPE_Optional_Header);
int32_t PE_GetAddressOfEntryPoint(int16_t FileHandle);
int32_t PE_GetSectionHeaderOffset(int16_t FileHandle);

// Section searches; a section's range is closed: [start, start + SizeOfRawData].
// Name buffers receive at most 8 characters and the NUL.
int32_t PE_GetParticularSectionHeaderOff(int16_t FileHandle, const char* szSectioName);
uint8_t PE_GetParticularSectionHeader(int16_t FileHandle, const char* szSectioName,
                                      PSECTION_HEADER pSectionHeader);
uint8_t PE_GetFileExecutionStartSection(int16_t FileHandle, char* szSectionName);
int16_t PE_GetSectionIndex(int16_t FileHandle);
// The entry section's header and its file offset, found by its place in the
// table: names need not be unique, nor given. 1, or 0 when no section holds
// the entry point (record untouched).
uint8_t PE_GetFileExecutionStartSectionHeader(int16_t FileHandle, PSECTION_HEADER pSectionHeader,
                                              int32_t* pOffset);
// The same for the section that holds Address (relative to the image base).
uint8_t PE_GetSectionHeaderHolding(int16_t FileHandle, uint32_t Address, PSECTION_HEADER pSectionHeader,
                                   int32_t* pOffset);
int32_t PE_GetFileOffsetFromVirtualAddre(int16_t FileHandle, int32_t Address);
int32_t PE_GetFileOffsetFromAddress(int16_t FileHandle, int32_t Address);
int32_t PE_GetFileExecutionStartOffset(int16_t FileHandle);
uint8_t PE_GetSectionNameFromFileOffset(int16_t FileHandle, char* szSectionName,
                                        int32_t FileOffset);
