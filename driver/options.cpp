#include "driver/options.h"

#include <cstring>

#include "driver/display.h"
#include "platform/dos.h"

int16_t ShowUsage = 0;
int16_t ShowVersion = 0;
const char* FilesFrom = nullptr;
const char* ReportFile = nullptr;
const char* ContainerMemoryArg = nullptr;
const char* ContainerSecondsArg = nullptr;
char** PathArgs = nullptr;
int PathCount = 0;
const char* BadArgument = nullptr;
int16_t BadArgumentKind = 0;

// One option: its name in any letter case (a one-letter "-x" exactly as
// written), the flag it sets to 1, or, for a name ending in "=", where the
// rest of the argument goes, as typed.
struct Option {
    const char* Name;
    int16_t* Flag;
    const char** Value;
};

static const Option Options[] = {
    {"/REPAIR", &Repair, nullptr},
    {"/ECHOOFF", &EchoOff, nullptr},
    {"/ARCHIVES", &Archives, nullptr},
    {"/?", &ShowUsage, nullptr},
    {"-h", &ShowUsage, nullptr},
    {"--help", &ShowUsage, nullptr},
    {"-V", &ShowVersion, nullptr},
    {"--version", &ShowVersion, nullptr},
    {"--files-from=", nullptr, &FilesFrom},
    {"--report=", nullptr, &ReportFile},
    {"--container-memory=", nullptr, &ContainerMemoryArg},
    {"--container-seconds=", nullptr, &ContainerSecondsArg},
};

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

int16_t ProcessCmdLine(char* Cmd) {
    for (const Option& o : Options) {
        size_t Len = strlen(o.Name);
        if (o.Value) {
            // "--files-from" and "--files-from=" name no file; nor do "--report" and "--report=".
            if (NameMatches(Cmd, o.Name, Len - 1) && (Cmd[Len - 1] == 0 || (Cmd[Len - 1] == '=' && Cmd[Len] == 0)))
                return -2;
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
        if (!OptionsEnded && strcmp(argv[i], "--") == 0) {
            OptionsEnded = true;
            continue;
        }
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
        if (Kind == 0) PathArgs[PathCount++] = argv[i];
    }
    return TakeCaps();
}
