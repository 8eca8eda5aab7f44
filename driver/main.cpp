// VIRAZAP: finds W95.CIH1.x and W95.CIHRemix in the PE files under a path
// and, with /REPAIR, repairs them in place.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/combine.h"
#include "driver/display.h"
#include "driver/filelist.h"
#include "driver/options.h"
#include "driver/report.h"
#include "platform/dos.h"
#include "walk/walk.h"

static const char Notice[] = "Copyright (C) 2026 The VIRAZAP Project, Example City";
static const char WebSite[] = "https://virazap.example/";
static const char EmailAddress[] = "support@virazap.example";
static const char Usage[] =
    "\n\tUsage : VIRAZAP <Path> [/repair] [/archives]\n\n"
    "\tThis utility detects and removes W95.CIH1.x and W95.CIHRemix\n"
    "\tvirus in your system. Boot with a clean DOS bootable\n"
    "\tdisk and use this program to remove the viruses.\n\n";

static const int PathMax = dos::MAXPATH - 1;  // what ScanPath holds
static const int DirMax = 65;                 // what fnsplit keeps of a directory

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

static const char* LastComponent(const char* p) {
    const char* last = p;
    for (const char* q = p; *q; q++)
        if (IsSeparator(*q) || *q == ':') last = q + 1;
    return last;
}

static size_t DirectoryLength(const char* p) {
    while (*p == ' ') p++;
    if (p[0] && p[1] == ':') p += 2;
    return size_t(LastComponent(p) - p);
}

// The search mask for the path argument: the path itself when it names a
// file or holds wildcards, else every file of the directory it names.
// False when the mask would not fit ScanPath or fnsplit's directory.
static bool FormScanPath(char* ScanPath, const char* Arg) {
    if (strlen(Arg) > size_t(PathMax)) return false;
    strcpy(ScanPath, Arg);
    dos::trustpath(ScanPath);
    dos::ffblk FileStruct;
    if (dos::findfirst(ScanPath, &FileStruct, 0x27) != 0 && !strpbrk(LastComponent(ScanPath), "*?")) {
        size_t len = strlen(ScanPath);
        const char* tail = len && IsSeparator(ScanPath[len - 1]) ? "*.*" : "\\*.*";
        if (len + strlen(tail) > size_t(PathMax)) return false;
        strcat(ScanPath, tail);
    }
    dos::strupr(ScanPath);
    return DirectoryLength(ScanPath) <= size_t(DirMax);
}

// Whether the directory the mask searches is there. A mistyped path must
// not look like a clean disk.
static bool DirectoryFound(const char* ScanPath) {
    dos::ffblk FileStruct;
    dos::_doserrno = 0;
    return dos::findfirst(ScanPath, &FileStruct, 0x27) == 0 || dos::_doserrno != dos::DOSERR_NOPATH;
}

// A typed path too long for a DOS mask: its directory, or the directory it
// names, is reached through a drive substituted for it, as the walk reaches
// deep ones; ScanPath is then the mask on that drive and *Dir the typed
// directory. 0, with *Why, when no letter is free or a file's name alone
// does not fit a mask.
static char SubstituteTyped(char* ScanPath, const char* Arg, std::string* Dir, const char** Why) {
    *Why = "longer than a DOS path can be, and no drive letter is free to reach it";
    std::string Path = Arg;
    while (Path.size() > 1 && IsSeparator(Path.back())) Path.pop_back();
    bool Directory = Path.size() < strlen(Arg);  // a final backslash says so
    std::string Last = LastComponent(Path.c_str());
    *Dir = Path.substr(0, Path.size() - Last.size());
    while (Dir->size() > 1 && IsSeparator(Dir->back())) Dir->pop_back();
    char Drive = 0;
    if (!Directory && !Dir->empty() && Last.size() <= size_t(PathMax - 3)) {
        Drive = dos::subst(Dir->c_str());
        if (!Drive) return 0;
        snprintf(ScanPath, dos::MAXPATH, "%c:\\%s", Drive, Last.c_str());
        dos::ffblk FileStruct;
        if (strpbrk(Last.c_str(), "*?") || dos::findfirst(ScanPath, &FileStruct, 0x27) == 0) {
            dos::trustpath(ScanPath);
            dos::strupr(ScanPath);
            return Drive;
        }
        dos::unsubst(Drive);
    }
    Drive = dos::subst(Path.c_str());
    if (!Drive) return 0;
    snprintf(ScanPath, dos::MAXPATH, "%c:\\*.*", Drive);
    if (!Directory && Last.size() > size_t(PathMax - 3) && !DirectoryFound(ScanPath)) {
        dos::unsubst(Drive);
        *Why = "its last name is longer than a DOS path can be";
        return 0;
    }
    *Dir = Path;
    dos::trustpath(ScanPath);
    return Drive;
}


