// --combine: the totals of many job reports as one run over all of their
// files would give them, and every job that did not finish, by name.
#include "driver/combine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "driver/display.h"
#include "platform/dos.h"

namespace {

// The members of one record that the combination needs.
struct Record {
    std::string Event, Run;
    long Scanned = 0, Found = 0, Cleaned = 0;
    int Status = -1;
    bool Interrupted = false, Repaired = false;
    std::vector<std::string> Names;  // a "listed" record's names
};

// One run of a job: its last "listed" record and its summary, if any.
struct Run {
    std::string Id;
    std::vector<std::string> Listed;
    bool Complete = false;
    Record Summary;
};

void AppendUtf8(std::string* Out, uint32_t c) {
    if (c < 0x80) {
        *Out += char(c);
    } else if (c < 0x800) {
        *Out += char(0xC0 | (c >> 6));
        *Out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *Out += char(0xE0 | (c >> 12));
        *Out += char(0x80 | ((c >> 6) & 0x3F));
        *Out += char(0x80 | (c & 0x3F));
    } else {
        *Out += char(0xF0 | (c >> 18));
        *Out += char(0x80 | ((c >> 12) & 0x3F));
        *Out += char(0x80 | ((c >> 6) & 0x3F));
        *Out += char(0x80 | (c & 0x3F));
    }
}

// Four hex digits at s, or -1.
long Hex4(const char* s) {
    long v = 0;
    for (int i = 0; i < 4; i++) {
        char c = s[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The JSON string at *At (its opening quote), decoded; a lone surrogate
// U+DC80..U+DCFF is the host byte it stands for, as the report writes one.
// *At moves past the closing quote. False when it is no string.
bool ParseString(const char** At, const char* End, std::string* Out) {
    const char* s = *At;
    if (s >= End || *s != '"') return false;
    Out->clear();
    for (s++; s < End && *s != '"'; s++) {
        if (*s != '\\') {
            *Out += *s;
            continue;
        }
        if (++s >= End) return false;
        switch (*s) {
            case 'n': *Out += '\n'; break;
            case 't': *Out += '\t'; break;
            case 'r': *Out += '\r'; break;
            case 'b': *Out += '\b'; break;
            case 'f': *Out += '\f'; break;
            case 'u': {
                long c = End - s > 4 ? Hex4(s + 1) : -1;
                if (c < 0) return false;
                s += 4;
                if (c >= 0xDC80 && c <= 0xDCFF) {
                    *Out += char(c - 0xDC00);
                } else if (c >= 0xD800 && c < 0xDC00 && End - s > 6 && s[1] == '\\' && s[2] == 'u' &&
                           Hex4(s + 3) >= 0xDC00 && Hex4(s + 3) <= 0xDFFF) {
                    AppendUtf8(Out, uint32_t(0x10000 + ((c - 0xD800) << 10) + (Hex4(s + 3) - 0xDC00)));
                    s += 6;
                } else {
                    AppendUtf8(Out, uint32_t(c));
                }
                break;
            }
            default: *Out += *s;  // \" \\ \/
        }
    }
    if (s >= End) return false;
    *At = s + 1;
    return true;
}

// Past the value at *At: a string, an array, or a bare word (number,
// true, false, null). Arrays of strings are kept in Items when given.
bool SkipValue(const char** At, const char* End, std::vector<std::string>* Items, std::string* Word) {
    const char* s = *At;
    std::string Text;
    if (s < End && *s == '"') {
        if (!ParseString(At, End, &Text)) return false;
        if (Word) *Word = Text;
        return true;
    }
    if (s < End && *s == '[') {
        s++;
        while (s < End && *s != ']') {
            if (!ParseString(&s, End, &Text)) return false;
            if (Items) Items->push_back(Text);
            if (s < End && *s == ',') s++;
        }
        if (s >= End) return false;
        *At = s + 1;
        return true;
    }
    const char* Start = s;
    while (s < End && *s != ',' && *s != '}') s++;
    if (s == Start) return false;
    if (Word) Word->assign(Start, size_t(s - Start));
    *At = s;
    return true;
}

// Whether a command line, as the summary keeps it, holds /REPAIR in any
// letter case before "--".
bool NamesRepair(const std::vector<std::string>& Arguments) {
    for (size_t i = 1; i < Arguments.size() && Arguments[i] != "--"; i++) {
        const std::string& a = Arguments[i];
        static const char Option[] = "/REPAIR";
        bool Same = a.size() == sizeof Option - 1;
        for (size_t k = 0; Same && k < a.size(); k++)
            Same = (a[k] >= 'a' && a[k] <= 'z' ? char(a[k] - 32) : a[k]) == Option[k];
        if (Same) return true;
    }
    return false;
}

// One line of a report as a record; false when it is none.
bool ParseRecord(const char* s, const char* End, Record* r) {
    if (s >= End || *s != '{') return false;
    s++;
    std::string Key, Word;
    while (s < End && *s != '}') {
        if (!ParseString(&s, End, &Key) || s >= End || *s != ':') return false;
        s++;
        std::vector<std::string> Items;
        Word.clear();
        if (!SkipValue(&s, End, &Items, &Word)) return false;
        if (Key == "event") r->Event = Word;
        else if (Key == "run") r->Run = Word;
        else if (Key == "files_scanned") r->Scanned = atol(Word.c_str());
        else if (Key == "found") r->Found = atol(Word.c_str());
        else if (Key == "cleaned") r->Cleaned = atol(Word.c_str());
        else if (Key == "exit_status") r->Status = atoi(Word.c_str());
        else if (Key == "interrupted") r->Interrupted = Word == "true";
        else if (Key == "names") r->Names = Items;
        else if (Key == "command_line") r->Repaired = NamesRepair(Items);
        if (s < End && *s == ',') s++;
    }
    return s < End && !r->Event.empty();
}

// The runs of one report in the order they began, each record given to
// the run of its id.
bool ReadRuns(const char* Name, std::vector<Run>* Runs) {
    size_t Length = 0;
    char* Text = dos::readhostfile(Name, &Length);
    if (!Text) return false;
    for (size_t At = 0; At < Length;) {
        const char* Line = Text + At;
        const char* Stop = static_cast<const char*>(memchr(Line, '\n', Length - At));
        const char* End = Stop ? Stop : Text + Length;
        At = size_t(End - Text) + 1;
        Record r;
        if (!ParseRecord(Line, End, &r)) continue;  // a line cut by the end of a job
        Run* Of = nullptr;
        for (Run& Each : *Runs)
            if (Each.Id == r.Run) Of = &Each;
        if (!Of) {
            Runs->push_back(Run());
            Of = &Runs->back();
            Of->Id = r.Run;
        }
        if (r.Event == "listed") Of->Listed = r.Names;
        if (r.Event == "summary" && !r.Interrupted && r.Status >= 0) {
            Of->Complete = true;
            Of->Summary = r;
        }
    }
    free(Text);
    return true;
}

std::string Shown(const std::string& Name) {
    std::string Out(Name.size() + 1, '\0');
    SafeName(&Out[0], Out.size(), Name.c_str());
    Out.resize(strlen(Out.c_str()));
    return Out;
}

}  // namespace

// The names of a --files-from list, split as the scan splits them.
std::vector<std::string> ListNames(const char* Text, size_t Length) {
    char Separator = memchr(Text, 0, Length) ? '\0' : '\n';
    std::vector<std::string> Names;
    for (size_t At = 0; At < Length;) {
        const char* Name = Text + At;
        const char* End = static_cast<const char*>(memchr(Name, Separator, Length - At));
        size_t Size = End ? size_t(End - Name) : Length - At;
        At += Size + 1;
        if (Size) Names.push_back(std::string(Name, Size));
    }
    return Names;
}

int CombineReports(char** Names, int Count, const char* List) {
    std::vector<std::string> Everything;
    if (List) {
        size_t Length = 0;
        char* Text = dos::readhostfile(List, &Length);
        if (!Text) {
            dos::printf("\nError : Cannot read %s (%s)\n", Shown(List).c_str(), strerror(errno));
            return 2;
        }
        Everything = ListNames(Text, Length);
        free(Text);
    }
    long Scanned = 0, Found = 0, Cleaned = 0;
    bool Incomplete = false, Failed = false, FailedWrite = false, Repaired = false;
    std::set<std::string> Covered;          // the names of jobs that finished
    std::vector<std::string> Unscanned;     // without a list: those of jobs that did not
    for (int i = 0; i < Count; i++) {
        std::vector<Run> Runs;
        if (!ReadRuns(Names[i], &Runs)) {
            dos::printf("\nError : Cannot read %s (%s)", Shown(Names[i]).c_str(), strerror(errno));
            Incomplete = true;
            continue;
        }
        // parallel leaves an empty result for a job it made no block for:
        // with the whole list, what such a report might have lost is found
        // by its names.
        if (Runs.empty() && List) continue;
        const Run* Last = Runs.empty() ? nullptr : &Runs.back();
        if (Last && Last->Complete) {
            Covered.insert(Last->Listed.begin(), Last->Listed.end());
        } else {
            // Its files are unscanned, or not all of them: the job is to be run again.
            dos::printf("\nIncomplete : %s", Shown(Names[i]).c_str());
            if (Last) Unscanned.insert(Unscanned.end(), Last->Listed.begin(), Last->Listed.end());
            Incomplete = true;
        }
        const Run* Taken = nullptr;
        for (const Run& Each : Runs)
            if (Each.Complete) Taken = &Each;
        if (!Taken) continue;
        const Record& s = Taken->Summary;
        Scanned += s.Scanned;
        Found += s.Found;
        Cleaned += s.Cleaned;
        Repaired |= s.Repaired;
        // A 2 beside a find is a repair or report that failed (it wins over
        // every find); without one, a file that could not be read.
        if (s.Status == 2 && s.Found > 0) FailedWrite = true;
        if (s.Status == 2 && s.Found == 0) Failed = true;
    }
    // With the whole list, a file is unscanned unless a finished job had it:
    // also the files of a job that never started and left no report.
    if (List) {
        Unscanned.clear();
        for (const std::string& Name : Everything)
            if (!Covered.count(Name)) Unscanned.push_back(Name);
    }
    for (const std::string& Name : Unscanned) dos::printf("\nUnscanned : %s", Shown(Name).c_str());
    dos::printf("\nCombined : %d %s, %s", Count, Count == 1 ? "report" : "reports",
                Incomplete || !Unscanned.empty() ? "not all complete" : "all complete");
    dos::printf("\n%ld files scanned.", Scanned);
    dos::printf("\n%ld files were found infected.", Found);
    if (Repaired) dos::printf("\n%ld files were cleaned.", Cleaned);
    dos::printf("\n");
    // As one run: a failed repair or report, or a file never scanned, is 2
    // whatever was found; a find is 1 over a file that could not be read.
    if (Incomplete || !Unscanned.empty() || FailedWrite) return 2;
    if (Found > 0) return 1;
    return Failed ? 2 : 0;
}
