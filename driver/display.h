// The progress row, the message rows, and the scan state that the walk,
// the scanner and the repair share with main.
#pragma once
#include <cstddef>
#include <cstdint>

// Scan state, reset by main.
extern int16_t Repair;          // 1: repair each find ("/REPAIR")
extern int16_t EchoOff;         // 1: "/ECHOOFF" given; changes nothing
extern int16_t PrintScanning;   // 1: a message row came after the progress row
extern int16_t cy;              // screen row of the current progress row
extern int32_t FilesScanned;    // PE files whose entry region was read
extern int32_t VirusFound;      // strain finds; both strains in one file count twice
extern int32_t VirusRemoved;    // completed repairs
extern int16_t Rval;            // result of the last classification, search or write
// 1 when a file could not be opened or read, a directory was left out or
// a path was refused: the run exits with 2 unless a strain was found.
extern int16_t ScanFailed;
// 1 when a repair failed to write or could not open its file for writing:
// the run exits with 2 whatever was found.
extern int16_t RepairFailed;

// 1 when the report could not be written: no further repair is started,
// and the run exits with 2.
extern int16_t RepairsStopped;

// 1: the walk looks inside archives and disk images ("/ARCHIVES").
extern int16_t Archives;
// Containers the walk met as files and did not look inside (no "/ARCHIVES").
extern int32_t ContainersUnopened;
// The caps of a helper process that reads one outermost container or an
// image drive: MiB of address space, seconds of processor time
// ("--container-memory=MIB", "--container-seconds=N").
extern int32_t ContainerMemory;
extern int32_t ContainerSeconds;

// Whether a repair may start: not once the report could not be written. A
// helper asks the run, which writes its records, once the run has written
// all that came before.
bool MayRepair();
// In a helper process: hands the scan state back to the run (every display
// routine does so after it has drawn).
void HandBackScanState();
// In the run: takes one message its helper handed back, the scan state or
// a report record.
void TakeHandedBack(uint8_t Kind, const char* Data, size_t Len);
// A helper that read Name ended before it finished: "\nError reading %s"
// for the member it had drawn last, or for Name; counted as an error.
void DisplayHelperFailed(const char* Name);

// Name as it may be shown: every control character (C0, DEL, C1) and every
// byte that is not part of valid UTF-8 becomes "?", so no name can move the
// cursor or forge a row. Out holds Size bytes; the result is never longer
// than Name.
void SafeName(char* Out, size_t Size, const char* Name);

// Draws FileName (shown safely, cut to 67 characters) on the progress row, first opening
// a new "Scanning : " row when a message row came since.
void DisplayFileName(const char* FileName);
// Type 1 "\nError opening %s" (the name shown safely), 2 "\nError reading %s", 3 "\nError writing %s",
// anything else nothing; always sets PrintScanning.
void DisplayError(const char* FileName, int8_t Type);
// "\nFound strain of %s ! ", sets PrintScanning and counts the find, a find
// in the file last drawn.
void DisplayVirName(const char* VirName);

// The repair's results, on the message row of the find.
// A repair of FileName begins: nothing is shown (the report takes what the
// file is before it).
void RepairBegins(const char* FileName);
// "  Removed": the repair is on stable storage; sets PrintScanning, counts it.
void DisplayRemoved(const char* FileName);
// " Cannot open skipped": the file could not be opened for its repair.
void DisplayRefused(const char* FileName);
// FileName now bears the quarantine name NewName: "  Renamed to NAME",
// NAME its new DOS name (shown safely); sets PrintScanning.
void DisplayQuarantined(const char* FileName, const char* NewName);
// FileName could not be given its quarantine name: "  Not renamed", then
// the row "Error writing" naming it.
void DisplayNotRenamed(const char* FileName);
// "\nError : Reason PATH", PATH the typed path shown safely and cut as the
// progress row cuts a name; then, when Cause is not empty, one line on
// standard error naming the path and saying why. Sets PrintScanning.
void DisplayPathRefused(const char* Reason, const char* Path, const char* Cause);
// "\nError : Text NAME", NAME shown safely: Name (a directory, a container)
// was left out unscanned; counted as an error and reported.
void DisplayLeftOut(const char* Text, const char* Name);

// Drive now stands for the directory Dir (a DOS path, as the walk shows
// it). Its row "X: => DIR" (DIR shown safely) is written only right before
// the first message row while it stands, so a clean walk below it adds no
// row; SubstitutionEnded(Drive) drops it, and any made since.
void SubstitutionMade(char Drive, const char* Dir);
void SubstitutionEnded(char Drive);
// How many stand; SubstitutionsEndAt(Count) drops those made since there
// were Count (by a helper that ended before it dropped its own).
size_t SubstitutionCount();
void SubstitutionsEndAt(size_t Count);

// Name (a directory, or a path typed) was left out unscanned for Reason,
// the text of the row that said so: nothing more is shown.
void ReportLeftOut(const char* Name, const char* Reason);
