// Whether a stretch lies in the file, and the file's length.
#include "pefile/pefile.h"

#include "platform/dos.h"

bool PE_FitsInFile(uint32_t FileSize, uint32_t Offset, uint32_t Length) {
    // Size first, then the subtraction: Offset + Length could wrap.
    return Length <= FileSize && Offset <= FileSize - Length;
}

uint32_t PE_GetFileSize(int16_t FileHandle) {
    int32_t CurrFilePos = dos::tell(FileHandle);
    int32_t FileSize = dos::lseek(FileHandle, 0, dos::SEEK_FROM_END);
    dos::lseek(FileHandle, CurrFilePos, dos::SEEK_FROM_START);
    // A length that cannot be had is taken as an empty file: nothing fits in it.
    return FileSize == -1 ? 0 : uint32_t(FileSize);
}
