// Section searches over the section table, and the translation of virtual
// addresses into file offsets. Each search walks the table from its first
// entry and stops at the first entry that passes; the walk leaves the file
// position just past the last entry it read.
#include <cstring>

#include "pefile/pefile.h"
#include "pefile/record.h"
#include "platform/dos.h"

// What a walk compares an entry with.
enum SectionKey {
    KEY_NAME,         // Name equals the key's string
    KEY_ADDRESS,      // VirtualAddress range holds the key's value
    KEY_FILE_OFFSET,  // PointerToRawData range holds the key's value
};

// The entry that ended a walk.
struct SectionFound {
    int16_t Index;                 // number in the table, from 0
    int32_t Offset;                // file offset of the entry
    SECTION_HEADER SectionHeader;  // the entry as read
};

// An 8-character name fills the field with no NUL, so no more than 8 bytes
// of it are compared; a longer key then differs in its 9th character.
static bool NameEquals(const uint8_t* Name, const char* szName) {
    for (int i = 0; i < 8; i++) {
        if (uint8_t(szName[i]) != Name[i]) return false;
        if (Name[i] == 0) return true;
    }
    return szName[8] == 0;
}

// Copies at most 8 characters and the NUL: the caller's buffer holds
// PE_SECTION_NAME_BUFFER bytes or more.
static void CopyName(char* szSectionName, const uint8_t* Name) {
    int i = 0;
    for (; i < 8 && Name[i] != 0; i++) szSectionName[i] = char(Name[i]);
    szSectionName[i] = 0;
}

// Walks the table for the first entry that passes the test of Key; 1 and
// that entry in pFound, or 0. A read that comes back short ends the walk as
// the end of the table would: the entry was not read whole.
static uint8_t WalkSections(int16_t FileHandle, SectionKey Key, const char* szName,
                            uint32_t Value, SectionFound* pFound) {
    int32_t SectionHeaderOffset = PE_GetSectionHeaderOffset(FileHandle);
    int16_t nSections = PE_GetNumberOfSections(FileHandle);
    dos::lseek(FileHandle, SectionHeaderOffset, dos::SEEK_FROM_START);
    SECTION_HEADER SectionHeader;
    for (int16_t i = 0; i < nSections; i++) {
        memset(&SectionHeader, 0, sizeof SectionHeader);
        if (dos::read(FileHandle, &SectionHeader, sizeof SectionHeader) !=
            int16_t(sizeof SectionHeader))
            return 0;
        bool Pass = false;
        if (Key == KEY_NAME)
            Pass = NameEquals(SectionHeader.Name, szName);
        else if (Key == KEY_ADDRESS)
            Pass = PE_RangeHolds(SectionHeader.VirtualAddress, SectionHeader.SizeOfRawData, Value);
        else
            Pass = PE_RangeHolds(SectionHeader.PointerToRawData, SectionHeader.SizeOfRawData, Value);
        if (Pass) {
            pFound->Index = i;
            pFound->Offset = int32_t(uint32_t(SectionHeaderOffset) +
                                     uint32_t(i) * uint32_t(sizeof SectionHeader));
            pFound->SectionHeader = SectionHeader;
            return 1;
        }
    }
    return 0;
}

int32_t PE_GetParticularSectionHeaderOff(int16_t FileHandle, const char* szSectioName) {
    SectionFound Found;
    if (!WalkSections(FileHandle, KEY_NAME, szSectioName, 0, &Found)) return -1;
    return Found.Offset;
}

uint8_t PE_GetParticularSectionHeader(int16_t FileHandle, const char* szSectioName,
                                      PSECTION_HEADER pSectionHeader) {
    int32_t ParticularSectionHeaderOffset = PE_GetParticularSectionHeaderOff(FileHandle, szSectioName);
    if (ParticularSectionHeaderOffset == -1) return 0;
    PE_ReadRecordAt(FileHandle, ParticularSectionHeaderOffset, pSectionHeader, sizeof(SECTION_HEADER));
    return 1;
}

uint8_t PE_GetFileExecutionStartSection(int16_t FileHandle, char* szSectionName) {
    uint32_t AddressEntryPoint = uint32_t(PE_GetAddressOfEntryPoint(FileHandle));
    SectionFound Found;
    if (!WalkSections(FileHandle, KEY_ADDRESS, nullptr, AddressEntryPoint, &Found)) return 0;
    CopyName(szSectionName, Found.SectionHeader.Name);
    return 1;
}

int16_t PE_GetSectionIndex(int16_t FileHandle) {
    uint32_t AddressEntryPoint = uint32_t(PE_GetAddressOfEntryPoint(FileHandle));
    SectionFound Found;
    if (!WalkSections(FileHandle, KEY_ADDRESS, nullptr, AddressEntryPoint, &Found)) return -1;
    return Found.Index;
}

uint8_t PE_GetFileExecutionStartSectionHeader(int16_t FileHandle, PSECTION_HEADER pSectionHeader,
                                              int32_t* pOffset) {
    return PE_GetSectionHeaderHolding(FileHandle, uint32_t(PE_GetAddressOfEntryPoint(FileHandle)),
                                      pSectionHeader, pOffset);
}

uint8_t PE_GetSectionHeaderHolding(int16_t FileHandle, uint32_t Address, PSECTION_HEADER pSectionHeader,
                                   int32_t* pOffset) {
    SectionFound Found;
    if (!WalkSections(FileHandle, KEY_ADDRESS, nullptr, Address, &Found)) return 0;
    *pSectionHeader = Found.SectionHeader;
    *pOffset = Found.Offset;
    return 1;
}

// An address that no section holds comes back unchanged: within the headers,
// loaded at RVA 0 from file offset 0, that is its own file offset.
int32_t PE_GetFileOffsetFromVirtualAddre(int16_t FileHandle, int32_t Address) {
    SectionFound Found;
    if (!WalkSections(FileHandle, KEY_ADDRESS, nullptr, uint32_t(Address), &Found)) return Address;
    return int32_t(uint32_t(Address) - Found.SectionHeader.VirtualAddress +
                   Found.SectionHeader.PointerToRawData);
}

int32_t PE_GetFileOffsetFromAddress(int16_t FileHandle, int32_t Address) {
    PE_OPTIONAL_HEADER OptionalHeader;
    PE_GetOptionalHeader(FileHandle, &OptionalHeader);
    if (uint32_t(Address) < OptionalHeader.ImageBase) return -1;
    return PE_GetFileOffsetFromVirtualAddre(FileHandle,
                                            int32_t(uint32_t(Address) - OptionalHeader.ImageBase));
}

int32_t PE_GetFileExecutionStartOffset(int16_t FileHandle) {
    return PE_GetFileOffsetFromVirtualAddre(FileHandle, PE_GetAddressOfEntryPoint(FileHandle));
}

uint8_t PE_GetSectionNameFromFileOffset(int16_t FileHandle, char* szSectionName,
                                        int32_t FileOffset) {
    SectionFound Found;
    if (!WalkSections(FileHandle, KEY_FILE_OFFSET, nullptr, uint32_t(FileOffset), &Found)) return 0;
    CopyName(szSectionName, Found.SectionHeader.Name);
    return 1;
}
