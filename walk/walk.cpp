#include "walk/walk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "detect/detect.h"
#include "driver/display.h"
#include "platform/dos.h"

// The pieces of the top-level mask, carried unchanged into every level.
static char FCdrive[dos::MAXDRIVE];
static char FCname[dos::MAXFILE];
static char FCext[dos::MAXEXT];
static char FCTmpdir[dos::MAXPATH];
// Room for the longest subdirectory mask (2 + 78 + 8 + 4 characters), so
// its true length is tested against the limit.
static char path[dos::MAXMERGE];
static int16_t FCPathLen;

static const int16_t FilesOnly = 0x27;        // read-only, hidden, system, archive
// Hidden, system and directory: a system directory (RECYCLED, $RECYCLE.BIN)
// holds files too.
static const int16_t DirectoriesToo = 0x16;
static const int16_t SubdirMaskLimit = 67;
// Containers are entered within containers up to this depth.
static const int16_t ContainerDepthLimit = 8;
static int16_t ContainerDepth;
// Within one outermost container at most this many others are entered: a
// bomb of copies nested in copies would otherwise take years.
static const int32_t ContainersWithinLimit = 4096;
static int32_t ContainersWithin;
static char Outermost[dos::MAXDRIVE + dos::MAXPATH];
static bool OutermostFull;

// The containers a file pass met, for its directory pass to enter.
using ContainerNames = std::unordered_set<std::string>;

// Whether the file just handled is a container: from the bytes its
// classification read. Without "/ARCHIVES", or when nothing here reads it
// (an ARJ archive without the arj program), it is only counted.
static void NoteContainer(const char* StrBuf, const char* Name, ContainerNames* Met) {
    int16_t Verdict = dos::_dos_container(StrBuf);
    if (Verdict == 0) return;
    if (Archives && Verdict != 3)
        Met->insert(Name);
    else
        ContainersUnopened++;
}

// An entry's full name: drive, directory and name joined, cut to Size - 1
// characters as snprintf would (every file pays for the join).
static void EntryName(char* Name, size_t Size, const char* dir, const char* ff_name) {
    size_t Used = 0;
    for (const char* Piece : {static_cast<const char*>(FCdrive), dir, ff_name}) {
        size_t Len = strnlen(Piece, Size - 1 - Used);
        memcpy(Name + Used, Piece, Len);
        Used += Len;
    }
    Name[Used] = 0;
}

// Shows, classifies and, for a PE file, scans one entry of the file pass.
static void HandleEntry(const char* dir, const dos::ffblk* FileStruct, ContainerNames* Met) {
    char StrBuf[dos::MAXPATH];  // drive, a directory of 65 and an 8.3 name fit
    EntryName(StrBuf, sizeof StrBuf, dir, FileStruct->ff_name);
    dos::strupr(StrBuf);
    DisplayFileName(StrBuf);
    Rval = GetFileType(StrBuf);
    if (Rval == 3) ScanFile(StrBuf);
    NoteContainer(StrBuf, FileStruct->ff_name, Met);
}

static bool IsSubdirectory(const dos::ffblk* FileStruct) {
    return strcmp(FileStruct->ff_name, ".") != 0 && strcmp(FileStruct->ff_name, "..") != 0 &&
           (FileStruct->ff_attrib & dos::FA_DIREC);
}

// A directory of the walk as it is shown: drive, directories, no final
// backslash.
static void DirectoryName(char* Name, size_t Size, const char* Dir) {
    snprintf(Name, Size, "%s%s", FCdrive, Dir);
    size_t Len = strlen(Name);
    if (Len && (Name[Len - 1] == '\\' || Name[Len - 1] == '/')) Name[Len - 1] = 0;
}

// A subdirectory too deep for its mask: said on a row of its own, since the
// files below it go unscanned.
static void LeftOut(const char* Subdir) {
    char Name[dos::MAXDRIVE + dos::MAXPATH];
    DirectoryName(Name, sizeof Name, Subdir);
    DisplayLeftOut("Path too long", Name);
}

