// --help: after the DOS usage text, every option of the table, the
// environment, the exit statuses and the manual, each on a line of its own.
#include <string>

#include "driver/options.h"
#include "platform/dos.h"

static const int HelpColumn = 23;  // where the text of an option's line begins

// The names of the option group that starts at First, each with its value's
// form, and the index past the group: entries in a row that set the same
// thing are names of one option.
static std::string GroupNames(size_t First, size_t* Next) {
    std::string Names;
    size_t i = First;
    do {
        const Option& o = OptionTable[i];
        Names += (Names.empty() ? "" : ", ") + std::string(o.Name) + (o.Argument ? o.Argument : "");
        i++;
    } while (i < OptionCount && !OptionTable[i].Help);
    *Next = i;
    return Names;
}

// One line, its text in the column of the options' texts.
static void HelpLine(const std::string& Head, const char* Text) {
    std::string Line = "  " + Head;
    Line += Line.size() + 2 > size_t(HelpColumn) ? std::string("  ") : std::string(HelpColumn - Line.size(), ' ');
    dos::printf("%s\n", (Line + Text).c_str());
}

void ShowHelp() {
    dos::printf("Usage: virazap [OPTION]... [PATH]...\n");
    dos::printf("Find W95.CIH1.x and W95.CIHRemix in the PE files under each PATH.\n\n");
    dos::printf("Options (those beginning with / in any letter case):\n");
    for (size_t i = 0, Next; i < OptionCount; i = Next) {
        std::string Names = GroupNames(i, &Next);
        HelpLine(Names, OptionTable[i].Help);
    }
    dos::printf("\nEnvironment:\n");
    HelpLine("VIRAZAP_DRIVE_X=DIR", "drive X: (A to Z) is the directory DIR, or a disk");
    HelpLine("", "image: VIRAZAP_DRIVE_X=IMAGE, or IMAGE@N for volume N");
    HelpLine("VIRAZAP_THREADS=N", "threads a scan of the host tree uses, 1 to 64");
    HelpLine("PATH", "where the arj program that reads ARJ archives is found");
    HelpLine("TERM", "unset, empty or dumb: write the transcript, as to a pipe");
    HelpLine("TMPDIR", "where archive members are copied to be read (/tmp)");
    HelpLine("TZ", "the time zone disk images are read in (/etc/localtime)");
    dos::printf("\nExit status:\n");
    HelpLine("0", "nothing was found and nothing failed");
    HelpLine("1", "a strain was found, and no repair failed");
    HelpLine("2", "something could not be done, or a wrong command line");
    HelpLine("129, 130, 141, 143", "ended by SIGHUP, SIGINT (Ctrl-C), SIGPIPE, SIGTERM");
    dos::printf("\nSee virazap(1) for the whole manual.\n");
}
