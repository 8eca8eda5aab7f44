#include "driver/report.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "driver/display.h"
#include "driver/sha256.h"
#include "platform/dos.h"

static FILE* Out = nullptr;
static bool WriteFailed = false;
static std::string CommandLine;  // a JSON array
static std::string Version;
static std::string StartTime;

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
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (c > 0xF4 || len == 0 || len > n) return 0;
    for (size_t i = 1; i < len; i++)
        if ((s[i] & 0xC0) != 0x80) return 0;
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

std::string JsonText(const char* Key, const std::string& Text) {
    return std::string(",\"") + Key + "\":" + Quoted(Text);
}

static void WriteRecord(const std::string& Record) {
    if (!Out) return;
    if (dos::_dos_inhelper()) {
        dos::_dos_handback(HandedRecord, Record.data(), Record.size());
        return;
    }
    std::string line = Record + "\n";
    if (fwrite(line.data(), 1, line.size(), Out) != line.size() || fflush(Out) != 0)
        WriteFailed = true;
}

void ReportWriteRecord(const std::string& Record) { WriteRecord(Record); }

void ReportCommandLine(int argc, char** argv) {
    StartTime = UtcNow();
    CommandLine = "[";
    for (int i = 0; i < argc; i++) CommandLine += (i ? "," : "") + Quoted(argv[i]);
    CommandLine += "]";
}

bool ReportOpen(const char* FileName, const char* RunVersion) {
    if (strcmp(FileName, "-") == 0) {
        Out = stdout;
        dos::screentoerror();
    } else {
        Out = fopen(FileName, "wb");
        if (!Out) return false;
    }
    Version = RunVersion;
    return true;
}

bool Reporting() { return Out != nullptr; }

bool ReportFailed() { return WriteFailed; }

std::string PlaceFields(const char* DosPath, const char* Prefix) {
    dos::place where;
    if (dos::realplace(DosPath, &where) != 0) return std::string();
    std::string p = Prefix;
    if (!where.contained) return JsonText((p + "host").c_str(), where.host);
    return JsonText((p + "container").c_str(), where.host) +
           JsonText((p + "inside").c_str(), where.inside);
}

void ReportRecord(const char* Event, const char* DosPath, const std::string& Place,
                  const std::string& Fields) {
    if (!Out) return;
    WriteRecord(std::string("{\"event\":") + Quoted(Event) + JsonText("path", DosPath) + Place +
                Fields + "}");
}

void ReportEvent(const char* Event, const char* DosPath, const std::string& Fields) {
    if (Out) ReportRecord(Event, DosPath, PlaceFields(DosPath, ""), Fields);
}

std::string Sha256OfFile(const char* DosPath) {
    int16_t FileHandle = dos::open(DosPath, dos::OPEN_BINARY | dos::OPEN_DENYWRITE | dos::OPEN_READ);
    if (FileHandle == -1) return std::string();
    SHA256_STATE s;
    Sha256Begin(&s);
    static uint8_t Buffer[32768];
    int16_t got;
    while ((got = dos::read(FileHandle, Buffer, sizeof Buffer - 1)) > 0) Sha256Add(&s, Buffer, size_t(got));
    dos::close(FileHandle);
    if (got < 0) return std::string();
    char hex[65];
    Sha256End(&s, hex);
    return hex;
}

void ReportSummary(int ExitStatus) {
    if (!Out) return;
    char totals[160];
    snprintf(totals, sizeof totals,
             ",\"files_scanned\":%ld,\"found\":%ld,\"cleaned\":%ld,\"exit_status\":%d",
             long(FilesScanned), long(VirusFound), long(VirusRemoved), ExitStatus);
    WriteRecord(std::string("{\"event\":\"summary\"") + totals + JsonText("version", Version) +
                ",\"command_line\":" + CommandLine + JsonText("start", StartTime) +
                JsonText("end", UtcNow()) + "}");
    if (Out != stdout && fclose(Out) != 0) WriteFailed = true;
    Out = nullptr;
}
