#include "driver/options.h"

#include <cstring>

#include "driver/display.h"
#include "platform/dos.h"

int16_t ShowUsage = 0;
int16_t ShowVersion = 0;
int16_t Combine = 0;
const char* FilesFrom = nullptr;
const char* ReportFile = nullptr;
const char* ContainerMemoryArg = nullptr;
const char* ContainerSecondsArg = nullptr;
char** PathArgs = nullptr;
int PathCount = 0;
const char* BadArgument = nullptr;
int16_t BadArgumentKind = 0;

static int16_t OptionsEnd = 0;  // "--" was met

// Entries in a row that set the same thing are one option of several
// names, one line of --help.
const Option OptionTable[] = {
    {"/REPAIR", &Repair, nullptr, nullptr, "repair each infected file, or give it a quarantine name"},
    {"/ARCHIVES", &Archives, nullptr, nullptr, "look inside archives and disk images too"},
    {"/ECHOOFF", &EchoOff, nullptr, nullptr, "accepted for old batch files; changes nothing"},
    {"--files-from=", nullptr, &FilesFrom, "FILE", "scan the files FILE names (- standard input)"},
    {"--report=", nullptr, &ReportFile, "FILE", "write a JSON Lines report to FILE (- standard output)"},
    {"--container-memory=", nullptr, &ContainerMemoryArg, "MIB", "cap a container's helper's memory (512)"},
    {"--container-seconds=", nullptr, &ContainerSecondsArg, "N", "cap its processor time (60)"},
    {"--combine", &Combine, nullptr, nullptr, "read the paths as job reports; their totals as one run"},
    {"--", &OptionsEnd, nullptr, nullptr, "end the options: every later argument is a path"},
    {"/?", &ShowUsage, nullptr, nullptr, "show this help and exit"},
    {"-h", &ShowUsage, nullptr, nullptr, nullptr},
    {"--help", &ShowUsage, nullptr, nullptr, nullptr},
    {"-V", &ShowVersion, nullptr, nullptr, "show the version and exit"},
    {"--version", &ShowVersion, nullptr, nullptr, nullptr},
};
const size_t OptionCount = sizeof OptionTable / sizeof OptionTable[0];

static char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Whether the first Len characters of Arg spell the option's name.
static bool NameMatches(const char* Arg, const char* Name, size_t Len) {
    bool Exact = Name[0] == '-' && Name[1] != '-';
    for (size_t i = 0; i < Len; i++) {
        if (Arg[i] == 0) return false;
        if (Exact ? Arg[i] != Name[i] : UpperAscii(Arg[i]) != UpperAscii(Name[i])) return false;
    }
    return true;
}

// "/" and letters only: DOS's way of writing an option.
static bool LooksLikeDosOption(const char* Arg) {
    if (Arg[0] != '/' || Arg[1] == 0) return false;
    for (const char* c = Arg + 1; *c; c++)
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z'))) return false;
    return true;
}

// Whether a path names a file or directory that is there.
static bool NamesAnEntry(const char* Path) {
    dos::trustpath(Path);
    dos::ffblk FileStruct;
    return dos::findfirst(Path, &FileStruct, dos::FA_RDONLY | dos::FA_HIDDEN | dos::FA_SYSTEM |
                                                 dos::FA_DIREC | dos::FA_ARCH) == 0;
}

// Whether Arg names the option o, which takes a value, without one:
// "--report" or "--report=".
static bool ValueMissing(const char* Arg, const Option& o) {
    size_t Len = strlen(o.Name) - 1;  // without its "="
    return NameMatches(Arg, o.Name, Len) && (Arg[Len] == 0 || (Arg[Len] == '=' && Arg[Len + 1] == 0));
}

std::string OptionForm(const char* Arg) {
    for (const Option& o : OptionTable)
        if (o.Value && ValueMissing(Arg, o)) return std::string(o.Name) + o.Argument;
    return Arg;
}

int16_t ProcessCmdLine(char* Cmd) {
    for (const Option& o : OptionTable) {
        size_t Len = strlen(o.Name);
        if (o.Value) {
            // "--files-from" and "--files-from=" name no file; nor do "--report" and "--report=".
            if (ValueMissing(Cmd, o)) return -2;
            if (!NameMatches(Cmd, o.Name, Len)) continue;
            *o.Value = Cmd + Len;
            return 1;
        }
        if (!NameMatches(Cmd, o.Name, Len) || Cmd[Len] != 0) continue;
        *o.Flag = 1;
        return 1;
    }
    if ((Cmd[0] == '-' && Cmd[1] != 0) || (LooksLikeDosOption(Cmd) && !NamesAnEntry(Cmd))) return -1;
    dos::strupr(Cmd);
    return 0;
}

// A cap as typed: a whole number from 1 to Most, else false.
static bool CapValue(const char* Text, int32_t Most, int32_t* Cap) {
    if (!Text) return true;
    int32_t Value = 0;
    for (const char* c = Text; *c; c++) {
        if (*c < '0' || *c > '9' || Value > Most / 10) return false;
        Value = Value * 10 + (*c - '0');
    }
    if (Value < 1 || Value > Most) return false;
    *Cap = Value;
    return true;
}

// The helpers' caps from their options; false, with the option named, for
// a value that is no whole number in range.
static bool TakeCaps() {
    static const int32_t Most = 1 << 20;
    const char* Bad = nullptr;
    if (!CapValue(ContainerMemoryArg, Most, &ContainerMemory))
        Bad = ContainerMemoryArg - strlen("--container-memory=");
    else if (!CapValue(ContainerSecondsArg, Most, &ContainerSeconds))
        Bad = ContainerSecondsArg - strlen("--container-seconds=");
    if (!Bad) return true;
    BadArgument = Bad;
    BadArgumentKind = -3;
    return false;
}

bool ParseCommandLine(int argc, char** argv) {
    static char* NoPaths[1];
    PathArgs = argc > 1 ? argv + 1 : NoPaths;  // gathered in place: never past the argument read
    PathCount = 0;
    bool OptionsEnded = false;
    for (int i = 1; i < argc; i++) {
        int16_t Kind = 0;
        if (OptionsEnded)
            dos::strupr(argv[i]);
        else
            Kind = ProcessCmdLine(argv[i]);
        if (Kind < 0) {
            BadArgument = argv[i];
            BadArgumentKind = Kind;
            return false;
        }
        if (OptionsEnd) {
            OptionsEnded = true;
            OptionsEnd = 0;
            continue;
        }
        if (Kind == 0) PathArgs[PathCount++] = argv[i];
    }
    return TakeCaps();
}
