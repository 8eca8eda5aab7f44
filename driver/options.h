// The command line: options may stand anywhere among the paths, "--" ends
// them. Every option is one line of the table in options.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// What the options set besides Repair and EchoOff (driver/display.h).
extern int16_t ShowUsage;      // "/?", "-h", "--help"
extern int16_t ShowVersion;    // "-V", "--version"
extern int16_t Combine;        // "--combine": the paths are job reports to combine
extern const char* FilesFrom;  // "--files-from=FILE": the files to scan, "-" standard input
extern const char* ReportFile; // "--report=FILE": the JSON Lines report, "-" standard output
// "--container-memory=MIB", "--container-seconds=N": as typed, until
// ParseCommandLine sets ContainerMemory and ContainerSeconds from them.
extern const char* ContainerMemoryArg;
extern const char* ContainerSecondsArg;

// The paths of the command line in order, once ParseCommandLine has run.
extern char** PathArgs;
extern int PathCount;

// One option: its name in any letter case (a one-letter "-x" exactly as
// written), the flag it sets to 1, or, for a name ending in "=", where the
// rest of the argument goes, as typed, with what that value is ("FILE");
// and its line of --help, null for another name of the entry before.
struct Option {
    const char* Name;
    int16_t* Flag;
    const char** Value;
    const char* Argument;
    const char* Help;
};
// Every option, in the order --help shows them.
extern const Option OptionTable[];
extern const size_t OptionCount;

// The option Arg names, written as --help shows it ("--report=FILE"), or
// Arg itself when it names none.
std::string OptionForm(const char* Arg);
// The options, the environment, the exit statuses and where the manual is,
// after the usage text.
void ShowHelp();

// Sets what the option Cmd sets, or upper-cases the path Cmd in place.
// 1: an option; 0: a path; -1: an unknown option; -2: an option that
// takes a value given none.
int16_t ProcessCmdLine(char* Cmd);
// Every argument through ProcessCmdLine, none after "--". False at the
// first argument that is no option and no path, named in BadArgument with
// ProcessCmdLine's result in BadArgumentKind (-3: a cap that is no whole
// number from 1 up).
bool ParseCommandLine(int argc, char** argv);
extern const char* BadArgument;
extern int16_t BadArgumentKind;