// A subdirectory too deep for its mask is walked through a drive
// substituted for it, as DOS users did with SUBST: its names are shown from
// that drive, and the row "X: => " with the subdirectory says so before any
// message row names one. Only when no letter is free is it left out.
static void WalkSubstituted(const char* Subdir) {
    char Name[dos::MAXDRIVE + dos::MAXPATH];
    DirectoryName(Name, sizeof Name, Subdir);
    char Drive = dos::subst(Name);
    if (!Drive) {
        LeftOut(Subdir);
        return;
    }
    SubstitutionMade(Drive, Name);
    char Shown[dos::MAXDRIVE];
    strcpy(Shown, FCdrive);
    const char Root[] = {Drive, ':', 0};
    char Mask[dos::MAXMERGE];
    dos::fnmerge(Mask, Root, "\\", FCname, FCext);
    dos::_setcursortype(0);
    FileCnt(Mask);
    strcpy(FCdrive, Shown);  // the walk below split its own drive into it
    SubstitutionEnded(Drive);
    dos::unsubst(Drive);
}

// A subdirectory that was listed but cannot be opened (no permission, gone
// since): said, for the same reason.
static void Unreachable(const char* Dir) {
    char Name[dos::MAXDRIVE + dos::MAXPATH];
    DirectoryName(Name, sizeof Name, Dir);
    DisplayError(Name, 1);
    ScanFailed = 1;
}

// A file of the directory pass that is a container: one the file pass met,
// or, when its mask left files out, one whose first block says so now.
static bool IsContainer(const char* dir, const dos::ffblk* FileStruct, const ContainerNames& Met) {
    if (!Archives || (FileStruct->ff_attrib & dos::FA_DIREC)) return false;
    if (Met.count(FileStruct->ff_name)) return true;
    if (strcmp(FCname, "*") == 0 && strcmp(FCext, ".*") == 0) return false;
    char Name[dos::MAXDRIVE + dos::MAXPATH];
    EntryName(Name, sizeof Name, dir, FileStruct->ff_name);
    int16_t Verdict = dos::_dos_container(Name);
    return Verdict != 0 && Verdict != 3;
}

// A container not entered: said on a row of its own, since its members go
// unscanned.
static void NotEntered(const char* Text, const char* Name) {
    DisplayLeftOut(Text, Name);
}

// Whether one more container may be entered within the outermost one the
// walk is in (said once when it is full).
static bool RoomWithin() {
    if (++ContainersWithin <= ContainersWithinLimit) return true;
    if (!OutermostFull) NotEntered("Too many containers in", Outermost);
    OutermostFull = true;
    return false;
}

// Walks a container as a subdirectory (its mask formed in path); a
// container whose contents stopped at a break is said after what came
// before it.
static void WalkContainer(const char* Subdir, const char* Name) {
    ContainerDepth++;
    if (FCPathLen <= SubdirMaskLimit) {
        dos::_setcursortype(0);
        FileCnt(path);
    } else {
        WalkSubstituted(Subdir);
    }
    ContainerDepth--;
    if (dos::_dos_container(Name) == 2) {
        DisplayError(Name, 1);
        ScanFailed = 1;
    }
}

// A helper started for an outermost container walks the containers that
// follow it in the same directory pass too, so that a directory of many
// archives costs one helper; the run walks the rest of the pass from the
// first entry that is no container, or from the one after a container its
// helper died in.
static int32_t PassEntry;      // the place in its directory pass of the entry at hand (0: none)
static int32_t HelpedThrough;  // the last entry of the pass a helper walked (0: none)
static bool HelperOfPass;      // in a helper: the pass that started it goes on here

