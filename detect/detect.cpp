// Classification of the files the walk meets, and the scan of a PE file's
// entry region for the two strains.
#include "detect/detect.h"

#include <cstring>

#include "detect/signature.h"
#include "driver/display.h"
#include "pefile/pefile.h"
#include "platform/dos.h"
#include "repair/repair.h"

// Read-only, others may not write, untranslated.
static const uint16_t SCAN_OPEN_MODE = 0x8021;
static const uint16_t DOS_MAGIC = 0x5A4D;  // "MZ"
// Bytes read at the entry point; the signatures are searched in them only.
static const uint16_t ENTRY_REGION_SIZE = uint16_t(PE_ENTRY_REGION);

int16_t GetFileType(const char* FileName) {
    int16_t FileHandle = dos::open(FileName, SCAN_OPEN_MODE);
    if (FileHandle == -1) {
        DisplayError(FileName, 1);
        ScanFailed = 1;
        return -1;
    }
    DOS_HEADER DOSHeader;
    if (!GetDOSHeader(FileHandle, &DOSHeader)) {
        // A file that holds a whole header but could not give it is a read
        // error, reported rather than taken as not executable; so is one that
        // gives no byte at all when asked again (what took its name since it
        // was listed may be no file: a FIFO cannot be read at an offset).
        uint8_t FirstByte;
        bool ReadError = PE_FitsInFile(PE_GetFileSize(FileHandle), 0, sizeof(DOS_HEADER)) ||
                         dos::lseek(FileHandle, 0, dos::SEEK_FROM_START) != 0 ||
                         dos::read(FileHandle, &FirstByte, 1) == -1;
        dos::close(FileHandle);
        if (ReadError) {
            DisplayError(FileName, 2);
            ScanFailed = 1;
        }
        return -1;
    }
    if (DOSHeader.magic != DOS_MAGIC) {
        dos::close(FileHandle);
        return -1;
    }
    uint8_t PESignature[4];
    dos::lseek(FileHandle, DOSHeader.lfa_new, dos::SEEK_FROM_START);
    int16_t BytesRead = dos::read(FileHandle, PESignature, sizeof PESignature);
    dos::close(FileHandle);
    if (BytesRead == -1) {
        // A read error is reported, not taken as an MZ executable.
        DisplayError(FileName, 2);
        ScanFailed = 1;
        return -1;
    }
    if (BytesRead == int16_t(sizeof PESignature) && memcmp(PESignature, "PE\0\0", 4) == 0) return 3;
    return 1;
}

int16_t ScanFile(const char* FileName) {
    DisplayFileName(FileName);
    int16_t FileHandle = dos::open(FileName, SCAN_OPEN_MODE);
    if (FileHandle == -1) {
        ScanFailed = 1;
        return -1;
    }
    int32_t FileExecutionStartOffset = PE_GetFileExecutionStartOffset(FileHandle);
    if (FileExecutionStartOffset == -1) {
        dos::close(FileHandle);
        return -1;
    }
    dos::lseek(FileHandle, FileExecutionStartOffset, dos::SEEK_FROM_START);
    int16_t BytesRead = dos::read(FileHandle, ScanBuffer, ENTRY_REGION_SIZE);
    dos::close(FileHandle);
    if (BytesRead == -1) {
        // A read error is reported, not passed over as a clean file.
        DisplayError(FileName, 2);
        ScanFailed = 1;
        return -1;
    }
    FilesScanned++;

    // Only the bytes just read are searched; the rest of ScanBuffer holds
    // whatever an earlier file or a repair left there. A repair after the
    // first find zeroes the start of the buffer that the second search sees.
    // A file given its quarantine name by the first repair is out of the
    // way under another name: the second has nothing left to do.
    QuarantineGiven = 0;
    Rval = SearchFor(ScanBuffer, BytesRead, Sig, SigLen);
    if (Rval != -1) {
        DisplayVirName("W95.CIH1.x");
        if (Repair == 1 && MayRepair()) RepairCih1003(FileName);
    }
    Rval = SearchFor(ScanBuffer, BytesRead, Sig2, SigLen);
    if (Rval != -1) {
        DisplayVirName("W95.CIHRemix");
        if (Repair == 1 && QuarantineGiven == 0 && MayRepair()) RepairCih1003(FileName);
    }
    return 1;
}
