#include "driver/display.h"

#include <cstdio>
#include <cstring>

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
int16_t Archives = 0;
int32_t ContainersUnopened = 0;

// Columns 12 to 78 of the progress row.
static const int NameField = 67;

void DisplayFileName(const char* FileName) {
    char TmpStr[80];
    snprintf(TmpStr, sizeof TmpStr, "%s", FileName);
    if (PrintScanning == 1) {
        dos::printf("\nScanning : ");
        cy = dos::wherey();
        PrintScanning = 0;
    }
    dos::gotoxy(12, cy);
    dos::printf("%67s", "");
    dos::gotoxy(12, cy);
    size_t Len = strlen(TmpStr);
    if (Len > size_t(NameField)) TmpStr[NameField] = 0;
    dos::printf("%s", TmpStr);
}

void DisplayError(const char* FileName, int8_t Type) {
    switch (Type) {
        case 1: dos::printf("\nError opening %s", FileName); break;
        case 2: dos::printf("\nError reading %s", FileName); break;
        case 3: dos::printf("\nError writing %s", FileName); break;
        default: break;
    }
    PrintScanning = 1;
}

void DisplayVirName(const char* VirName) {
    dos::printf("\nFound strain of %s ! ", VirName);
    PrintScanning = 1;
    VirusFound++;
}
