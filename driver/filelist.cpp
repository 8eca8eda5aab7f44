#include "driver/filelist.h"

#include <algorithm>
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

// How many names of the list are made known ahead of the one scanned.
static const size_t NamesAhead = 32;

// The report's record of the names the list holds, before any is scanned:
// a run that does not finish leaves them named as files not yet scanned.
static void ReportListed(const std::vector<const char*>& Names) {
    if (!Reporting()) return;
    std::vector<std::string> Listed(Names.begin(), Names.end());
    ReportRecord("listed", FilesFrom, std::string(), JsonTexts("names", Listed));
}

void ScanFileList() {
    char Separator = memchr(FileList, 0, FileListLength) ? '\0' : '\n';
    std::vector<const char*> Names;
    for (size_t At = 0; At < FileListLength;) {
        char* Name = FileList + At;
        char* End = static_cast<char*>(memchr(Name, Separator, FileListLength - At));
        size_t Length = End ? size_t(End - Name) : FileListLength - At;
        Name[Length] = 0;  // the block has a NUL past its end
        At += Length + 1;
        if (Length) Names.push_back(Name);
    }
    ReportListed(Names);
    // The names are the host's, as find writes them: "a.exe" is that file
    // even where "A.EXE" is there too.
    dos::hostnamesfirst(1);
    for (size_t i = 0; i < Names.size(); i++) {
        FScanFile(Names[i]);
        size_t Next = i + 1;
        if (Next < Names.size())
            dos::_dos_namesahead(Next + 1, &Names[Next], std::min(NamesAhead, Names.size() - Next));
    }
    dos::hostnamesfirst(0);
}