// A path that cannot be walked: its row naming it, why on standard error,
// and the run goes on without it.
static void RefusePath(const char* Reason, const char* Arg, const std::string& Cause) {
    DisplayPathRefused(Reason, Arg, Cause.c_str());
    ScanFailed = 1;
    ReportLeftOut(Arg, Reason);
}

// The first progress row, unless one is open (cy is its screen row): the
// totals follow only a run that opened one.
static void OpenFirstRow() {
    if (cy > 0) return;
    dos::printf("\nScanning : ");
    cy = dos::wherey();
    PrintScanning = 0;
}

// Walks one path argument: refused with its row when it cannot be walked.
// An empty path (a script's unset variable) names nothing, not the root.
static void ScanPath(const char* Arg) {
    char ScanPath[dos::MAXPATH];
    if (Arg[0] == 0) {
        RefusePath("Path not found", Arg, "an empty path names nothing");
        return;
    }
    char Drive = 0;
    std::string Dir;
    const char* Why = "";
    if (!FormScanPath(ScanPath, Arg) && !(Drive = SubstituteTyped(ScanPath, Arg, &Dir, &Why))) {
        RefusePath("Path too long", Arg, Why);
        return;
    }
    if (!DirectoryFound(ScanPath)) {
        RefusePath("Path not found", Arg, dos::_dos_whynotfound(ScanPath));
        if (Drive) dos::unsubst(Drive);
        return;
    }
    OpenFirstRow();
    if (Drive) SubstitutionMade(Drive, Dir.c_str());
    FCount(ScanPath);
    if (!Drive) return;
    SubstitutionEnded(Drive);
    dos::unsubst(Drive);
}

// A path on an image drive or inside a container is walked by a helper.
static void ScanPathByHelper(const char* Arg) {
    int16_t Started = StartHelper();
    if (Started == 0) {
        ScanPath(Arg);
        EndHelper();
    }
    AwaitHelper(Started, Arg);
}

// Walks every path argument in order, then scans the files of the list;
// false when there was nothing to walk or scan.
static bool ScanPaths() {
    for (int i = 0; i < PathCount; i++) {
        if (ReadByHelper(PathArgs[i]))
            ScanPathByHelper(PathArgs[i]);
        else
            ScanPath(PathArgs[i]);
    }
    if (FilesFrom) {
        OpenFirstRow();
        ScanFileList();
    }
    return cy > 0;
}

// 1: a strain was found; 2: something could not be done; 0: all clean.
static int ExitStatus() {
    if (RepairFailed || ReportFailed()) return 2;
    if (VirusFound > 0) return 1;
    return ScanFailed ? 2 : 0;
}

// A clean result over containers that were never looked into is no clean
// result: said apart from the transcript, with the option that opens them.
static void NoteUnopened() {
    if (ContainersUnopened == 0) return;
    char Line[120];
    // Under /ARCHIVES they are those no reader here opens, said as met.
    const char* Hint = Archives ? "" : ContainersUnopened == 1 ? "; /ARCHIVES scans inside it" : "; /ARCHIVES scans inside them";
    if (ContainersUnopened == 1)
        snprintf(Line, sizeof Line, "virazap: 1 archive or disk image was not looked into%s", Hint);
    else
        snprintf(Line, sizeof Line, "virazap: %ld archives or disk images were not looked into%s",
                 long(ContainersUnopened), Hint);
    dos::_dos_aside(Line);
}

static void Banner() {
    dos::printf("\nVIRAZAP - Kill W95.CIH1.x and W95.CIHRemix virus");
    dos::printf("\n%s\n", Notice);
}

// Why a report is refused, as standard error says it.
static const char* RefusalOf(int16_t Result) {
    switch (Result) {
        case dos::REPORT_LINK: return "it is a symbolic link";
        case dos::REPORT_DIRECTORY: return "it is a directory";
        case dos::REPORT_DEVICE: return "it is a device, not a file";
        case dos::REPORT_NO_READER: return "it is a FIFO that no one reads";
        case dos::REPORT_IS_LIST: return "it is the list of files to scan";
        case dos::REPORT_FOREIGN: return "it holds something that is not a VIRAZAP report";
        default: return strerror(errno);
    }
}

