// The header records and the offsets of the headers. Every accessor reads
// what it needs anew and puts the file position back where it found it.
#include <cstring>

#include "pefile/pefile.h"
#include "pefile/record.h"
#include "platform/dos.h"

uint8_t GetDOSHeader(int16_t FileHandle, PDOS_HEADER pDOS_Header) {
    int32_t CurrFilePos = dos::tell(FileHandle);
    dos::lseek(FileHandle, 0, dos::SEEK_FROM_START);
    memset(pDOS_Header, 0, sizeof(DOS_HEADER));
    if (dos::read(FileHandle, pDOS_Header, sizeof(DOS_HEADER)) != int16_t(sizeof(DOS_HEADER)))
        return 0;  // the position stays where the short read stopped
    dos::lseek(FileHandle, CurrFilePos, dos::SEEK_FROM_START);
    return 1;
}

int32_t PE_GetSignatureOffset(int16_t FileHandle) {
    DOS_HEADER DOSHeader;
    // A short header still gives a value: the bytes read, zeros beyond them.
    GetDOSHeader(FileHandle, &DOSHeader);
    return DOSHeader.lfa_new;
}

// Each offset is the one before it plus a header size, in 32 bits that wrap.
int32_t PE_GetHeaderOffset(int16_t FileHandle) {
    return int32_t(uint32_t(PE_GetSignatureOffset(FileHandle)) + PE_SIGNATURE_SIZE);
}

int32_t PE_GetOptionalHeaderOffset(int16_t FileHandle) {
    return int32_t(uint32_t(PE_GetHeaderOffset(FileHandle)) + PE_HEADER_SIZE);
}

// Always 224 bytes past the optional header: SizeOfOptionalHeader is not read.
int32_t PE_GetSectionHeaderOffset(int16_t FileHandle) {
    return int32_t(uint32_t(PE_GetOptionalHeaderOffset(FileHandle)) + PE_OPTIONAL_HEADER_SIZE);
}

void PE_ReadRecordAt(int16_t FileHandle, int32_t Offset, void* Record, uint16_t Size) {
    int32_t CurrFilePos = dos::tell(FileHandle);
    dos::lseek(FileHandle, Offset, dos::SEEK_FROM_START);
    memset(Record, 0, Size);
    dos::read(FileHandle, Record, Size);
    dos::lseek(FileHandle, CurrFilePos, dos::SEEK_FROM_START);
}

uint8_t PE_GetHeader(int16_t FileHandle, PPE_HEADER pPE_Header) {
    PE_ReadRecordAt(FileHandle, PE_GetHeaderOffset(FileHandle), pPE_Header, sizeof(PE_HEADER));
    return 1;
}

uint8_t PE_GetOptionalHeader(int16_t FileHandle, PPE_OPTIONAL_HEADER pPE_Optional_Header) {
    PE_ReadRecordAt(FileHandle, PE_GetOptionalHeaderOffset(FileHandle), pPE_Optional_Header,
                    sizeof(PE_OPTIONAL_HEADER));
    return 1;
}

// Counts from 32768 up come out negative, and a walk over them reads nothing.
int16_t PE_GetNumberOfSections(int16_t FileHandle) {
    PE_HEADER PEHeader;
    PE_GetHeader(FileHandle, &PEHeader);
    return int16_t(PEHeader.NumberOfSections);
}

int32_t PE_GetAddressOfEntryPoint(int16_t FileHandle) {
    PE_OPTIONAL_HEADER OptionalHeader;
    PE_GetOptionalHeader(FileHandle, &OptionalHeader);
    return int32_t(OptionalHeader.AddressOfEntryPoint);
}
