// Shared by the reader's own files.
#pragma once
#include <cstdint>

// Reads Size bytes at Offset into Record, zero-filled first so that a short
// read leaves no stale bytes; the file position is put back.
void PE_ReadRecordAt(int16_t FileHandle, int32_t Offset, void* Record, uint16_t Size);
