// Classification and the scan of one file, then every accessor of the PE
// image reader on it. The input is the file. A scan never writes, never
// leaves a handle open, and the reader's name buffers get at most 8
// characters and the NUL.
#include <cstring>

#include "check.h"
#include "detect/detect.h"
#include "driver/display.h"
#include "memhost.h"
#include "platform/posix/host.h"
#include "pefile/pefile.h"
#include "platform/dos.h"

namespace {

constexpr uint16_t SCAN_MODE = 0x8021;

void CheckName(const char* szName) { FUZZ_CHECK(strlen(szName) <= 8); }

// The reader's calls that put the position back where they found it.
void KeepsPosition(int16_t FileHandle) {
    int32_t before = dos::tell(FileHandle);
    DOS_HEADER d;
    // A short DOS header leaves the position where the read stopped, and so
    // does every call that reads it.
    bool Whole = GetDOSHeader(FileHandle, &d);
    PE_HEADER h;
    PE_GetHeader(FileHandle, &h);
    PE_OPTIONAL_HEADER o;
    PE_GetOptionalHeader(FileHandle, &o);
    PE_GetSignatureOffset(FileHandle);
    PE_GetHeaderOffset(FileHandle);
    PE_GetOptionalHeaderOffset(FileHandle);
    PE_GetSectionHeaderOffset(FileHandle);
    PE_GetNumberOfSections(FileHandle);
    PE_GetAddressOfEntryPoint(FileHandle);
    PE_GetFileSize(FileHandle);
    if (Whole) FUZZ_CHECK(dos::tell(FileHandle) == before);
}

// A section found by name bears that name.
void FindsByName(int16_t FileHandle, const char* szName) {
    int32_t Offset = PE_GetParticularSectionHeaderOff(FileHandle, szName);
    SECTION_HEADER s;
    uint8_t Found = PE_GetParticularSectionHeader(FileHandle, szName, &s);
    FUZZ_CHECK((Offset != -1) == (Found == 1));
    if (!Found) return;
    char szCopy[PE_SECTION_NAME_BUFFER];
    memcpy(szCopy, s.Name, 8);
    szCopy[8] = 0;
    FUZZ_CHECK(strcmp(szCopy, szName) == 0);
}

void EveryAccessor(int16_t FileHandle, const uint8_t* data, size_t size) {
    KeepsPosition(FileHandle);
    char szSectionName[PE_SECTION_NAME_BUFFER];
    if (PE_GetFileExecutionStartSection(FileHandle, szSectionName)) {
        CheckName(szSectionName);
        FindsByName(FileHandle, szSectionName);
        FUZZ_CHECK(PE_GetSectionIndex(FileHandle) >= 0);
    } else {
        FUZZ_CHECK(PE_GetSectionIndex(FileHandle) == -1);
    }
    int32_t Entry = PE_GetAddressOfEntryPoint(FileHandle);
    int32_t Start = PE_GetFileExecutionStartOffset(FileHandle);
    FUZZ_CHECK(Start == PE_GetFileOffsetFromVirtualAddre(FileHandle, Entry));
    PE_OPTIONAL_HEADER o;
    PE_GetOptionalHeader(FileHandle, &o);
    int32_t Absolute = PE_GetFileOffsetFromAddress(FileHandle, int32_t(uint32_t(Entry) + o.ImageBase));
    if (uint32_t(Entry) + o.ImageBase >= o.ImageBase) FUZZ_CHECK(Absolute == Start);
    if (PE_GetSectionNameFromFileOffset(FileHandle, szSectionName, Start)) CheckName(szSectionName);
    // Names and addresses the input itself brings: its last 12 bytes.
    if (size >= 12) {
        char szKey[10];
        memcpy(szKey, data + size - 12, 9);
        szKey[9] = 0;
        FindsByName(FileHandle, szKey);
        uint32_t Address;
        memcpy(&Address, data + size - 4, 4);
        PE_GetFileOffsetFromVirtualAddre(FileHandle, int32_t(Address));
        PE_GetFileOffsetFromAddress(FileHandle, int32_t(Address));
        if (PE_GetSectionNameFromFileOffset(FileHandle, szSectionName, int32_t(Address)))
            CheckName(szSectionName);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memhost::Serve(data, size);
    int16_t Type = GetFileType(memhost::NAME);
    FUZZ_CHECK(Type == -1 || Type == 1 || Type == 3);
    if (Type == 3) ScanFile(memhost::NAME);
    int16_t FileHandle = dos::open(memhost::NAME, SCAN_MODE);
    FUZZ_CHECK(FileHandle != -1);
    EveryAccessor(FileHandle, data, size);
    dos::close(FileHandle);
    FUZZ_CHECK(memhost::writes == 0);
    // A descriptor closed for reading may be kept for the next open; once
    // the platform lets go of those, none is left.
    host::forget_reads_for_test();
    FUZZ_CHECK(memhost::open_files == 0);
    FUZZ_CHECK(ScanFailed == 0);  // an in-memory file always reads
    return 0;
}
