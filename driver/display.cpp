#include "driver/display.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/report.h"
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

// For the report: the file last drawn (a find is in it), and the file under
// repair with its place and hash as they were before.
static std::string Drawn;
static std::string Repairing;
static std::string PlaceBefore;
static std::string HashBefore;

void DisplayFileName(const char* FileName) {
    char TmpStr[80];
    snprintf(TmpStr, sizeof TmpStr, "%s", FileName);
    if (Reporting()) Drawn = FileName;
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
    switch (Type) {
        case 1: dos::printf("\nError opening %s", FileName); break;
        case 2: dos::printf("\nError reading %s", FileName); break;
        case 3: dos::printf("\nError writing %s", FileName); break;
        default: break;
    }
    PrintScanning = 1;
    if (Reporting() && Type >= 1 && Type <= 3)
        ReportEvent("error", FileName,
                    JsonText("operation", Operation[Type - 1]) +
                        (Why ? JsonText("errno", strerror(Why)) : std::string()) +
                        (Type == 3 ? RepairHashes(FileName) : std::string()));
}

void DisplayVirName(const char* VirName) {
    dos::printf("\nFound strain of %s ! ", VirName);
    PrintScanning = 1;
    VirusFound++;
    if (Reporting()) ReportEvent("found", Drawn.c_str(), JsonText("strain", VirName));
}

void RepairBegins(const char* FileName) {
    if (!Reporting()) return;
    Repairing = FileName;
    PlaceBefore = PlaceFields(FileName, "");
    HashBefore = Sha256OfFile(FileName);
}

void DisplayRemoved(const char* FileName) {
    dos::printf("  Removed");
    PrintScanning = 1;
    VirusRemoved++;
    if (Reporting()) ReportEvent("removed", FileName, RepairHashes(FileName));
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
}

// The DOS name of NewName as the directory now shows it, in FileName's
// directory.
static std::string ShownAs(const char* FileName, const char* NewName) {
    const char* Last = FileName;
    for (const char* p = FileName; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') Last = p + 1;
    dos::ffblk Found;
    if (dos::findfirst(NewName, &Found, 0x27) != 0) return NewName;
    return std::string(FileName, size_t(Last - FileName)) + Found.ff_name;
}

void DisplayQuarantined(const char* FileName, const char* NewName) {
    if (!Reporting()) return;
    std::string After = Sha256OfFile(NewName);
    std::string Fields = JsonText("new_path", ShownAs(FileName, NewName)) +
                         PlaceFields(NewName, "new_") +
                         (HashBefore.empty() || Repairing != FileName
                              ? std::string()
                              : JsonText("sha256_before", HashBefore)) +
                         (After.empty() ? std::string() : JsonText("sha256_after", After));
    ReportRecord("quarantined", FileName, Repairing == FileName ? PlaceBefore : std::string(),
                 Fields);
}

void ReportLeftOut(const char* Name, const char* Reason) {
    if (Reporting()) ReportEvent("left-out", Name, JsonText("reason", Reason));
}
