// In-place repair of an infected PE file, and quarantine renaming of one
// that cannot be repaired.
#pragma once
#include <cstdint>

// The scanner's read buffer; the repair's zeros come from its first 512 bytes.
extern uint8_t ScanBuffer[3072];

// Repairs FileName in place, or gives it a quarantine name when its entry
// fragment is too short. 1 when repaired, else -1.
int16_t RepairCih1003(const char* FileName);
// Writes NoOfBytes zeros at FileOffset, 512 at a time, never at or past the
// file's end. -1 when a seek or write failed, else 0.
int16_t WipeVirusCode(int16_t FileHandle, int32_t FileOffset, uint32_t NoOfBytes);
// Renames fpath so that its extension begins with V, or appends ".vir"; on
// a host tree the long name is kept, changed by the same rule.
void ChangeFileName(const char* fpath);
// 1 once RepairCih1003 gave its file the quarantine name: the old name is
// gone, and so is anything more to repair under it.
extern int16_t QuarantineGiven;
