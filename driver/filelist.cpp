#include "driver/filelist.h"

#include <cstring>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/report.h"
#include "platform/dos.h"
#include "walk/walk.h"

static char* FileList = nullptr;
static size_t FileListLength = 0;

bool ReadFileList(const char* Name) {
    FileList = dos::readhostfile(Name, &FileListLength);
    return FileList != nullptr;
}

// The report's record of the names the list holds, before any is scanned:
// a run that does not finish leaves them named as files not yet scanned.
static void ReportListed(char Separator) {
    if (!Reporting()) return;
    std::vector<std::string> Names;
    for (size_t At = 0; At < FileListLength;) {
        const char* Name = FileList + At;
        const char* End = static_cast<const char*>(memchr(Name, Separator, FileListLength - At));
        size_t Length = End ? size_t(End - Name) : FileListLength - At;
        At += Length + 1;
        if (Length) Names.push_back(std::string(Name, Length));
    }
    ReportRecord("listed", FilesFrom, std::string(), JsonTexts("names", Names));
}

void ScanFileList() {
    char Separator = memchr(FileList, 0, FileListLength) ? '\0' : '\n';
    ReportListed(Separator);
    // The names are the host's, as find writes them: "a.exe" is that file
    // even where "A.EXE" is there too.
    dos::hostnamesfirst(1);
    for (size_t At = 0; At < FileListLength;) {
        char* Name = FileList + At;
        char* End = static_cast<char*>(memchr(Name, Separator, FileListLength - At));
        size_t Length = End ? size_t(End - Name) : FileListLength - At;
        Name[Length] = 0;  // the block has a NUL past its end
        At += Length + 1;
        if (Length) FScanFile(Name);
    }
    dos::hostnamesfirst(0);
}
