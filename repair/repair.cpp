// In-place repair of a file that carries either strain. The strain keeps
// its entry fragment at the entry point, the fragment's size in the 4 bytes
// below it, and below that a table of further fragments (address, then
// size, 8 bytes an entry, read downward, ended by a zero address). The host
// entry point, as an absolute address, sits 94 bytes into the entry fragment.
#include "repair/repair.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "detect/signature.h"
#include "driver/display.h"
#include "pefile/pefile.h"
#include "platform/dos.h"

uint8_t ScanBuffer[3072];

namespace {

constexpr uint16_t OPEN_REPAIR = 0x8004;      // untranslated, read and write
constexpr uint32_t MIN_ENTRY_FRAGMENT = 98;   // room for the host entry point at +94
constexpr uint32_t HOST_ENTRY_AT = 94;
constexpr uint32_t ENTRY_POINT_FIELD = 40;    // from the PE signature
constexpr uint32_t CODE_EXECUTE_READ = 0x60000020;
constexpr uint16_t ENTRY_REGION = uint16_t(PE_ENTRY_REGION);  // what the scanner reads at the entry point
constexpr uint16_t PE32_MAGIC = 0x10B;

bool SeekTo(int16_t FileHandle, uint32_t Offset) {
    return uint32_t(dos::lseek(FileHandle, int32_t(Offset), dos::SEEK_FROM_START)) == Offset;
}

// A 4-byte little-endian field; false on a failed seek or a short read, so
// no decision is taken on a value that was not read.
bool ReadField(int16_t FileHandle, uint32_t Offset, uint32_t* Value) {
    uint8_t b[4];
    if (!SeekTo(FileHandle, Offset) || dos::read(FileHandle, b, 4) != 4) return false;
    *Value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

// The scanner found a strain in its own read of the file; the file may have
// changed since, and a second call for the same file comes after the first
// repair restored the host's entry point. Only code that still carries a
// signature at the entry point is taken for the strain's layout.
bool StrainAtEntry(int16_t FileHandle, uint32_t Entry) {
    uint8_t EntryCode[ENTRY_REGION];
    if (!SeekTo(FileHandle, Entry)) return false;
    int16_t BytesRead = dos::read(FileHandle, EntryCode, ENTRY_REGION);
    if (BytesRead <= 0) return false;
    return SearchFor(EntryCode, BytesRead, Sig, SigLen) != -1 ||
           SearchFor(EntryCode, BytesRead, Sig2, SigLen) != -1;
}

// A fragment table of more entries than the most sections a loader takes
// is no layout the strains write: one fragment per section's slack.
constexpr uint32_t MAX_FRAGMENTS = 96;

// The bytes the repair may never zero: the DOS header, the PE signature,
// the file and optional headers and the section table, where the reader
// finds them (their offsets wrap in 32 bits, as the reader's do). The entry
// point field and one section header lie in them; their writes are the
// repair's only ones that are not zeros.
struct Stretch {
    uint64_t Start, End;
};
struct Headers {
    Stretch Part[5];
};

Headers HeadersOf(int16_t FileHandle) {
    int16_t nSections = PE_GetNumberOfSections(FileHandle);
    uint64_t Signature = uint32_t(PE_GetSignatureOffset(FileHandle));
    uint64_t Header = uint32_t(PE_GetHeaderOffset(FileHandle));
    uint64_t Optional = uint32_t(PE_GetOptionalHeaderOffset(FileHandle));
    uint64_t Table = uint32_t(PE_GetSectionHeaderOffset(FileHandle));
    return Headers{{{0, sizeof(DOS_HEADER)},
                    {Signature, Signature + 4},
                    {Header, Header + sizeof(PE_HEADER)},
                    {Optional, Optional + sizeof(PE_OPTIONAL_HEADER)},
                    {Table, Table + sizeof(SECTION_HEADER) * uint64_t(nSections > 0 ? nSections : 0)}}};
}

// Whether the part of [Offset, Offset + Count) that lies in the file, as a
// wipe cuts it, overlaps the headers.
bool WipeHitsHeaders(const Headers& h, uint32_t FileSize, uint32_t Offset, uint32_t Count) {
    if (!PE_FitsInFile(FileSize, Offset, Count))
        Count = PE_FitsInFile(FileSize, Offset, 0) ? FileSize - Offset : 0;
    uint64_t Start = Offset, End = uint64_t(Offset) + Count;
    for (const Stretch& p : h.Part)
        if (Start < End && Start < p.End && p.Start < End) return true;
    return false;
}

// Reads the fragment table as the repair's walk will, writing nothing. A
// wipe only ever lowers what the walk reads next (zeros over a field, or
// over part of it), so the walk ends at or before the zero address found
// here: the work is bounded. The walk itself leaves out a wipe that would
// reach the headers. A table without its zero address (it runs down to the
// start of the file), longer than MAX_FRAGMENTS, or reaching into the
// headers is not the strain's layout: such a file is not written to.
bool TableIsSound(int16_t FileHandle, uint32_t Entry, uint32_t EntrySize) {
    uint32_t FileSize = PE_GetFileSize(FileHandle);
    Headers h = HeadersOf(FileHandle);
    if (WipeHitsHeaders(h, FileSize, Entry, EntrySize)) return false;
    for (uint32_t n = 0; n <= MAX_FRAGMENTS; n++) {
        uint32_t FOffset = 8 * (n + 1);
        uint32_t PatchAdd, PatchSize;
        if (FOffset > Entry || !ReadField(FileHandle, Entry - FOffset, &PatchAdd)) return false;
        if (PatchAdd == 0) return !WipeHitsHeaders(h, FileSize, Entry - FOffset, FOffset);
        if (FOffset + 4 > Entry || !ReadField(FileHandle, Entry - FOffset - 4, &PatchSize))
            return false;
        int32_t PatchOffset = PE_GetFileOffsetFromAddress(FileHandle, int32_t(PatchAdd));
        if (PatchOffset != -1 && WipeHitsHeaders(h, FileSize, uint32_t(PatchOffset), PatchSize))
            return false;
    }
    return false;
}

// What a repair writes, decided from what it read before its first write:
// each write with the bytes it overwrites, as the file held them then with
// the repair's earlier writes in place. Before each write those bytes are
// read again from the file and must still be there: a difference is
// another's write, and nothing more is written.
struct PlannedWrite {
    uint32_t Offset;
    std::vector<uint8_t> Seen;
    std::vector<uint8_t> Bytes;  // empty: zeros
};
struct Plan {
    std::vector<PlannedWrite> Writes;
    uint64_t Bytes = 0;
    bool TooLarge = false;
};

// More than this many bytes to wipe is no layout the strains write (their
// fragments fill the slack of sections); the file is put out of the way.
constexpr uint64_t MOST_PLANNED = 64u << 20;

bool ReadExactly(int16_t FileHandle, uint32_t Offset, uint8_t* Out, uint32_t Count) {
    if (!SeekTo(FileHandle, Offset)) return false;
    for (uint32_t Done = 0; Done < Count;) {
        uint16_t Want = uint16_t(Count - Done > 32767 ? 32767 : Count - Done);
        int16_t Got = dos::read(FileHandle, Out + Done, Want);
        if (Got <= 0) return false;
        Done += uint32_t(Got);
    }
    return true;
}

// [Offset, Offset + Count) as the file holds it once the planned writes are made.
bool ReadPlanned(int16_t FileHandle, const Plan& p, uint32_t Offset, uint8_t* Out, uint32_t Count) {
    if (!ReadExactly(FileHandle, Offset, Out, Count)) return false;
    uint64_t End = uint64_t(Offset) + Count;
    for (const PlannedWrite& w : p.Writes) {
        uint64_t From = std::max<uint64_t>(Offset, w.Offset);
        uint64_t To = std::min<uint64_t>(End, uint64_t(w.Offset) + w.Seen.size());
        for (uint64_t i = From; i < To; i++)
            Out[i - Offset] = w.Bytes.empty() ? 0 : w.Bytes[size_t(i - w.Offset)];
    }
    return true;
}

// ReadField as the walk finds the field: after the planned wipes.
bool ReadPlannedField(int16_t FileHandle, const Plan& p, uint32_t Offset, uint32_t* Value) {
    uint8_t b[4];
    if (!ReadPlanned(FileHandle, p, Offset, b, 4)) return false;
    *Value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

// Bytes null: zeros. False when the bytes to overwrite cannot be read.
bool PlanWrite(int16_t FileHandle, Plan& p, uint32_t Offset, const uint8_t* Bytes, uint32_t Count) {
    if (Count == 0) return true;
    p.Bytes += Count;
    if (p.Bytes > MOST_PLANNED) {
        p.TooLarge = true;
        return true;
    }
    PlannedWrite w;
    w.Offset = Offset;
    w.Seen.resize(Count);
    if (!ReadPlanned(FileHandle, p, Offset, w.Seen.data(), Count)) return false;
    if (Bytes) w.Bytes.assign(Bytes, Bytes + Count);
    p.Writes.push_back(std::move(w));
    return true;
}

// Zeros, cut as WipeVirusCode cuts them: never at or past the file's end.
bool PlanWipe(int16_t FileHandle, Plan& p, int32_t FileOffset, uint32_t NoOfBytes) {
    uint32_t FileSize = PE_GetFileSize(FileHandle);
    uint32_t Offset = uint32_t(FileOffset);
    if (!PE_FitsInFile(FileSize, Offset, NoOfBytes))
        NoOfBytes = PE_FitsInFile(FileSize, Offset, 0) ? FileSize - Offset : 0;
    return PlanWrite(FileHandle, p, Offset, nullptr, NoOfBytes);
}

// The walk of the fragment table, each fragment wiped as soon as its entry
// is read (a fragment over the table changes what is read next), then the
// table itself from the lowest field read up to the entry point. False
// when a field cannot be read.
bool PlanTable(int16_t FileHandle, Plan& p, uint32_t Entry) {
    const Headers h = HeadersOf(FileHandle);
    const uint32_t FileSize = PE_GetFileSize(FileHandle);
    uint32_t TableStart = Entry - 4;  // the entry fragment's size, already read
    for (uint32_t FOffset = 8;; FOffset += 8) {
        // The walk ends where the next entry would lie before the start of
        // the file (FOffset < 8: the counter wrapped, just as far down).
        if (FOffset > Entry || FOffset < 8 || p.TooLarge) break;
        uint32_t PatchAdd;
        if (!ReadPlannedField(FileHandle, p, Entry - FOffset, &PatchAdd)) break;
        TableStart = Entry - FOffset;
        if (PatchAdd == 0) break;
        int32_t PatchOffset = PE_GetFileOffsetFromAddress(FileHandle, int32_t(PatchAdd));
        uint32_t PatchSize;
        if (FOffset + 4 > Entry || !ReadPlannedField(FileHandle, p, Entry - FOffset - 4, &PatchSize)) break;
        TableStart = Entry - FOffset - 4;
        // A fragment wiped over part of a later entry leaves that entry's
        // address as some other value; where it points into the headers,
        // the fragment is left out as one with no place in the file is.
        if (PatchOffset != -1 && !WipeHitsHeaders(h, FileSize, uint32_t(PatchOffset), PatchSize) &&
            !PlanWipe(FileHandle, p, PatchOffset, PatchSize))
            return false;
    }
    return PlanWipe(FileHandle, p, int32_t(TableStart), Entry - TableStart);
}

// The section that holds the restored entry point becomes code, executable,
// readable; no section holding it, nothing is written. The header is the one
// at the section's place in the table: a name may stand twice, or be empty.
bool PlanEntrySection(int16_t FileHandle, Plan& p, uint32_t AddressOfEntryPoint) {
    SECTION_HEADER SectionHeader;
    int32_t HeaderOffset;
    if (!PE_GetSectionHeaderHolding(FileHandle, AddressOfEntryPoint, &SectionHeader, &HeaderOffset))
        return true;
    SectionHeader.Characterstics = CODE_EXECUTE_READ;
    return PlanWrite(FileHandle, p, uint32_t(HeaderOffset), reinterpret_cast<const uint8_t*>(&SectionHeader),
                     sizeof SectionHeader);
}

enum class Made : uint8_t { All, Failed, Changed };

// The planned writes in order, 512 bytes at most at a time, each only while
// the file still holds what it overwrites.
Made MakeWrites(int16_t FileHandle, const Plan& p) {
    memset(ScanBuffer, 0, 512);
    for (const PlannedWrite& w : p.Writes) {
        uint32_t Count = uint32_t(w.Seen.size());
        if (!SeekTo(FileHandle, w.Offset)) return Made::Failed;
        for (uint32_t Done = 0; Done < Count;) {
            uint16_t n = uint16_t(Count - Done > 512 ? 512 : Count - Done);
            const uint8_t* Bytes = w.Bytes.empty() ? ScanBuffer : w.Bytes.data() + Done;
            dos::_doserrno = 0;
            if (dos::_dos_writeover(FileHandle, w.Seen.data() + Done, Bytes, n) != int16_t(n))
                return dos::_doserrno == dos::DOSERR_CHANGED ? Made::Changed : Made::Failed;
            Done += n;
        }
    }
    return Made::All;
}

// Nothing was written: the file stays as it was and nothing more is said.
int16_t LeftAsItWas(int16_t FileHandle) {
    dos::close(FileHandle);
    dos::setcbrk(1);
    return -1;
}

// The file is closed and handed to quarantine renaming, untouched.
int16_t Quarantined(int16_t FileHandle, const char* FileName) {
    dos::close(FileHandle);
    dos::setcbrk(1);
    ChangeFileName(FileName);
    return -1;
}

// A seek, write or flush failed: the repair ends at once, is reported on a
// row of its own and is not counted as a cleaning.
int16_t WriteFailed(int16_t FileHandle, const char* FileName) {
    dos::close(FileHandle);
    DisplayError(FileName, 3);
    RepairFailed = 1;
    dos::setcbrk(1);
    return -1;
}

// Whether the file holds, on stable storage, every byte the repair wrote
// (a write planned later over part of an earlier one is what is there).
// A copy of the infected file put back after the last write is no repair.
bool StillAsWritten(int16_t FileHandle, const Plan& p) {
    for (size_t k = 0; k < p.Writes.size(); k++) {
        const PlannedWrite& w = p.Writes[k];
        std::vector<uint8_t> Want = w.Bytes.empty() ? std::vector<uint8_t>(w.Seen.size(), 0) : w.Bytes;
        uint64_t End = uint64_t(w.Offset) + Want.size();
        for (size_t j = k + 1; j < p.Writes.size(); j++) {
            const PlannedWrite& Later = p.Writes[j];
            uint64_t From = std::max<uint64_t>(w.Offset, Later.Offset);
            uint64_t To = std::min<uint64_t>(End, uint64_t(Later.Offset) + Later.Seen.size());
            for (uint64_t i = From; i < To; i++)
                Want[size_t(i - w.Offset)] = Later.Bytes.empty() ? 0 : Later.Bytes[size_t(i - Later.Offset)];
        }
        std::vector<uint8_t> Now(Want.size());
        if (!ReadExactly(FileHandle, w.Offset, Now.data(), uint32_t(Now.size())) || Now != Want) return false;
    }
    return true;
}

// Another process wrote the file, or moved its image's name, since the
// repair read it: it is left to that one, as a file that cannot be opened.
int16_t LeftToAnother(int16_t FileHandle, const char* FileName) {
    dos::close(FileHandle);
    errno = 0;
    DisplayRefused(FileName);
    RepairFailed = 1;
    dos::setcbrk(1);
    return -1;
}

}  // namespace

int16_t WipeVirusCode(int16_t FileHandle, int32_t FileOffset, uint32_t NoOfBytes) {
    memset(ScanBuffer, 0, 512);
    // Never at or past the end: a repair must not make a file longer.
    uint32_t FileSize = PE_GetFileSize(FileHandle);
    uint32_t Offset = uint32_t(FileOffset);
    if (!PE_FitsInFile(FileSize, Offset, NoOfBytes))
        NoOfBytes = PE_FitsInFile(FileSize, Offset, 0) ? FileSize - Offset : 0;
    if (NoOfBytes == 0) return 0;
    if (!SeekTo(FileHandle, Offset)) return -1;
    for (uint32_t Pages = NoOfBytes / 512; Pages > 0; Pages--)
        if (dos::write(FileHandle, ScanBuffer, 512) != 512) return -1;
    uint16_t Lines = uint16_t(NoOfBytes % 512);
    if (Lines != 0 && dos::write(FileHandle, ScanBuffer, Lines) != int16_t(Lines)) return -1;
    return 0;
}

int16_t RepairCih1003(const char* FileName) {
    // A signal during the repair takes effect once the file is done.
    dos::setcbrk(0);
    QuarantineGiven = 0;
    RepairBegins(FileName);
    int16_t FileHandle = dos::open(FileName, OPEN_REPAIR);
    if (FileHandle == -1) {
        DisplayRefused(FileName);
        RepairFailed = 1;  // the changes could not be written
        dos::setcbrk(1);
        return -1;
    }

    // Everything the repair needs is read before the first write; a value
    // that cannot be read leaves the file as it was, silently.
    PE_OPTIONAL_HEADER PEOptionalHdr;
    if (!PE_GetOptionalHeader(FileHandle, &PEOptionalHdr)) return LeftAsItWas(FileHandle);
    // The strains' layout is that of 32-bit images. A PE32+ header keeps its
    // image base elsewhere; read as PE32 it would give a wrong entry point.
    if (PEOptionalHdr.Magic != PE32_MAGIC) return LeftAsItWas(FileHandle);
    uint32_t Entry = uint32_t(PE_GetFileExecutionStartOffset(FileHandle));
    uint32_t PatchSize;
    if (!StrainAtEntry(FileHandle, Entry) || !ReadField(FileHandle, Entry - 4, &PatchSize))
        return LeftAsItWas(FileHandle);
    // Too short to hold the host entry point: quarantine instead.
    if (PatchSize < MIN_ENTRY_FRAGMENT) return Quarantined(FileHandle, FileName);
    uint32_t AddressOfEntryPoint;
    if (!ReadField(FileHandle, Entry + HOST_ENTRY_AT, &AddressOfEntryPoint))
        return LeftAsItWas(FileHandle);
    AddressOfEntryPoint -= PEOptionalHdr.ImageBase;
    // An entry point field outside the file would make it longer, and a
    // layout that would wipe the headers would leave no program: neither
    // file can be repaired, so it is put out of the way as a short one is.
    uint32_t FieldOffset = uint32_t(PE_GetSignatureOffset(FileHandle)) + ENTRY_POINT_FIELD;
    if (!PE_FitsInFile(PE_GetFileSize(FileHandle), FieldOffset, 4) ||
        !TableIsSound(FileHandle, Entry, PatchSize))
        return Quarantined(FileHandle, FileName);

    // The entry point field first, then the entry fragment, the table
    // walked, and the entry section's header.
    uint8_t Field[4] = {uint8_t(AddressOfEntryPoint), uint8_t(AddressOfEntryPoint >> 8),
                        uint8_t(AddressOfEntryPoint >> 16), uint8_t(AddressOfEntryPoint >> 24)};
    Plan Writes;
    if (!PlanWrite(FileHandle, Writes, FieldOffset, Field, 4) ||
        !PlanWipe(FileHandle, Writes, int32_t(Entry), PatchSize) || !PlanTable(FileHandle, Writes, Entry) ||
        !PlanEntrySection(FileHandle, Writes, AddressOfEntryPoint))
        return LeftAsItWas(FileHandle);
    if (Writes.TooLarge) return Quarantined(FileHandle, FileName);

    Made Result = MakeWrites(FileHandle, Writes);
    if (Result == Made::Changed) return LeftToAnother(FileHandle, FileName);
    if (Result != Made::All || dos::_dos_commit(FileHandle) != 0) return WriteFailed(FileHandle, FileName);
    if (!StillAsWritten(FileHandle, Writes)) return LeftToAnother(FileHandle, FileName);

    // "Removed" only once the repair is on stable storage, and still there.
    dos::close(FileHandle);
    DisplayRemoved(FileName);
    dos::setcbrk(1);
    return 1;
}