// --report=FILE; false when it is refused, before anything is scanned.
static bool OpenReport() {
    if (!ReportFile) return true;
    int16_t Result = ReportOpen(ReportFile, FilesFrom, VIRAZAP_VERSION);
    if (Result == dos::REPORT_OPEN) return true;
    const char* Why = RefusalOf(Result);
    std::string Shown(strlen(ReportFile) + 1, '\0');
    SafeName(&Shown[0], Shown.size(), ReportFile);
    fprintf(stderr, "\nError : Cannot use the report %s: %s\n", Shown.c_str(), Why);
    return false;
}

// The run's end: the report's summary, and the status.
static int Finish() {
    ReportAtSignal();
    NoteUnopened();
    int Status = ExitStatus();
    ReportSummary(Status);
    return ReportFailed() ? 2 : Status;
}

// An argument that is neither option nor path: said on standard error with
// the usage, before anything is scanned or written.
static int RefuseArgument() {
    std::string Shown(strlen(BadArgument) + 1, '\0');
    SafeName(&Shown[0], Shown.size(), BadArgument);
    if (BadArgumentKind == -2)
        fprintf(stderr, "\nError : Option needs a value %s, as %s\n%s", Shown.c_str(), OptionForm(BadArgument).c_str(),
                Usage);
    else if (BadArgumentKind == -3)
        fprintf(stderr, "\nError : Option needs a whole number from 1 up %s\n%s", Shown.c_str(), Usage);
    else
        fprintf(stderr, "\nError : Unknown option %s\n%s", Shown.c_str(), Usage);
    return 2;
}

// A list of files that cannot be read: said before anything is scanned.
static int RefuseFileList() {
    std::string Shown(strlen(FilesFrom) + 1, '\0');
    SafeName(&Shown[0], Shown.size(), FilesFrom);
    fprintf(stderr, "\nError : Cannot read %s (%s)\n", Shown.c_str(), strerror(errno));
    return 2;
}

// --combine: the reports by their names as typed, which parsing upper-cased
// in place as DOS paths.
static int Combined(const std::vector<std::string>& Typed, char** argv) {
    Banner();
    if (PathCount == 0) {
        dos::printf("%s", Usage);
        return 2;
    }
    std::vector<std::string> Names;
    for (int i = 0; i < PathCount; i++)
        for (size_t k = 1; k < Typed.size(); k++)
            if (argv[k] == PathArgs[i]) Names.push_back(Typed[k]);
    std::vector<char*> Pointers;
    for (std::string& Name : Names) Pointers.push_back(&Name[0]);
    return CombineReports(Pointers.data(), int(Pointers.size()), FilesFrom);
}

int main(int argc, char** argv) {
    PrintScanning = Repair = 0;
    VirusFound = FilesScanned = VirusRemoved = 0;
    ReportCommandLine(argc, argv);  // as typed: parsing gathers the paths in place
    std::vector<std::string> Typed(argv, argv + argc);
    std::vector<char*> Arguments(argv, argv + argc);  // where each typed one lies
    if (!ParseCommandLine(argc, argv)) return RefuseArgument();
    if (Combine && !ShowUsage && !ShowVersion) return Combined(Typed, Arguments.data());
    dos::_dos_lookinside(Archives);
    dos::_dos_parsersaside(1);  // container and image libraries run in helpers only
    if (ShowVersion && !ShowUsage) {
        dos::printf("virazap %s\n", VIRAZAP_VERSION);
        return 0;
    }
    // Without a path there is nothing to scan: a script's unquoted unset
    // variable must not read as a clean disk.
    bool Scans = !ShowUsage && (PathCount > 0 || FilesFrom);
    if (Scans && FilesFrom && !ReadFileList(FilesFrom)) return RefuseFileList();
    if (Scans && !OpenReport()) return 2;  // before the banner: "-" moves the screen
    ReportEndsAtSignal();
    Banner();
    if (!Scans) {
        dos::printf("%s", Usage);
        if (ShowUsage) ShowHelp();
        return ShowUsage ? 0 : 2;
    }
    if (!ScanPaths()) return Finish();
    DisplayFileName("End of Scan");
    dos::printf("\n%ld files scanned.", FilesScanned);
    dos::printf("\n%ld files were found infected.", VirusFound);
    if (Repair == 1) dos::printf("\n%ld files were cleaned.", VirusRemoved);
    dos::printf("\n");
    dos::printf("\nFor more information about our products visit our web site :");
    dos::printf("\n%s", WebSite);
    dos::printf("\nEmail: %s\n", EmailAddress);
    return Finish();
}
