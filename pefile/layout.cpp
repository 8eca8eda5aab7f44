// The entry point's file offset from a file's first bytes, by the same steps
// as the PE reader: a header read past the end of the file is zero-filled,
// a section entry read short ends the walk of the table.
#include "pefile/layout.h"

#include <cstring>

bool PE_RangeHolds(uint32_t Start, uint32_t Size, uint32_t Key) {
    uint32_t End = Start + Size;
    return Start <= Key && Key <= End;
}

// Copies Size bytes at Offset as a zero-filled read would give them; false
// when the bytes held do not tell. *Whole: the read was not short.
static bool ReadAt(const PE_Bytes& File, uint64_t Offset, uint32_t Size, uint8_t* Out, bool* Whole) {
    memset(Out, 0, Size);
    uint64_t End = Offset + Size;
    if (End > File.Length && !File.WholeFile) return false;
    if (Offset < File.Length) {
        uint64_t Have = (End < File.Length ? End : File.Length) - Offset;
        memcpy(Out, File.Bytes + Offset, size_t(Have));
    }
    *Whole = End <= File.Length;
    return true;
}

bool PE_EntryOffsetIn(const PE_Bytes& File, uint32_t* Offset) {
    uint8_t Dos[PE_DOS_HEADER_SIZE], Header[PE_HEADER_SIZE], Optional[PE_OPTIONAL_HEADER_SIZE];
    uint8_t Section[PE_SECTION_HEADER_SIZE];
    bool Whole;
    if (!ReadAt(File, 0, sizeof Dos, Dos, &Whole)) return false;
    // Offsets are 32 bits that wrap, as the reader's positions are.
    uint32_t HeaderAt = PE_Get32(Dos + PE_DOS_LFA_NEW) + PE_SIGNATURE_SIZE;
    uint32_t OptionalAt = HeaderAt + PE_HEADER_SIZE;
    uint32_t SectionsAt = OptionalAt + PE_OPTIONAL_HEADER_SIZE;
    if (!ReadAt(File, HeaderAt, sizeof Header, Header, &Whole)) return false;
    if (!ReadAt(File, OptionalAt, sizeof Optional, Optional, &Whole)) return false;
    int16_t Sections = int16_t(PE_Get16(Header + PE_HEADER_NUMBER_OF_SECTIONS));
    uint32_t Entry = PE_Get32(Optional + PE_OPTIONAL_ENTRY_POINT);
    for (int16_t i = 0; i < Sections; i++) {
        uint64_t At = uint64_t(SectionsAt) + uint64_t(i) * PE_SECTION_HEADER_SIZE;
        if (!ReadAt(File, At, sizeof Section, Section, &Whole)) return false;
        if (!Whole) break;
        uint32_t Va = PE_Get32(Section + PE_SECTION_VIRTUAL_ADDRESS);
        if (PE_RangeHolds(Va, PE_Get32(Section + PE_SECTION_SIZE_OF_RAW_DATA), Entry)) {
            *Offset = Entry - Va + PE_Get32(Section + PE_SECTION_POINTER_TO_RAW_DATA);
            return true;
        }
    }
    *Offset = Entry;
    return true;
}

bool PE_StartsAsProgram(const PE_Bytes& File) {
    return File.Length >= 2 && File.Bytes[0] == 'M' && File.Bytes[1] == 'Z';
}

bool PE_LooksLikePE(const PE_Bytes& File) {
    uint8_t Dos[PE_DOS_HEADER_SIZE], Signature[PE_SIGNATURE_SIZE];
    bool Whole;
    if (!ReadAt(File, 0, sizeof Dos, Dos, &Whole) || !Whole || Dos[0] != 'M' || Dos[1] != 'Z') return false;
    return ReadAt(File, PE_Get32(Dos + PE_DOS_LFA_NEW), sizeof Signature, Signature, &Whole) && Whole &&
           memcmp(Signature, "PE\0\0", 4) == 0;
}
