// Classification of the files the walk meets, and the entry-region scan.
#pragma once
#include <cstdint>

// -1: cannot be opened (reported) or no MZ header; 1: MZ executable; 3: PE file.
int16_t GetFileType(const char* FileName);
// Reads up to 2500 bytes at the entry point into ScanBuffer, reports each
// strain found and, with Repair, repairs the file. 1 when read, else -1.
int16_t ScanFile(const char* FileName);
