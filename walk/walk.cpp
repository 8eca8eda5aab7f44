#include "walk/walk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Shows, classifies and, for a PE file, scans one entry of the file pass.
static void HandleEntry(const char* dir, const dos::ffblk* FileStruct) {
    char StrBuf[dos::MAXPATH];  // drive, a directory of 65 and an 8.3 name fit
    snprintf(StrBuf, sizeof StrBuf, "%s%s%s", FCdrive, dir, FileStruct->ff_name);
    dos::strupr(StrBuf);
    DisplayFileName(StrBuf);
    Rval = GetFileType(StrBuf);
    if (Rval == 3) ScanFile(StrBuf);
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
    char Name[dos::MAXDRIVE + dos::MAXPATH], Shown[sizeof Name];
    DirectoryName(Name, sizeof Name, Subdir);
    SafeName(Shown, sizeof Shown, Name);
    dos::printf("\nError : Path too long %s", Shown);
    PrintScanning = 1;
    ScanFailed = 1;
    ReportLeftOut(Name, "Path too long");
}

// A subdirectory too deep for its mask is walked through a drive
// substituted for it, as DOS users did with SUBST: the row "X: => " and the
// subdirectory say so, and its names are shown from that drive. Only when
// no letter is free is it left out.
static void WalkSubstituted(const char* Subdir) {
    char Name[dos::MAXDRIVE + dos::MAXPATH];
    DirectoryName(Name, sizeof Name, Subdir);
    char Drive = dos::subst(Name);
    if (!Drive) {
        LeftOut(Subdir);
        return;
    }
    dos::printf("\n%c: => %s", Drive, Name);
    PrintScanning = 1;
    char Shown[dos::MAXDRIVE];
    strcpy(Shown, FCdrive);
    const char Root[] = {Drive, ':', 0};
    char Mask[dos::MAXMERGE];
    dos::fnmerge(Mask, Root, "\\", FCname, FCext);
    dos::_setcursortype(0);
    FileCnt(Mask);
    strcpy(FCdrive, Shown);  // the walk below split its own drive into it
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

void FileCnt(const char* FileMask) {
    char* dir = static_cast<char*>(calloc(dos::MAXDIR, 1));
    if (!dir) {
        dos::printf("\nError : Insufficient memory");
        PrintScanning = 1;
        ScanFailed = 1;
        ReportLeftOut(FileMask, "Insufficient memory");
        return;
    }
    dos::ffblk FileStruct;
    dos::_doserrno = 0;
    if (dos::findfirst(FileMask, &FileStruct, FilesOnly) == 0) {
        dos::fnsplit(FileMask, FCdrive, dir, FCname, FCext);
        HandleEntry(dir, &FileStruct);
        dos::_setcursortype(0);
        while (dos::findnext(&FileStruct) == 0) HandleEntry(dir, &FileStruct);
    } else if (dos::_doserrno == dos::DOSERR_NOPATH) {
        dos::fnsplit(FileMask, FCdrive, dir, FCname, FCext);
        Unreachable(dir);
        free(dir);
        return;
    }
    dos::fnsplit(FileMask, FCdrive, dir, FCname, FCext);
    dos::fnmerge(path, FCdrive, dir, "*", ".*");
    for (int16_t found = dos::findfirst(path, &FileStruct, DirectoriesToo); found == 0;
         found = dos::findnext(&FileStruct)) {
        if (!IsSubdirectory(&FileStruct)) continue;
        snprintf(FCTmpdir, sizeof FCTmpdir, "%s%s\\", dir, FileStruct.ff_name);
        dos::fnmerge(path, FCdrive, FCTmpdir, FCname, FCext);
        FCPathLen = int16_t(strlen(path));
        if (FCPathLen <= SubdirMaskLimit) {
            dos::_setcursortype(0);
            FileCnt(path);
        } else {
            WalkSubstituted(FCTmpdir);
        }
    }
    free(dir);
}

void FCount(const char* FileMask) { FileCnt(FileMask); }

// Trusts the directory part of FileName, the way a typed path is trusted.
static void TrustDirectoryOf(const char* FileName) {
    const char* Last = FileName;
    for (const char* c = FileName; *c; c++)
        if (*c == '\\' || *c == '/' || *c == ':') Last = c + 1;
    std::string Dir(FileName, size_t(Last - FileName));
    dos::trustpath(Dir.c_str());
}

void FScanFile(const char* FileName) {
    TrustDirectoryOf(FileName);
    DisplayFileName(FileName);
    Rval = GetFileType(FileName);
    if (Rval == 3) ScanFile(FileName);
}
