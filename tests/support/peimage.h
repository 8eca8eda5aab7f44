// Small PE images written byte by byte, for tests and the demo tree. Every
// field is set explicitly so a test can bend any one of them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testpe {

struct Section {
    std::string name;  // up to 8 characters
    uint32_t VirtualAddress = 0;
    uint32_t VirtualSize = 0;
    uint32_t SizeOfRawData = 0;
    uint32_t PointerToRawData = 0;
    uint32_t Characteristics = 0x60000020;
};

struct Layout {
    uint32_t lfa_new = 0x80;
    uint16_t Machine = 0x14c;
    uint16_t SizeOfOptionalHeader = 224;
    int32_t NumberOfSections = -1;  // -1: the number of sections below
    uint16_t Magic = 0x10b;
    uint32_t AddressOfEntryPoint = 0;
    uint32_t ImageBase = 0x400000;
    uint32_t SectionAlignment = 0x1000;
    uint32_t FileAlignment = 0x200;
    uint32_t SizeOfHeaders = 0x400;
    std::vector<Section> sections;
    uint32_t FileSize = 0;  // 0: up to the end of the last section's raw data
};

// Offsets of the header fields in the image that Build writes.
uint32_t EntryPointFieldOffset(const Layout& l);   // lfa_new + 40
uint32_t SectionTableOffset(const Layout& l);      // lfa_new + 248

// The image: DOS header with "MZ", "PE\0\0", file header, a 224-byte optional
// header (then SizeOfOptionalHeader is only a field), the section table at
// lfa_new + 248, zero-filled raw data. The file is FileSize bytes long.
std::vector<uint8_t> Build(const Layout& l);

// A ready two-section image (.text at RVA 0x1000, .data at 0x2000; file
// alignment 0x200) whose .text raw data begins with a tiny ret and is
// otherwise zero, entry point at the start of .text.
Layout SmallProgram();

void Put32(std::vector<uint8_t>& b, uint32_t off, uint32_t v);
void Put16(std::vector<uint8_t>& b, uint32_t off, uint16_t v);
uint32_t Get32(const std::vector<uint8_t>& b, uint32_t off);

}  // namespace testpe
