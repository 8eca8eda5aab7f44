#include "driver/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "driver/display.h"
#include "driver/sha256.h"
#include "platform/dos.h"

static bool Open = false;
static bool WriteFailed = false;
static std::string ReportName;   // as typed, for what standard error says of it
static std::string CommandLine;  // a JSON array
static std::string Version;
static std::string StartTime;
static std::string RunId;        // ,"run":"START/PID"

// What the first line of a file must begin with to be taken for a report.
static const char RecordMark[] = "{\"event\":\"";

static std::string UtcNow() {
    time_t now = time(nullptr);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", gmtime(&now));
    return text;
}

// The length of the UTF-8 sequence at s (n bytes left), or 0 when it is
// not one: no overlong form, no surrogate, nothing above U+10FFFF.
static size_t Utf8Length(const unsigned char* s, size_t n) {
    unsigned char c = s[0];
    // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
    // them can lead.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (c > 0xF4 || len == 0 || len > n) return 0;
    for (size_t i = 1; i < len; i++)
        if ((s[i] & 0xC0) != 0x80) return 0;
    // The second byte settles the edge cases: ED A0 80 would be U+D800, F4 90 80 80 would be
    // U+110000.
    if (c == 0xE0 && s[1] < 0xA0) return 0;
    if (c == 0xED && s[1] >= 0xA0) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;
    if (c == 0xF4 && s[1] >= 0x90) return 0;
    return len;
}

// A JSON string of any bytes: a byte that is no part of valid UTF-8 is
// written as the lone surrogate U+DC00 + byte, as Python's surrogateescape
// reads it, so os.fsencode gives the host's bytes back.
static std::string Quoted(const std::string& text) {
    std::string out = "\"";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    char esc[8];
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            i++;
        } else if (c < 0x20 || c == 0x7F) {
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            i++;
        } else if (c < 0x80) {
            out += char(c);
            i++;
        } else if (size_t len = Utf8Length(s + i, n - i)) {
            out.append(text, i, len);
            i += len;
        } else {
            snprintf(esc, sizeof esc, "\\udc%02x", c);
            out += esc;
            i++;
        }
    }
    return out + "\"";
}

// The leading comma means this can only follow an object's first member. Key is not escaped.
std::string JsonText(const char* Key, const std::string& Text) {
    return std::string(",\"") + Key + "\":" + Quoted(Text);
}

std::string JsonTexts(const char* Key, const std::vector<std::string>& Texts) {
    std::string Array = std::string(",\"") + Key + "\":[";
    for (size_t i = 0; i < Texts.size(); i++) Array += (i ? "," : "") + Quoted(Texts[i]);
    return Array + "]";
}

// A failed write ends the report: said at once on standard error, and no
// repair starts after it, since none could be recorded.
static void ReportWriteFailed(int Why) {
    WriteFailed = true;
    Open = false;
    RepairsStopped = 1;
    std::string Shown(ReportName.size() + 1, '\0');
    SafeName(&Shown[0], Shown.size(), ReportName.c_str());
    std::string Line = std::string("virazap: Cannot write the report ") + Shown.c_str() + ": " + strerror(Why) +
                       "; no further repair is started";
    dos::_dos_aside(Line.c_str());
}

void WriteRecord(const std::string& Record) {
    if (!Open) return;
    if (dos::_dos_inhelper()) {  // the run writes what its helper hands back
        dos::_dos_handback(HandedRecord, Record.data(), Record.size());
        return;
    }
    std::string line = Record + "\n";
    if (dos::_dos_writereport(line.data(), line.size()) != 0) ReportWriteFailed(errno);
}

void ReportCommandLine(int argc, char** argv) {
    StartTime = UtcNow();
    RunId = JsonText("run", StartTime + "/" + std::to_string(dos::_dos_processid()));
    CommandLine = "[";
    for (int i = 0; i < argc; i++) CommandLine += (i ? "," : "") + Quoted(argv[i]);
    CommandLine += "]";
}

int16_t ReportOpen(const char* FileName, const char* List, const char* RunVersion) {
    int16_t Result = dos::_dos_openreport(FileName, List, RecordMark);
    if (Result != dos::REPORT_OPEN) return Result;
    if (strcmp(FileName, "-") == 0) dos::screentoerror();
    Open = true;
    ReportName = FileName;
    Version = RunVersion;
    return Result;
}

