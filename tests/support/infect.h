// A synthetic infector of our own, for the tests and the demo tree. It
// writes the strains' in-file layout into a clean PE32 image, and only into
// bytes that are zero (the slack of the header or of sections' raw data), so
// that a full repair gives back the original byte for byte except the
// Characterstics of the section holding the host entry point.
//
// Layout written, E being the file offset of the new entry point:
//   E ..            entry fragment: the strain's 20-byte signature, then
//                   filler (0x90..0x9F, never zero); the host entry point
//                   (ImageBase + old AddressOfEntryPoint) at E + 94 when the
//                   fragment has room for it (entrySize >= 98)
//   E - 4           entry fragment size
//   E - 8k          address (ImageBase + RVA) of fragment k, k = 1..n
//   E - 8k - 4      size of fragment k
//   E - 8(n + 1)    0, the end of the table (left zero)
// Fragments are filler placed in the zero slack at the end of sections' raw
// data; AddressOfEntryPoint becomes the RVA of E. Nothing else is changed.
//
//   testinfect::InfectOptions o;           // CIH1.x, entry in the header slack
//   o.fragments = {{300}, {40}};           // two fragments of 300 and 40 bytes
//   std::string why;
//   if (!testinfect::Infect(image, o, &why)) ... // image untouched, why says why
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testinfect {

enum class Strain { Cih1, Remix };  // signature Sig ("W95.CIH1.x") or Sig2 ("W95.CIHRemix")

// Where the entry fragment goes.
enum class Place {
    HeaderSlack,   // between the section table and the first section's raw data:
                   // no section holds it, so its RVA equals its file offset
    SectionSlack,  // the zero tail of a section's raw data
};

struct Fragment {
    uint32_t size = 0;     // bytes of virus code (0 is allowed: an empty fragment)
    // 0: the fragment is placed in a section's slack and its address written
    // to the table. Otherwise this address goes into the table as it is and
    // nothing is placed (for addresses below the image base, past the end...).
    uint32_t address = 0;
    int section = -1;      // section index to place it in; -1: the first with room
};

struct InfectOptions {
    Strain strain = Strain::Cih1;
    Place entryPlace = Place::HeaderSlack;
    int entrySection = -1;     // for SectionSlack: section index; -1: the first with room
    // Entry fragment size, at least 20 (the signature). Below 98 the host
    // entry point is not written: such a file is quarantined, not repaired.
    uint32_t entrySize = 160;
    std::vector<Fragment> fragments;  // the table, in order (fragment 1 first)
    // 0: none. Otherwise the other strain's signature is also written at this
    // offset of the entry fragment (it must fit, clear of the host entry point).
    uint32_t secondSignatureAt = 0;
};

// Where things went, for the tests' checks.
struct InfectReport {
    uint32_t entryOffset = 0;    // E
    uint32_t entryRva = 0;       // the new AddressOfEntryPoint
    uint32_t hostEntryRva = 0;   // the old one
    uint32_t imageBase = 0;
    uint32_t tableStart = 0;     // E - 8(n + 1): the table's terminating zero address
    std::vector<uint32_t> fragmentOffsets;  // file offset of each fragment; 0xFFFFFFFF: not placed
};

// Infects a PE32 image in memory. False, with the image unchanged and *why
// (if given) saying why, when it is no PE32 image, an option is out of range,
// or no zero slack holds what must be written.
bool Infect(std::vector<uint8_t>& image, const InfectOptions& o, std::string* why,
            InfectReport* report = nullptr);
// A small clean program whose code and data differ with flavour, and the
// same infected with strain (fragments of 200 and 48 bytes besides the entry
// fragment): the programs the whole-run tests spread over trees, images and
// containers. An infection that fails ends the test program.
std::vector<uint8_t> FlavouredProgram(uint8_t flavour);
std::vector<uint8_t> FlavouredInfected(uint8_t flavour, Strain strain, uint32_t entrySize = 160);

// The same on a file, rewritten in place only on success.
bool InfectFile(const std::string& path, const InfectOptions& o, std::string* why,
                InfectReport* report = nullptr);

}  // namespace testinfect
