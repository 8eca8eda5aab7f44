#include "driver/display.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/report.h"
#include "platform/dos.h"
#include "platform/plaintext.h"

int16_t Repair = 0;
int16_t EchoOff = 0;
int16_t PrintScanning = 0;
int16_t cy = 0;
int32_t FilesScanned = 0;
int32_t VirusFound = 0;
int32_t VirusRemoved = 0;
int16_t Rval = 0;
int16_t ScanFailed = 0;
int16_t RepairFailed = 0;
int16_t RepairsStopped = 0;
int16_t Archives = 0;
int32_t ContainersUnopened = 0;
int32_t ContainerMemory = 512;
int32_t ContainerSeconds = 60;

// Columns 12 to 78 of the progress row.
static const int NameField = 67;

// For the report: the file last drawn (a find is in it), and the file under
// repair with its place and hash as they were before.
static std::string Drawn;
static std::string Repairing;
static std::string PlaceBefore;
static std::string HashBefore;

// ---- substituted drives ------------------------------------------------------

// The drives substituted for the directories the walk is in, outermost
// first, each with its "X: => DIR" row and whether that row was written.
struct Substitution {
    char Drive;
    bool Said;
    std::string Row;
};
static std::vector<Substitution> Substitutions;
static bool Unsaid = false;     // a row of them is still to be written
static bool DrawnKept = false;  // Drawn is the name the progress row shows

void SubstitutionMade(char Drive, const char* Dir) {
    std::string Shown(strlen(Dir) + 1, '\0');
    SafeName(&Shown[0], Shown.size(), Dir);
    Shown.resize(strlen(Shown.c_str()));
    Substitutions.push_back({Drive, false, std::string{Drive} + ": => " + Shown});
    if (!Unsaid && !Reporting() && !dos::_dos_inhelper()) DrawnKept = false;
    Unsaid = true;
}

void SubstitutionEnded(char Drive) {
    while (!Substitutions.empty()) {
        bool Last = Substitutions.back().Drive == Drive;
        Substitutions.pop_back();
        if (Last) break;
    }
    Unsaid = !Substitutions.empty() && !Substitutions.back().Said;
}

size_t SubstitutionCount() { return Substitutions.size(); }

void SubstitutionsEndAt(size_t Count) {
    if (Substitutions.size() > Count) Substitutions.resize(Count);
    Unsaid = !Substitutions.empty() && !Substitutions.back().Said;
}

// Right before a message row: the rows of the drives it may name that were
// not written yet. The progress row, when it is the last row, gives its
// place to them and is drawn again below them, so that the transcript
// shows each drive before any name on it.
static void SaySubstitutions() {
    if (!Unsaid) return;
    // A progress row drawn before any of them names nothing on them.
    bool OnProgressRow = PrintScanning == 0 && cy > 0 && DrawnKept;
    bool First = true;
    for (Substitution& s : Substitutions) {
        if (s.Said) continue;
        s.Said = true;
        if (OnProgressRow && First) {
            dos::gotoxy(1, cy);
            dos::printf("%79s", "");
            dos::gotoxy(1, cy);
            dos::printf("%s", s.Row.c_str());
        } else {
            dos::printf("\n%s", s.Row.c_str());
        }
        First = false;
    }
    Unsaid = false;
    if (OnProgressRow) {
        PrintScanning = 1;
        DisplayFileName(Drawn.c_str());
    }
}

// ---- what a helper process hands back -----------------------------------------

static const uint8_t HandedState = 1;

// The scan state as a helper hands it back; the name last drawn and the
// substituted drives follow it.
struct HandedScanState {
    int32_t FilesScanned, VirusFound, VirusRemoved, ContainersUnopened;
    int16_t PrintScanning, cy, Rval, ScanFailed, RepairFailed;
    uint32_t DrawnLength;
};

void HandBackScanState() {
    if (!dos::_dos_inhelper()) return;
    HandedScanState s = {FilesScanned, VirusFound,  VirusRemoved, ContainersUnopened,
                         PrintScanning, cy,         Rval,         ScanFailed,
                         RepairFailed,  uint32_t(Drawn.size())};
    std::string Bytes(reinterpret_cast<const char*>(&s), sizeof s);
    Bytes += Drawn;
    for (const Substitution& d : Substitutions) {
        uint32_t Length = uint32_t(d.Row.size());
        Bytes += d.Drive;
        Bytes += char(d.Said);
        Bytes.append(reinterpret_cast<const char*>(&Length), sizeof Length);
        Bytes += d.Row;
    }
    dos::_dos_handback(HandedState, Bytes.data(), Bytes.size());
}