bool Reporting() { return Open; }

bool ReportFailed() { return WriteFailed; }

std::string PlaceFields(const char* DosPath, const char* Prefix) {
    dos::place where;
    // An unresolved place adds no members, and the record stays valid JSON.
    if (dos::realplace(DosPath, &where) != 0) return std::string();
    std::string p = Prefix;
    if (!where.contained) return JsonText((p + "host").c_str(), where.host);
    return JsonText((p + "container").c_str(), where.host) +
           JsonText((p + "inside").c_str(), where.inside);
}

void ReportRecord(const char* Event, const char* DosPath, const std::string& Place,
                  const std::string& Fields) {
    if (!Open) return;
    WriteRecord(std::string("{\"event\":") + Quoted(Event) + JsonText("path", DosPath) + Place + Fields +
                RunId + "}");
}

void ReportEvent(const char* Event, const char* DosPath, const std::string& Fields) {
    if (Open) ReportRecord(Event, DosPath, PlaceFields(DosPath, ""), Fields);
}

std::string Sha256OfFile(const char* DosPath, int* Why) {
    if (Why) *Why = 0;
    int16_t FileHandle = dos::open(DosPath, dos::OPEN_BINARY | dos::OPEN_DENYWRITE | dos::OPEN_READ);
    if (FileHandle == -1) {
        if (Why) *Why = errno ? errno : EIO;
        return std::string();
    }
    SHA256_STATE s;
    Sha256Begin(&s);
    static uint8_t Buffer[32768];
    int16_t got;
    errno = 0;
    while ((got = dos::read(FileHandle, Buffer, sizeof Buffer - 1)) > 0) Sha256Add(&s, Buffer, size_t(got));
    int ReadWhy = errno ? errno : EIO;
    dos::close(FileHandle);
    if (got < 0) {
        if (Why) *Why = ReadWhy;
        return std::string();
    }
    char hex[65];
    Sha256End(&s, hex);
    return hex;
}

std::string HashFields(const std::string& Hash, int Why) {
    if (!Hash.empty()) return JsonText("sha256", Hash);
    // A member past the read limit is never decompressed whole.
    if (Why == EFBIG) return JsonText("sha256_note", "not read whole: larger than the 256 MiB read of a member");
    return JsonText("sha256_note", std::string("not read whole: ") + strerror(Why));
}

static void Summary(int ExitStatus, bool Interrupted) {
    if (!Open) return;
    char totals[160];
    snprintf(totals, sizeof totals,
             ",\"files_scanned\":%ld,\"found\":%ld,\"cleaned\":%ld,\"exit_status\":%d%s",
             long(FilesScanned), long(VirusFound), long(VirusRemoved), ExitStatus,
             Interrupted ? ",\"interrupted\":true" : "");
    WriteRecord(std::string("{\"event\":\"summary\"") + totals + JsonText("version", Version) +
                ",\"command_line\":" + CommandLine + JsonText("start", StartTime) +
                JsonText("end", UtcNow()) + RunId + "}");
    if (Open && dos::_dos_closereport() != 0) ReportWriteFailed(errno);
    Open = false;
}

void ReportSummary(int ExitStatus) { Summary(ExitStatus, false); }

// A signal is looked for at the run's own points, never in a handler: there
// the records are written as any other, whole, and the run then ends of it.
static bool EndsAtSignal = false;

void ReportEndsAtSignal() {
    if (!Open || dos::_dos_inhelper()) return;
    EndsAtSignal = true;
    dos::_dos_breakasked(1);
}

static const char* SignalName(int Signal) {
    switch (Signal) {
        case 1: return "SIGHUP";
        case 2: return "SIGINT";
        case 13: return "SIGPIPE";
        case 15: return "SIGTERM";
        default: return "";
    }
}

void ReportAtSignal() {
    if (!EndsAtSignal || dos::_dos_inhelper()) return;
    int Signal = dos::_dos_breakpending();
    if (!Signal) return;
    EndsAtSignal = false;
    std::string Name = SignalName(Signal);
    WriteRecord(std::string("{\"event\":\"interrupted\",\"signal\":") +
                (Name.empty() ? std::to_string(Signal) : Quoted(Name)) + RunId + "}");
    Summary(128 + Signal, true);
    dos::_dos_breakend();
}
