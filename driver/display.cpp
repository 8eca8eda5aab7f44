#include "driver/display.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos.h"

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

// Columns 12 to 78 of the progress row.
static const int NameField = 67;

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
    size_t Used = 0;
    while (*s) {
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

void DisplayFileName(const char* FileName) {
    char TmpStr[4 * NameField + 1];
    SafeName(TmpStr, sizeof TmpStr, FileName);
    if (PrintScanning == 1) {
        dos::printf("\nScanning : ");
        cy = dos::wherey();
        PrintScanning = 0;
    }
    dos::gotoxy(12, cy);
    dos::printf("%67s", "");
    dos::gotoxy(12, cy);
    CutAfter(TmpStr, NameField);
    dos::printf("%s", TmpStr);
}

void DisplayError(const char* FileName, int8_t Type) {
    std::string Shown(strlen(FileName) + 1, '\0');
    SafeName(&Shown[0], Shown.size(), FileName);
    switch (Type) {
        case 1: dos::printf("\nError opening %s", Shown.c_str()); break;
        case 2: dos::printf("\nError reading %s", Shown.c_str()); break;
        case 3: dos::printf("\nError writing %s", Shown.c_str()); break;
        default: break;
    }
    PrintScanning = 1;
}

void DisplayVirName(const char* VirName) {
    dos::printf("\nFound strain of %s ! ", VirName);
    PrintScanning = 1;
    VirusFound++;
}