// The drives as the helper left them: a row it wrote is not written again.
static void TakeSubstitutions(const char* Data, size_t Len) {
    Substitutions.clear();
    const size_t Head = 2 + sizeof(uint32_t);
    while (Len >= Head) {
        uint32_t Length;
        memcpy(&Length, Data + 2, sizeof Length);
        if (Len - Head < Length) break;
        Substitutions.push_back({Data[0], Data[1] != 0, std::string(Data + Head, Length)});
        Data += Head + Length;
        Len -= Head + Length;
    }
    Unsaid = !Substitutions.empty() && !Substitutions.back().Said;
}

static void TakeScanState(const char* Data, size_t Len) {
    HandedScanState s;
    if (Len < sizeof s) return;
    memcpy(&s, Data, sizeof s);
    if (Len - sizeof s < s.DrawnLength) return;
    FilesScanned = s.FilesScanned;
    VirusFound = s.VirusFound;
    VirusRemoved = s.VirusRemoved;
    ContainersUnopened = s.ContainersUnopened;
    PrintScanning = s.PrintScanning;
    cy = s.cy;
    Rval = s.Rval;
    ScanFailed = s.ScanFailed;
    RepairFailed = s.RepairFailed;
    Drawn.assign(Data + sizeof s, s.DrawnLength);
    DrawnKept = true;
    TakeSubstitutions(Data + sizeof s + s.DrawnLength, Len - sizeof s - s.DrawnLength);
}

static const uint8_t HandedMayRepair = 4;

bool MayRepair() {
    if (RepairsStopped) return false;
    if (!dos::_dos_inhelper() || !Reporting()) return true;
    if (dos::_dos_askrun(HandedMayRepair, "", 0) != 1) RepairsStopped = 1;
    return RepairsStopped == 0;
}

void TakeHandedBack(uint8_t Kind, const char* Data, size_t Len) {
    if (Kind == HandedMayRepair) dos::_dos_answerhelper(RepairsStopped ? 0 : 1);
    if (Kind == HandedState) TakeScanState(Data, Len);
    if (Kind == HandedRecord) WriteRecord(std::string(Data, Len));
}
// The hash of the file drawn, taken at its first find: the file as it was
// scanned, for each strain found in it and for the first repair.
static std::string FoundPath;
static std::string FoundSha256;      // "" when it could not be read whole
static std::string FoundFields;      // its sha256, or the sha256_note
static std::string FoundPlace;       // where it lay then: a quarantine moves it
static bool FoundUnwritten = false;  // no repair has begun on it since

