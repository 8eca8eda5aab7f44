// The DOS run-time services the program is written against. Every routine
// keeps the DOS return rules: -1 (or non-zero) on failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The Windows C run-time's <stdlib.h> makes _doserrno a macro for its own
// variable; here the name is DOS's, in namespace dos. Once included, the
// header is not read again, so the macro stays gone.
#ifdef _doserrno
#undef _doserrno
#endif

namespace dos {

// Buffer sizes of the path routines, terminating NUL included.
constexpr int MAXPATH = 80;
constexpr int MAXDRIVE = 5;  // fnsplit keeps 2 characters: "C:"
constexpr int MAXDIR = 80;   // fnsplit keeps 65 characters
constexpr int MAXFILE = 14;  // fnsplit keeps 8 characters
constexpr int MAXEXT = 5;    // fnsplit keeps 4 characters, dot included
// fnmerge writes at most this many bytes, NUL included: a drive, a directory
// of up to 79 characters, a separator, a name and an extension.
constexpr int MAXMERGE = 104;

// fnsplit result flags.
constexpr int16_t WILDCARDS = 0x01;
constexpr int16_t EXTENSION = 0x02;
constexpr int16_t FILENAME = 0x04;
constexpr int16_t DIRECTORY = 0x08;
constexpr int16_t DRIVE = 0x10;

// File attributes.
constexpr uint8_t FA_RDONLY = 0x01;
constexpr uint8_t FA_HIDDEN = 0x02;
constexpr uint8_t FA_SYSTEM = 0x04;
constexpr uint8_t FA_LABEL = 0x08;
constexpr uint8_t FA_DIREC = 0x10;
constexpr uint8_t FA_ARCH = 0x20;

// open modes: access in the low bits, sharing and translation above.
constexpr uint16_t OPEN_READ = 0x0001;
constexpr uint16_t OPEN_WRITE = 0x0002;
constexpr uint16_t OPEN_READWRITE = 0x0004;
constexpr uint16_t OPEN_DENYWRITE = 0x0020;
constexpr uint16_t OPEN_BINARY = 0x8000;

constexpr int16_t SEEK_FROM_START = 0;
constexpr int16_t SEEK_FROM_CURRENT = 1;
constexpr int16_t SEEK_FROM_END = 2;

// The find record. ff_reserved carries the search state, so nested searches
// with records of their own do not disturb each other.
struct ffblk {
    uint8_t ff_reserved[32];
    uint8_t ff_attrib;
    uint16_t ff_ftime;
    uint16_t ff_fdate;
    int32_t ff_fsize;
    char ff_name[13];
};

// 0 and the first entry matching mask and attributes, or -1 when none.
// A mask with wildcards is answered from the directory listing: ff_name and
// ff_attrib's directory or archive bit, with size, date and read-only left
// zero. A single name is looked at in full.
int16_t findfirst(const char* mask, ffblk* blk, int16_t attrib);
// 0 and the next entry of the search begun by findfirst, or -1 when none.
int16_t findnext(ffblk* blk);

// Why the last find (or an open refused for sharing) failed, as DOS says it.
extern int16_t _doserrno;
constexpr int16_t DOSERR_NOFILE = 2;   // the directory holds no such name
constexpr int16_t DOSERR_NOPATH = 3;   // the directory itself is not there (or no such drive)
constexpr int16_t DOSERR_NOMORE = 18;  // the search has no more entries
constexpr int16_t DOSERR_SHARING = 32; // an open for writing found the file in another's use
constexpr int16_t DOSERR_CHANGED = 34; // the file is no longer what was read: another wrote it, or its name moved

// A path the user typed: symbolic links along it are followed, below it
// none ever is. Until it is called, the first find's mask is that path.
void trustpath(const char* path);

// 1: a name in a path is first taken as a host name, exactly as written,
// then as a DOS name (a list of host files, where "a.exe" and "A.EXE" may
// both be there); 0, the start: first as a DOS name.
void hostnamesfirst(int16_t on);

// The names a list will open next, in order, the first of them at place
// position of the list (counted from 1, each place given once or more):
// their files may be opened and read ahead. Changes nothing else.
void _dos_namesahead(uint64_t position, const char* const* names, size_t count);

// The whole of a host file ("-": standard input), which is no DOS path:
// a block from malloc with a NUL after its *length bytes, or null with
// errno set when it could not be read.
char* readhostfile(const char* name, size_t* length);

// Splits path into its pieces (any may be null), cut to 2, 65, 8 and 4
// characters; returns the flags of the pieces found.
int16_t fnsplit(const char* path, char* drive, char* dir, char* name, char* ext);
// Joins the pieces into path, which must hold MAXMERGE bytes.
void fnmerge(char* path, const char* drive, const char* dir, const char* name, const char* ext);

// A handle, or -1 with errno saying why (as the DOS run-time sets it: 0
// when nothing said). Never creates a file; OPEN_READWRITE fails on a
// read-only file, also for root.
int16_t open(const char* name, uint16_t mode);
// Bytes read (0 past the end), or -1. Counts above 32767 read at most 32767.
int16_t read(int16_t handle, void* buf, uint16_t count);
// Bytes written, or -1 when none could be. A count of 0 writes nothing.
int16_t write(int16_t handle, const void* buf, uint16_t count);
// The new position (a 32-bit unsigned offset, as a long), or -1.
int32_t lseek(int16_t handle, int32_t offset, int16_t whence);
int32_t tell(int16_t handle);
int16_t close(int16_t handle);
// Flushes the file's writes to stable storage: 0, or -1.
int16_t _dos_commit(int16_t handle);
// As write, only when the file still holds the count bytes of seen at the
// position, read from the file itself just now, and (on an image) the
// image's name still names the file that was read. Otherwise nothing is
// written, _doserrno is DOSERR_CHANGED, every later write through the
// handle fails so too, and on an image every later write into it.
int16_t _dos_writeover(int16_t handle, const void* seen, const void* buf, uint16_t count);

// func 0: the attributes, func 1: set them (only read-only changes on this
// host). The attributes, or -1.
int16_t _chmod(const char* name, int16_t func, int16_t attrib);
// 0, or -1; never replaces an existing file.
int16_t rename(const char* oldname, const char* newname);
// 0, or -1; fails on a read-only file or a directory.
int16_t unlink(const char* name);

// Containers: archives and disk images met as files. 1 makes every path
// through one reach inside it, as through a directory of its members.
void _dos_lookinside(int16_t on);
// 1 when a directory along path is a file that is a container (its bytes
// say so): the path reaches inside it only in a helper.
int16_t _dos_throughcontainer(const char* path);
// 0: the file is no container; 1: it is one (its first block says so, as
// read for its scan); 2: one entered whose contents stopped at a break,
// after what came before it; 3: one no reader here opens (an ARJ archive
// without the arj program), never entered.
int16_t _dos_container(const char* name);
// Helper processes: the libraries that parse containers and disk images
// (untrusted bytes) never run in the process that owns the run's totals,
// transcript and report. After _dos_parsersaside(1) they are never loaded
// in this process; a helper started by _dos_helper is a copy of the run
// that may load them, and hands back its screen output and messages as it
// goes. 0 in the helper, 1 in the run, -1 when none could be started.
void _dos_parsersaside(int16_t on);
int16_t _dos_helper(int32_t memory_mib, int32_t seconds);
// 1 in a helper process.
int16_t _dos_inhelper();
// 1 when containers and image drives must be read by a helper: in the run
// once it set the parsers aside, never in a helper (nor in a test or a
// fuzzer that reads them in place).
int16_t _dos_helperneeded();
// Whether path lies on a drive mapped to a disk image, which only a helper
// reads.
int16_t _dos_imagedrive(const char* path);
// In a helper: one message of the caller's own (kind 1 to 63) for the run.
void _dos_handback(uint8_t kind, const char* data, size_t len);
// In a helper: hands the run a question of the caller's kind and waits
// for its one-byte answer (given by _dos_answerhelper once the run has
// taken all that came before it); -1 when the run is gone.
int16_t _dos_askrun(uint8_t kind, const char* data, size_t len);
// In the run: the answer to the question its helper just handed back.
void _dos_answerhelper(uint8_t answer);
// In a helper: ends it, as finished, after what it handed back.
[[noreturn]] void _dos_helperdone();
// In the run: the next message the helper handed back (its screen output
// is drawn as it comes). 1 with the message, valid until the next call; 0
// when the helper finished; -1 when it ended in any other way (killed, a
// cap reached, a library's exit or abort).
int16_t _dos_helpernext(uint8_t* kind, const char** data, size_t* len);
// One line said apart from the transcript: on standard error once the
// screen is written out (on the screen's next row when both are the same
// terminal).
void _dos_aside(const char* line);
// Why the directory that mask (formed from a path the user typed) searches
// is not there: the host's words for the step that failed ("No such file or
// directory", "Permission denied", "Not a directory"), or, for a drive
// letter that names no drive, how to give it one. Empty when the platform
// has said why already (a drive mapped to nothing there).
std::string _dos_whynotfound(const char* mask);
// Where a DOS path really lies. On a host tree host is the file's absolute
// host path, with its long names, and inside is empty; on an image drive
// host is the image file's absolute path and inside the path within it.
struct place {
    std::string host;
    std::string inside;
    bool contained = false;  // in an image (or another container)
    // On a host tree, the last component's long name as a DOS path may
    // carry it (the host's bytes; on Windows the ANSI code page's, empty
    // when the name has a character the code page lacks).
    std::string name;
};
// 0 and the place of what path names, or -1 when it cannot be reached.
int16_t realplace(const char* path, place* where);

// The run's report file. A name is opened to append to, never truncated nor
// reached through a link; "-" is standard output as it is. REPORT_OPEN, or
// why it is refused before anything is written to it: a link, a directory,
// a device, a FIFO that no one reads, the file the list of files to scan
// came from (list; "-" standard input; null for none), or a file that
// holds something and whose first line is not a record (one that begins
// with mark and ends with "}"). REPORT_FAILED leaves errno set.
enum : int16_t {
    REPORT_OPEN = 0,
    REPORT_FAILED = -1,
    REPORT_LINK = -2,
    REPORT_DIRECTORY = -3,
    REPORT_DEVICE = -4,
    REPORT_NO_READER = -5,
    REPORT_IS_LIST = -6,
    REPORT_FOREIGN = -7,
};
int16_t _dos_openreport(const char* name, const char* list, const char* mark);
// Appends one whole record line in one host write: 0, or -1 with errno (a
// reader of a pipe gone is EPIPE, never a signal).
int16_t _dos_writereport(const char* line, size_t length);
// 0, or -1 when the last of it could not be written.
int16_t _dos_closereport();
// This process's id, which names the run apart from others sharing a report.
uint32_t _dos_processid();

// SUBST: the next letter from Z: down that names no drive in this run is
// mapped to the directory dir (a DOS path) until unsubst frees it; every
// path on that drive then means the same path below dir. 0 when no letter
// is free.
char subst(const char* dir);
void unsubst(char drive);

// a to z become A to Z in place; other bytes stay.
char* strupr(char* s);

// "%s", "%c", "%d", "%u", "%x" with an optional "l" (all 32-bit), "%%".
int16_t printf(const char* format, ...);
// The same for one string, as each name is drawn: no argument list to set up.
int16_t printf(const char* format, const char* s);
int16_t wherey();
int16_t wherex();
void gotoxy(int16_t x, int16_t y);
// 0 hides the cursor, any other value shows it.
void _setcursortype(int16_t type);
// The screen is standard error (handle 2) from now on; called before
// anything is shown.
void screentoerror();

// 0 holds SIGINT, SIGTERM and SIGHUP until setcbrk(1), which delivers any
// that arrived meanwhile. Returns the previous setting.
int16_t setcbrk(int16_t value);
// 1: those signals no longer end the run at a DOS call; the run asks
// _dos_breakpending at its own points and, once it has written what it
// must, ends with _dos_breakend (the status a signal gives). A second
// signal still ends it at once. A DOS call cut short by one fails as any
// failed call does (a lock waited for is not taken).
void _dos_breakasked(int16_t on);
// The signal that arrived and is not held (SIGINT 2, SIGHUP 1, SIGPIPE 13,
// SIGTERM 15), or 0.
int16_t _dos_breakpending();
[[noreturn]] void _dos_breakend();

}  // namespace dos
