// The run's report (--report=FILE): JSON Lines, one object per event, each
// written out as it happens, and a summary last. Every object names the DOS
// path as shown and where it really lies.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The command line for the summary, as typed, and the start time.
void ReportCommandLine(int argc, char** argv);
// Opens the report to append to; "-" is standard output, and the
// transcript then goes to standard error. dos::REPORT_OPEN, or why it is
// refused (dos::_dos_openreport): List is the --files-from list or null.
int16_t ReportOpen(const char* FileName, const char* List, const char* Version);
bool Reporting();
// Writes one finished record (a JSON object, no line feed) as one line in
// one write. The first that fails is said on standard error, ends the
// report and stops the repairs.
void WriteRecord(const std::string& Record);
// One record: the event, the DOS path as shown with its real place (of what
// it names now), then Fields: further members, each ",\"key\":value".
void ReportEvent(const char* Event, const char* DosPath, const std::string& Fields);
// The same with the place given (taken before the path named something else).
void ReportRecord(const char* Event, const char* DosPath, const std::string& Place,
                  const std::string& Fields);
// ,"key":"text" with text escaped for JSON.
std::string JsonText(const char* Key, const std::string& Text);
// ,"key":["text",...] alike.
std::string JsonTexts(const char* Key, const std::vector<std::string>& Texts);
// The real place of a DOS path as members: "host", or "container" and
// "inside"; with Prefix "new_" for a name taken since.
std::string PlaceFields(const char* DosPath, const char* Prefix);
// The SHA-256 of a file named by its DOS path, read whole through the DOS
// services; empty when it cannot be, with *Why (when given) the errno.
std::string Sha256OfFile(const char* DosPath, int* Why = nullptr);
// ,"sha256":"Hash", or ,"sha256_note":"..." saying why there is none
// (Why, as Sha256OfFile gave it).
std::string HashFields(const std::string& Hash, int Why);
// The totals, the exit status, the version, the command line, the start and
// end time; then the report is closed.
void ReportSummary(int ExitStatus);
// From now on a signal (Ctrl-C, SIGTERM, SIGHUP, a reader gone) no longer
// ends the run at once while the report is open: ReportAtSignal, at the
// run's own points, then writes {"event":"interrupted","signal":NAME} and
// the summary with "interrupted":true, and ends the run of the signal.
void ReportEndsAtSignal();
void ReportAtSignal();
// The kind of a helper's message that carries a record.
constexpr uint8_t HandedRecord = 2;
// Whether a record could not be written (the run then exits with 2).
bool ReportFailed();