// The length of the valid UTF-8 character at s (1 to 4 bytes), or 0.
static int Utf8Length(const unsigned char* s) {
    unsigned char Lead = s[0], Low = 0x80, High = 0xBF;
    int Length;
    if (Lead < 0x80) return 1;
    if (Lead >= 0xC2 && Lead <= 0xDF) {
        Length = 2;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Length = 3;
        if (Lead == 0xE0) Low = 0xA0;   // no overlong forms
        if (Lead == 0xED) High = 0x9F;  // no surrogates
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
        Length = 4;
        if (Lead == 0xF0) Low = 0x90;
        if (Lead == 0xF4) High = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (s[1] < Low || s[1] > High) return 0;  // a NUL stops here too
    for (int i = 2; i < Length; i++)
        if ((s[i] & 0xC0) != 0x80) return 0;
    return Length;
}

static bool IsControl(const unsigned char* s, int Length) {
    if (Length == 1) return s[0] < 0x20 || s[0] == 0x7F;
    return Length == 2 && s[0] == 0xC2 && s[1] < 0xA0;  // U+0080 to U+009F
}

void SafeName(char* Out, size_t Size, const char* Name) {
    if (Size == 0) return;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(Name);
    const unsigned char* End = s + strlen(Name);
    size_t Used = 0;
    while (*s) {
        size_t Plain = plat::PlainRun(s, size_t(End - s));  // most names, kept as they are
        if (Plain) {
            size_t Fits = std::min(Plain, Size - 1 - Used);
            memcpy(Out + Used, s, Fits);
            Used += Fits;
            s += Fits;
            if (Fits < Plain) break;
            continue;
        }
        int Length = Utf8Length(s);
        bool Shown = Length > 0 && !IsControl(s, Length);
        size_t Put = Shown ? size_t(Length) : 1;
        if (Used + Put >= Size) break;  // never half a character
        if (Shown)
            memcpy(Out + Used, s, Put);
        else
            Out[Used] = '?';
        Used += Put;
        s += Length > 0 ? Length : 1;
    }
    Out[Used] = 0;
}

// Cuts valid UTF-8 text after its Count-th character.
static void CutAfter(char* Text, int Count) {
    int Seen = 0;
    for (char* c = Text; *c; c++) {
        if ((static_cast<unsigned char>(*c) & 0xC0) == 0x80) continue;
        if (Seen++ == Count) {
            *c = 0;
            return;
        }
    }
}

// FileName as the progress row shows it: safe, cut to the field. Most names
// begin with a field's worth of plain bytes, shown as they are, uncopied
// when that is all of them.
static const char* ShownName(char* TmpStr, size_t Size, const char* FileName) {
    size_t Length = strlen(FileName);
    size_t Field = std::min(Length, size_t(NameField));
    if (plat::PlainRun(reinterpret_cast<const unsigned char*>(FileName), Field) == Field) {
        if (Length <= Field) return FileName;
        memcpy(TmpStr, FileName, Field);
        TmpStr[Field] = 0;
        return TmpStr;
    }
    SafeName(TmpStr, Size, FileName);
    if (strlen(TmpStr) > size_t(NameField)) CutAfter(TmpStr, NameField);  // fewer bytes, fewer characters
    return TmpStr;
}

void DisplayFileName(const char* FileName) {
    ReportAtSignal();
    char TmpStr[4 * NameField + 1];
    const char* Shown = ShownName(TmpStr, sizeof TmpStr, FileName);
    DrawnKept = Reporting() || dos::_dos_inhelper() || Unsaid;
    if (DrawnKept) {
        if (Drawn.data() != FileName) Drawn = FileName;
        FoundPath.clear();
    }
    if (PrintScanning == 1) {
        dos::printf("\nScanning : ");
        cy = dos::wherey();
        PrintScanning = 0;
    }
    dos::gotoxy(12, cy);
    dos::printf("%67s", "");
    dos::gotoxy(12, cy);
    dos::printf("%s", Shown);
    HandBackScanState();
}

// The hashes of the file under repair, before and now, when FileName is it.
static std::string RepairHashes(const char* FileName) {
    if (Repairing != FileName) return std::string();
    std::string After = Sha256OfFile(FileName);
    return (HashBefore.empty() ? std::string() : JsonText("sha256_before", HashBefore)) +
           (After.empty() ? std::string() : JsonText("sha256_after", After));
}

void DisplayError(const char* FileName, int8_t Type) {
    int Why = errno;  // what the failed call left, before output can change it
    static const char* const Operation[] = {"opening", "reading", "writing"};
    std::string Shown(strlen(FileName) + 1, '\0');
    SafeName(&Shown[0], Shown.size(), FileName);
    if (Type >= 1 && Type <= 3) SaySubstitutions();
    switch (Type) {
        case 1: dos::printf("\nError opening %s", Shown.c_str()); break;
        case 2: dos::printf("\nError reading %s", Shown.c_str()); break;
        case 3: dos::printf("\nError writing %s", Shown.c_str()); break;
        default: break;
    }
    PrintScanning = 1;
    if (Reporting() && Type >= 1 && Type <= 3)
        ReportEvent("error", FileName,
                    JsonText("operation", Operation[Type - 1]) +
                        (Why ? JsonText("errno", strerror(Why)) : std::string()) +
                        (Type == 3 ? RepairHashes(FileName) : std::string()));
    HandBackScanState();
}

void DisplayHelperFailed(const char* Name) {
    ReportAtSignal();  // a signal passed on ended it: no row for it
    size_t Len = strlen(Name);
    bool Member = Drawn.size() > Len && Drawn.compare(0, Len, Name) == 0 && Drawn[Len] == '\\';
    errno = 0;
    DisplayError(Member ? Drawn.c_str() : Name, 2);
    ScanFailed = 1;
}

void DisplayVirName(const char* VirName) {
    SaySubstitutions();
    dos::printf("\nFound strain of %s ! ", VirName);
    PrintScanning = 1;
    VirusFound++;
    if (Reporting()) {
        if (FoundPath != Drawn) {
            int Why;
            FoundPath = Drawn;
            FoundSha256 = Sha256OfFile(Drawn.c_str(), &Why);
            FoundFields = HashFields(FoundSha256, Why);
            FoundPlace = PlaceFields(Drawn.c_str(), "");
            FoundUnwritten = true;
        }
        ReportRecord("found", Drawn.c_str(), FoundPlace, JsonText("strain", VirName) + FoundFields);
    }
    HandBackScanState();
}

void RepairBegins(const char* FileName) {
    if (!Reporting()) return;
    Repairing = FileName;
    PlaceBefore = PlaceFields(FileName, "");
    bool Known = FoundUnwritten && FoundPath == FileName && !FoundSha256.empty();
    HashBefore = Known ? FoundSha256 : Sha256OfFile(FileName);
    FoundUnwritten = false;
}

void DisplayRemoved(const char* FileName) {
    dos::printf("  Removed");
    PrintScanning = 1;
    VirusRemoved++;
    if (Reporting()) ReportEvent("removed", FileName, RepairHashes(FileName));
    HandBackScanState();
}

void DisplayRefused(const char* FileName) {
    int Why = errno;
    dos::printf(" Cannot open skipped");
    PrintScanning = 1;
    if (Reporting())
        ReportEvent("refused", FileName,
                    (Why ? JsonText("errno", strerror(Why)) : std::string()) +
                        (HashBefore.empty() || Repairing != FileName
                             ? std::string()
                             : JsonText("sha256_before", HashBefore)));
    HandBackScanState();
}

// The DOS name NewName bears in its directory now, as a later run shows it.
static std::string DosNameOf(const char* NewName) {
    dos::ffblk Found;
    if (dos::findfirst(NewName, &Found, 0x27) == 0) return Found.ff_name;
    const char* Last = NewName;
    for (const char* p = NewName; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') Last = p + 1;
    return Last;
}

// The DOS path of NewName, in FileName's directory.
static std::string ShownAs(const char* FileName, const std::string& DosName) {
    const char* Last = FileName;
    for (const char* p = FileName; *p; p++)  // a colon is a drive's only as a name's second character
        if (*p == '\\' || *p == '/' || (*p == ':' && p == FileName + 1)) Last = p + 1;
    return std::string(FileName, size_t(Last - FileName)) + DosName;
}

void DisplayQuarantined(const char* FileName, const char* NewName) {
    std::string DosName = DosNameOf(NewName);
    std::string Shown(DosName.size() + 1, '\0');
    SafeName(&Shown[0], Shown.size(), DosName.c_str());
    dos::printf("  Renamed to %s", Shown.c_str());
    PrintScanning = 1;
    if (!Reporting()) return;
    std::string After = Sha256OfFile(NewName);
    std::string Fields = JsonText("new_path", ShownAs(FileName, DosName)) +
                         PlaceFields(NewName, "new_") +
                         (HashBefore.empty() || Repairing != FileName
                              ? std::string()
                              : JsonText("sha256_before", HashBefore)) +
                         (After.empty() ? std::string() : JsonText("sha256_after", After));
    ReportRecord("quarantined", FileName, Repairing == FileName ? PlaceBefore : std::string(),
                 Fields);
}

void DisplayNotRenamed(const char* FileName) {
    int Why = errno;  // the failed rename's, for the report of the row below
    dos::printf("  Not renamed");
    errno = Why;
    DisplayError(FileName, 3);
}

void DisplayPathRefused(const char* Reason, const char* Path, const char* Cause) {
    char TmpStr[4 * NameField + 1];
    SaySubstitutions();
    dos::printf("\nError : %s", Reason);
    if (*Path) dos::printf(" %s", ShownName(TmpStr, sizeof TmpStr, Path));
    // Said while the row is the last one begun: a terminal shows the cause
    // below it, a log of both streams right before it.
    if (*Cause) {
        std::string Shown(strlen(Path) + 1, '\0');
        SafeName(&Shown[0], Shown.size(), Path);
        Shown.resize(strlen(Shown.c_str()));
        dos::_dos_aside(("virazap: " + (Shown.empty() ? std::string() : Shown + ": ") + Cause).c_str());
    }
    PrintScanning = 1;
}

void DisplayLeftOut(const char* Text, const char* Name) {
    std::string Shown(strlen(Name) + 1, '\0');
    SafeName(&Shown[0], Shown.size(), Name);
    SaySubstitutions();
    dos::printf("\nError : %s %s", Text, Shown.c_str());
    PrintScanning = 1;
    ScanFailed = 1;
    ReportLeftOut(Name, Text);
    HandBackScanState();
}

void ReportLeftOut(const char* Name, const char* Reason) {
    if (Reporting()) ReportEvent("left-out", Name, JsonText("reason", Reason));
}