// Enters a container unless it lies too deep in others. An outermost one,
// with all it holds, is walked by a helper process.
static void EnterContainer(const char* Subdir) {
    char Name[dos::MAXDRIVE + dos::MAXPATH];
    DirectoryName(Name, sizeof Name, Subdir);
    if (ContainerDepth >= ContainerDepthLimit) {
        NotEntered("Nested too deep", Name);
        return;
    }
    if (ContainerDepth == 0) {
        snprintf(Outermost, sizeof Outermost, "%s", Name);
        ContainersWithin = 0;
        OutermostFull = false;
    } else if (!RoomWithin()) {
        return;
    }
    if (ContainerDepth > 0 || !dos::_dos_helperneeded()) {
        if (ContainerDepth == 0 && dos::_dos_inhelper()) HandBackEntering(PassEntry, Name);
        WalkContainer(Subdir, Name);
        return;
    }
    int16_t Started = StartHelper();
    if (Started == 0) {
        HandBackEntering(PassEntry, Name);
        WalkContainer(Subdir, Name);
        if (PassEntry == 0) EndHelper();  // entered by name, in no directory pass
        HelperOfPass = true;  // for the level of the pass, not the levels inside
        return;
    }
    if (Started > 0) {
        HelpedThrough = FollowHelper(Name);
        return;
    }
    DisplayError(Name, 1);
    ScanFailed = 1;
}

// A container is entered with every member, as if its name had been typed
// with a final backslash; the mask of the level is kept for what follows.
static void EnterWhole(const char* Subdir) {
    char Name[dos::MAXFILE], Ext[dos::MAXEXT];
    strcpy(Name, FCname);
    strcpy(Ext, FCext);
    strcpy(FCname, "*");
    strcpy(FCext, ".*");
    dos::fnmerge(path, FCdrive, Subdir, FCname, FCext);
    FCPathLen = int16_t(strlen(path));
    EnterContainer(Subdir);
    strcpy(FCname, Name);
    strcpy(FCext, Ext);
}

// Set by FCount when its mask names one file: the level it walks first is
// the one whose container, if that file is one, is entered whole.
static bool NamedLevel;

void FileCnt(const char* FileMask) {
    bool Named = NamedLevel;
    NamedLevel = false;
    char* dir = static_cast<char*>(calloc(dos::MAXDIR, 1));
    if (!dir) {
        dos::printf("\nError : Insufficient memory");
        PrintScanning = 1;
        ScanFailed = 1;
        ReportLeftOut(FileMask, "Insufficient memory");
        return;
    }
    dos::ffblk FileStruct;
    ContainerNames Met;
    dos::_doserrno = 0;
    if (dos::findfirst(FileMask, &FileStruct, FilesOnly) == 0) {
        dos::fnsplit(FileMask, FCdrive, dir, FCname, FCext);
        HandleEntry(dir, &FileStruct, &Met);
        dos::_setcursortype(0);
        while (dos::findnext(&FileStruct) == 0) HandleEntry(dir, &FileStruct, &Met);
    } else if (dos::_doserrno == dos::DOSERR_NOPATH) {
        dos::fnsplit(FileMask, FCdrive, dir, FCname, FCext);
        Unreachable(dir);
        free(dir);
        return;
    }
    dos::fnsplit(FileMask, FCdrive, dir, FCname, FCext);
    dos::fnmerge(path, FCdrive, dir, "*", ".*");
    bool Helping = false;  // this process is a helper the pass started
    int32_t Entry = 0, Helped = 0;
    for (int16_t found = dos::findfirst(path, &FileStruct, DirectoriesToo); found == 0;
         found = dos::findnext(&FileStruct)) {
        if (++Entry <= Helped) continue;
        bool Container = IsContainer(dir, &FileStruct, Met);
        if (!Container && !IsSubdirectory(&FileStruct)) continue;
        if (Helping && !Container) EndHelper();  // the run walks what is no container
        snprintf(FCTmpdir, sizeof FCTmpdir, "%s%s\\", dir, FileStruct.ff_name);
        dos::fnmerge(path, FCdrive, FCTmpdir, FCname, FCext);
        FCPathLen = int16_t(strlen(path));
        PassEntry = Entry;
        HelpedThrough = 0;
        if (Container && Named && Met.count(FileStruct.ff_name)) {
            EnterWhole(FCTmpdir);
        } else if (Container) {
            EnterContainer(FCTmpdir);
        } else if (FCPathLen <= SubdirMaskLimit) {
            dos::_setcursortype(0);
            FileCnt(path);
        } else {
            WalkSubstituted(FCTmpdir);
        }
        PassEntry = 0;
        if (!Container) continue;  // the levels below keep their own helpers
        Helping = Helping || HelperOfPass;
        HelperOfPass = false;
        if (HelpedThrough > Helped) Helped = HelpedThrough;
    }
    free(dir);
    if (Helping) EndHelper();
}

