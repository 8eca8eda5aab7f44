// The run's report (--report=FILE): JSON Lines, one object per event, each
// written out as it happens, and a summary last. Every object names the DOS
// path as shown and where it really lies.
#pragma once
#include <cstdint>
#include <string>

// The command line for the summary, as typed, and the start time.
void ReportCommandLine(int argc, char** argv);
// Opens the report; "-" is standard output, and the transcript then goes to
// standard error. False when it cannot be created.
bool ReportOpen(const char* FileName, const char* Version);
bool Reporting();
// One record: the event, the DOS path as shown with its real place (of what
// it names now), then Fields: further members, each ",\"key\":value".
void ReportEvent(const char* Event, const char* DosPath, const std::string& Fields);
// The same with the place given (taken before the path named something else).
void ReportRecord(const char* Event, const char* DosPath, const std::string& Place,
                  const std::string& Fields);
// ,"key":"text" with text escaped for JSON.
std::string JsonText(const char* Key, const std::string& Text);
// The real place of a DOS path as members: "host", or "container" and
// "inside"; with Prefix "new_" for a name taken since.
std::string PlaceFields(const char* DosPath, const char* Prefix);
// The SHA-256 of a file named by its DOS path, read through the DOS
// services; empty when it cannot be read.
std::string Sha256OfFile(const char* DosPath);
// The totals, the exit status, the version, the command line, the start and
// end time; then the report is closed.
void ReportSummary(int ExitStatus);
// One finished record, written as one line (a helper process hands it
// back for the run to write).
void ReportWriteRecord(const std::string& Record);
// The kind of a helper's message that carries a record.
constexpr uint8_t HandedRecord = 2;
// Whether a record could not be written (the run then exits with 2).
bool ReportFailed();