// Where the last component of Name begins: past its drive and directory.
static size_t DirectoryPartLength(const char* Name) {
    const char* Last = Name;
    for (const char* c = Name; *c; c++)
        if (*c == '\\' || *c == '/' || *c == ':') Last = c + 1;
    return size_t(Last - Name);
}

void FCount(const char* FileMask) {
    NamedLevel = !strpbrk(FileMask + DirectoryPartLength(FileMask), "*?");
    FileCnt(FileMask);
}

// Trusts the directory part of FileName, the way a typed path is trusted.
static void TrustDirectoryOf(const char* FileName) {
    std::string Dir(FileName, DirectoryPartLength(FileName));
    dos::trustpath(Dir.c_str());
}

bool ReadByHelper(const char* Path) {
    if (!dos::_dos_helperneeded()) return false;
    return dos::_dos_imagedrive(Path) || (Archives && dos::_dos_throughcontainer(Path));
}

// A listed name inside a container or on an image drive: scanned by a helper.
static void FScanFileByHelper(const char* FileName) {
    int16_t Started = StartHelper();
    if (Started == 0) {
        FScanFile(FileName);
        EndHelper();
    }
    AwaitHelper(Started, FileName);
}

// A container of the list, entered whole under the DOS name the find gives
// it: the host name may be one of two that differ only in case. A
// directory too long for the walk's masks is reached through a drive
// substituted for it. Inside, the walk meets DOS names, so host names stop
// coming first.
static void EnterListed(const char* FileName) {
    dos::ffblk FileStruct;
    if (dos::findfirst(FileName, &FileStruct, FilesOnly) != 0) {
        DisplayError(FileName, 1);
        ScanFailed = 1;
        return;
    }
    std::string Directory(FileName, DirectoryPartLength(FileName));
    size_t Drive = FileName[0] && FileName[1] == ':' ? 2 : 0;
    std::string Drv(FileName, Drive), Dir = Directory.substr(Drive);
    char Substitute = 0;
    if (Dir.size() + strlen(FileStruct.ff_name) + 1 > size_t(dos::MAXPATH - 1)) {
        Directory.pop_back();  // the directory itself, as the walk substitutes one
        Substitute = dos::subst(Directory.c_str());
        if (!Substitute) {
            NotEntered("Path too long", FileName);
            return;
        }
        SubstitutionMade(Substitute, Directory.c_str());
        Drv = std::string{Substitute, ':'};
        Dir = "\\";
    }
    snprintf(FCdrive, sizeof FCdrive, "%s", Drv.c_str());
    snprintf(FCTmpdir, sizeof FCTmpdir, "%s%s\\", Dir.c_str(), FileStruct.ff_name);
    dos::hostnamesfirst(0);
    EnterWhole(FCTmpdir);
    dos::hostnamesfirst(1);
    if (!Substitute) return;
    SubstitutionEnded(Substitute);
    dos::unsubst(Substitute);
}

void FScanFile(const char* FileName) {
    if (ReadByHelper(FileName)) {
        FScanFileByHelper(FileName);
        return;
    }
    TrustDirectoryOf(FileName);
    DisplayFileName(FileName);
    Rval = GetFileType(FileName);
    if (Rval == 3) ScanFile(FileName);
    int16_t Verdict = dos::_dos_container(FileName);
    if (Verdict == 0) return;
    if (Archives && Verdict != 3)
        EnterListed(FileName);
    else
        ContainersUnopened++;
}
