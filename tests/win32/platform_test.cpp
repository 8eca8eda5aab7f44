// The DOS services over Win32, run as a Windows program (under Wine in the
// tests): the volume's own short names and attributes, share modes, renames
// that never replace, and host failures injected through host::sys.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/win32/host.h"
#include "platform/win32/tree.h"

namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = dir + L"\\" + name;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

struct Win32 : ::testing::Test {
    std::string root;  // a fresh directory, as a DOS path
    void SetUp() override {
        host::reset_for_test();
        host::sys = host::real;
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        for (unsigned n = GetTickCount();; n++) {
            root = std::string(tmp) + "vz" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(n % 100000);
            if (CreateDirectoryA(root.c_str(), nullptr)) break;
        }
    }
    void TearDown() override {
        host::sys = host::real;
        host::reset_for_test();
        RemoveTree(Wide(root));
    }
    std::string At(const std::string& rel) const { return root + "\\" + rel; }
    void File(const std::string& rel, const std::string& text, DWORD attrib = 0) {
        HANDLE h = CreateFileA(At(rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
        DWORD n;
        WriteFile(h, text.data(), DWORD(text.size()), &n, nullptr);
        CloseHandle(h);
        if (attrib) {
            ASSERT_TRUE(SetFileAttributesA(At(rel).c_str(), attrib)) << rel;
        }
    }
    void Dir(const std::string& rel, DWORD attrib = 0) {
        ASSERT_TRUE(CreateDirectoryA(At(rel).c_str(), nullptr)) << rel;
        if (attrib) {
            ASSERT_TRUE(SetFileAttributesA(At(rel).c_str(), attrib)) << rel;
        }
    }
    std::string Contents(const std::string& rel) {
        HANDLE h = CreateFileA(At(rel).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<missing>";
        char buf[256];
        DWORD n = 0;
        ReadFile(h, buf, sizeof buf, &n, nullptr);
        CloseHandle(h);
        return std::string(buf, n);
    }
    std::vector<std::string> Find(const std::string& mask, int16_t attrib) {
        std::vector<std::string> names;
        dos::ffblk f;
        for (int16_t r = dos::findfirst(mask.c_str(), &f, attrib); r == 0; r = dos::findnext(&f))
            names.push_back(f.ff_name);
        return names;
    }
    std::string ReadAll(const std::string& name) {
        int16_t h = dos::open(name.c_str(), 0x8021);
        if (h < 0) return "<cannot open>";
        char buf[256];
        int16_t n = dos::read(h, buf, sizeof buf);
        dos::close(h);
        return n < 0 ? "<read error>" : std::string(buf, size_t(n));
    }
};

TEST_F(Win32, WildcardsMatchTheDosNames) {
    for (const char* n : {"FOO", "FOO.EXE", "food.exe", "FO.EXE", "A.B"}) File(n, n);
    struct Case {
        const char* mask;
        std::set<std::string> names;
    } cases[] = {
        {"*.*", {"FOO", "FOO.EXE", "FOOD.EXE", "FO.EXE", "A.B"}},
        {"*", {"FOO"}},
        {"FOO?.EXE", {"FOO.EXE", "FOOD.EXE"}},
        {"foo.exe", {"FOO.EXE"}},
        {"?.?", {"A.B"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got = Find(At(c.mask), 0x27);
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.names) << c.mask;
    }
}

// A long name's DOS name is the one the volume keeps for it; the long name
// opens the file too, in any letter case.
TEST_F(Win32, LongNamesShowTheVolumesShortNames) {
    const char* longs[] = {"Program Files", "toolongname.exe", "archive.tar.gz", "a b"};
    std::set<std::string> want = {"README.TXT", "MIXED.EXE"};
    File("README.TXT", "README.TXT");
    File("Mixed.Exe", "Mixed.Exe");
    for (const char* n : longs) {
        File(n, n);
        char s[MAX_PATH];
        DWORD len = GetShortPathNameA(At(n).c_str(), s, MAX_PATH);
        ASSERT_GT(len, 0u) << n;
        std::string shortname = strrchr(s, '\\') + 1;
        want.insert(shortname);
        EXPECT_EQ(ReadAll(At(shortname)), n) << shortname;
    }
    std::vector<std::string> got = Find(At("*.*"), 0x27);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
    EXPECT_EQ(ReadAll(At("PROGRAM FILES")), "Program Files");
    EXPECT_EQ(ReadAll(At("Archive.Tar.Gz")), "archive.tar.gz");
}

// A volume that keeps no short names (NTFS with 8.3 names turned off).
HANDLE WINAPI FindFirstNoShort(LPCWSTR name, LPWIN32_FIND_DATAW fd) {
    HANDLE h = host::real.FindFirstFileW(name, fd);
    if (h != INVALID_HANDLE_VALUE) fd->cAlternateFileName[0] = 0;
    return h;
}
BOOL WINAPI FindNextNoShort(HANDLE h, LPWIN32_FIND_DATAW fd) {
    BOOL ok = host::real.FindNextFileW(h, fd);
    if (ok) fd->cAlternateFileName[0] = 0;
    return ok;
}

// Where the volume keeps no short names, long names get the aliases the
// Linux build gives, in the order of the long names, and open by them.
TEST_F(Win32, WithoutShortNamesLongNamesGetAliases) {
    host::sys.FindFirstFileW = FindFirstNoShort;
    host::sys.FindNextFileW = FindNextNoShort;
    struct Name {
        const char *name, *dos;
    } names[] = {
        {"Program Files", "PROGRA~2"}, {"PROGRA~1", "PROGRA~1"},     {"archive.tar.gz", "ARCHIV~1.GZ"},
        {"toolongname.exe", "TOOLON~1.EXE"}, {"toolongname2.exe", "TOOLON~2.EXE"}, {"Mixed.Exe", "MIXED.EXE"},
    };
    std::set<std::string> want;
    for (const Name& n : names) {
        File(n.name, n.name);
        want.insert(n.dos);
    }
    std::vector<std::string> got = Find(At("*.*"), 0x27);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
    for (const Name& n : names) EXPECT_EQ(ReadAll(At(n.dos)), n.name) << n.dos;
}

// Hidden, system and directory entries are found only when the search asks
// for them, as on DOS; ff_attrib is what the volume stores.
TEST_F(Win32, FindsShowTheVolumesAttributes) {
    File("PLAIN.EXE", "p", FILE_ATTRIBUTE_ARCHIVE);
    File("RO.EXE", "r", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    File("HID.EXE", "h", FILE_ATTRIBUTE_HIDDEN);
    File("SYS.EXE", "s", FILE_ATTRIBUTE_SYSTEM);
    Dir("SUB");
    Dir("HIDDIR", FILE_ATTRIBUTE_HIDDEN);
    struct Case {
        int16_t attrib;
        std::set<std::string> names;
    } cases[] = {
        {0x27, {"PLAIN.EXE", "RO.EXE", "HID.EXE", "SYS.EXE"}},
        {0x12, {".", "..", "PLAIN.EXE", "RO.EXE", "HID.EXE", "SUB", "HIDDIR"}},
        {0x10, {".", "..", "PLAIN.EXE", "RO.EXE", "SUB"}},
        {0x00, {"PLAIN.EXE", "RO.EXE"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got = Find(At("*.*"), c.attrib);
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.names) << c.attrib;
    }
    // (Wine keeps the archive attribute on every file.)
    for (const char* name : {"PLAIN.EXE", "RO.EXE", "HID.EXE", "SYS.EXE", "SUB"}) {
        dos::ffblk f;
        ASSERT_EQ(dos::findfirst(At(name).c_str(), &f, 0x37), 0) << name;
        EXPECT_EQ(f.ff_attrib, GetFileAttributesA(At(name).c_str()) & 0x37) << name;
    }
    dos::ffblk f;
    ASSERT_EQ(dos::findfirst(At("HID.EXE").c_str(), &f, 0x37), 0);
    EXPECT_EQ(f.ff_attrib & 0x17, dos::FA_HIDDEN);
    ASSERT_EQ(dos::findfirst(At("RO.EXE").c_str(), &f, 0x37), 0);
    EXPECT_EQ(f.ff_attrib, dos::FA_RDONLY | dos::FA_ARCH);
    EXPECT_EQ(dos::_chmod(At("HID.EXE").c_str(), 1, dos::FA_ARCH), dos::FA_ARCH);
    EXPECT_EQ(GetFileAttributesA(At("HID.EXE").c_str()) & 0x27, DWORD(FILE_ATTRIBUTE_ARCHIVE));
}

// 0x8021 and 0x8004 let others read but not write while the file is open;
// 0x8004 fails on a read-only file.
TEST_F(Win32, OpensDenyOthersWrites) {
    File("A.EXE", "a");
    File("RO.EXE", "r", FILE_ATTRIBUTE_READONLY);
    for (uint16_t mode : {uint16_t(0x8021), uint16_t(0x8004)}) {
        int16_t h = dos::open(At("A.EXE").c_str(), mode);
        ASSERT_GE(h, 0) << mode;
        HANDLE reader = CreateFileA(At("A.EXE").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE) << mode;
        CloseHandle(reader);
        HANDLE writer = CreateFileA(At("A.EXE").c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << mode;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION)) << mode;
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        dos::close(h);
    }
    // A writer already there: the scan's open fails, as it would on DOS.
    HANDLE writer = CreateFileA(At("A.EXE").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(dos::open(At("A.EXE").c_str(), 0x8021), -1);
    CloseHandle(writer);
    EXPECT_EQ(dos::open(At("RO.EXE").c_str(), 0x8004), -1);
    EXPECT_EQ(ReadAll(At("RO.EXE")), "r");
    EXPECT_EQ(dos::unlink(At("RO.EXE").c_str()), -1);
    EXPECT_EQ(Contents("RO.EXE"), "r");
}

TEST_F(Win32, RenameNeverReplaces) {
    File("A.EXE", "a");
    File("A.VXE", "kept");
    File("toolongname.exe", "long");
    EXPECT_NE(dos::rename(At("A.EXE").c_str(), At("A.VXE").c_str()), 0);
    EXPECT_NE(dos::rename(At("A.EXE").c_str(), At("a.vxe").c_str()), 0) << "in any letter case";
    EXPECT_EQ(Contents("A.EXE"), "a");
    EXPECT_EQ(Contents("A.VXE"), "kept");
    EXPECT_EQ(dos::rename(At("A.EXE").c_str(), At("B.VXE").c_str()), 0);
    EXPECT_EQ(Contents("B.VXE"), "a");
    EXPECT_EQ(Contents("A.EXE"), "<missing>");
    EXPECT_EQ(Find(At("*.VXE"), 0x27), (std::vector<std::string>{"A.VXE", "B.VXE"}));
}

TEST_F(Win32, DotDotLeadsUp) {
    File("A.EXE", "a");
    Dir("SUB");
    File("SUB\\B.EXE", "b");
    EXPECT_EQ(ReadAll(At("SUB\\..\\A.EXE")), "a");
    EXPECT_EQ(Find(At("SUB\\..\\*.EXE"), 0x27), (std::vector<std::string>{"A.EXE"}));
    EXPECT_EQ(Find(At("SUB\\..\\SUB\\*.*"), 0x27), (std::vector<std::string>{"B.EXE"}));
}

// ".." at a drive's or a share's root is that root, as on DOS; from a
// directory just below the root it is the root, with its separator.
TEST(Win32Paths, DotDotStopsAtTheRoot) {
    const struct {
        const wchar_t* path;
        const wchar_t* parent;
    } cases[] = {
        {L"\\\\?\\C:\\DIR", L"\\\\?\\C:\\"},
        {L"\\\\?\\C:\\DIR\\SUB", L"\\\\?\\C:\\DIR"},
        {L"\\\\?\\C:\\", L"\\\\?\\C:\\"},
        {L"\\\\?\\UNC\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"},
        {L"\\\\?\\UNC\\server\\share\\DIR", L"\\\\?\\UNC\\server\\share\\"},
        {L"\\\\?\\UNC\\server\\share\\DIR\\SUB", L"\\\\?\\UNC\\server\\share\\DIR"},
    };
    for (const auto& c : cases) EXPECT_TRUE(plat::Parent(c.path) == c.parent) << plat::Narrow(c.path);
}

// The same through the DOS services, on Wine's drive C: a directory of our
// own just below its root.
TEST_F(Win32, DotDotBelowADriveRootLeadsToTheRoot) {
    std::string top = "C:\\VZ" + std::to_string(GetCurrentProcessId() % 1000000);
    ASSERT_TRUE(CreateDirectoryA(top.c_str(), nullptr));
    HANDLE h = CreateFileA((top + "\\A.EXE").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(h, "a", 1, &n, nullptr);
    CloseHandle(h);
    std::string name = top.substr(3);
    EXPECT_EQ(ReadAll(top + "\\..\\" + name + "\\A.EXE"), "a");
    EXPECT_EQ(ReadAll(top + "\\..\\..\\" + name + "\\A.EXE"), "a") << "C:\\.. is C:\\";
    std::vector<std::string> root = Find("C:\\*.*", 0x16);
    EXPECT_EQ(Find(top + "\\..\\*.*", 0x16), root);
    EXPECT_EQ(std::count(root.begin(), root.end(), name), 1);
    RemoveTree(Wide(top));
}

// A listing that an error cuts short, or that is refused, is no listing:
// the search fails as for a path that is not there, never as an empty or a
// shorter directory, and the entries keep their names.
HANDLE WINAPI DeniedFirst(LPCWSTR, LPWIN32_FIND_DATAW) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}
BOOL WINAPI CutNext(HANDLE, LPWIN32_FIND_DATAW) {
    SetLastError(ERROR_NETNAME_DELETED);
    return FALSE;
}

TEST_F(Win32, AListingThatFailsIsNoListing) {
    File("A.EXE", "a");
    File("B.EXE", "b");
    const std::vector<std::string> both = {"A.EXE", "B.EXE"};
    EXPECT_EQ(Find(At("*.EXE"), 0x27), both);
    for (int cut = 0; cut < 2; cut++) {
        SCOPED_TRACE(cut ? "cut short" : "refused");
        if (cut)
            host::sys.FindNextFileW = CutNext;
        else
            host::sys.FindFirstFileW = DeniedFirst;
        dos::ffblk f;
        dos::_doserrno = 0;
        EXPECT_EQ(dos::findfirst(At("*.EXE").c_str(), &f, 0x27), -1);
        EXPECT_EQ(dos::_doserrno, dos::DOSERR_NOPATH);
        host::sys = host::real;
        EXPECT_EQ(Find(At("*.EXE"), 0x27), both);
    }
}

TEST_F(Win32, ReadsAndWritesAtPositions) {
    File("F.BIN", std::string(5000, 'x'));
    int16_t h = dos::open(At("F.BIN").c_str(), 0x8004);
    ASSERT_GE(h, 0);
    char buf[2500];
    EXPECT_EQ(dos::lseek(h, 4990, 0), 4990);
    EXPECT_EQ(dos::read(h, buf, 64), 10);
    EXPECT_EQ(dos::read(h, buf, 64), 0);
    EXPECT_EQ(dos::lseek(h, 100000, 0), 100000);
    EXPECT_EQ(dos::read(h, buf, 2500), 0) << "past the end";
    EXPECT_EQ(dos::lseek(h, 2, 0), 2);
    EXPECT_EQ(dos::write(h, "abc", 3), 3);
    EXPECT_EQ(dos::tell(h), 5);
    EXPECT_EQ(dos::lseek(h, 0, 0), 0);
    EXPECT_EQ(dos::read(h, buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "xxabcx");
    EXPECT_EQ(dos::write(h, "", 0), 0);
    EXPECT_EQ(dos::_dos_commit(h), 0);
    EXPECT_EQ(dos::lseek(h, 0, 2), 5000);
    dos::close(h);
}

BOOL WINAPI FailingRead(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) {
    SetLastError(ERROR_CRC);
    return FALSE;
}
BOOL WINAPI FullDisk(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
BOOL WINAPI FailingFlush(HANDLE) { return FALSE; }
BOOL WINAPI FailingMove(LPCWSTR, LPCWSTR, DWORD) { return FALSE; }
BOOL WINAPI FailingSetAttributes(LPCWSTR, DWORD) { return FALSE; }
HANDLE WINAPI FailingCreate(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

TEST_F(Win32, HostFailuresComeBackAsDosFailures) {
    File("F.BIN", std::string(5000, 'x'));
    File("G.EXE", "g", FILE_ATTRIBUTE_READONLY);
    int16_t h = dos::open(At("F.BIN").c_str(), 0x8004);
    ASSERT_GE(h, 0);
    char buf[2500];
    host::sys.ReadFile = FailingRead;
    EXPECT_EQ(dos::read(h, buf, 64), -1);
    EXPECT_EQ(dos::read(h, buf, 2500), -1);
    host::sys.ReadFile = host::real.ReadFile;
    host::sys.WriteFile = FullDisk;
    EXPECT_EQ(dos::write(h, "abc", 3), -1);
    host::sys.WriteFile = host::real.WriteFile;
    host::sys.FlushFileBuffers = FailingFlush;
    EXPECT_EQ(dos::_dos_commit(h), -1);
    host::sys.FlushFileBuffers = host::real.FlushFileBuffers;
    EXPECT_EQ(dos::read(h, buf, 64), 64) << "the handle works again";
    dos::close(h);
    host::sys.CreateFileW = FailingCreate;
    EXPECT_EQ(dos::open(At("F.BIN").c_str(), 0x8021), -1);
    host::sys.CreateFileW = host::real.CreateFileW;
    host::sys.MoveFileExW = FailingMove;
    EXPECT_NE(dos::rename(At("F.BIN").c_str(), At("F.VIN").c_str()), 0);
    host::sys.MoveFileExW = host::real.MoveFileExW;
    EXPECT_EQ(Contents("F.BIN"), std::string(256, 'x'));
    host::sys.SetFileAttributesW = FailingSetAttributes;
    EXPECT_EQ(dos::_chmod(At("G.EXE").c_str(), 1, dos::FA_ARCH), -1);
    host::sys.SetFileAttributesW = host::real.SetFileAttributesW;
    EXPECT_EQ(dos::_chmod(At("G.EXE").c_str(), 0, 0) & 0x17, dos::FA_RDONLY);
}

// A pipe or file gets the transcript with CR LF line ends, as DOS wrote them.
TEST_F(Win32, TranscriptsHaveDosLineEnds) {
    int fd = _open(At("screen").c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
    ASSERT_GE(fd, 0);
    host::reset_screen_for_test(fd);
    dos::printf("\nScanning : ");
    dos::gotoxy(12, dos::wherey());
    dos::printf("C:\\B.EXE");
    dos::printf("\nFound strain of %s !", "W95.CIH1.x");
    host::flush_screen_for_test();
    host::reset_screen_for_test(1);
    _close(fd);
    EXPECT_EQ(Contents("screen"), "\r\nScanning : C:\\B.EXE\r\nFound strain of W95.CIH1.x !\r\n");
}

// ---- a console without virtual-terminal mode ---------------------------------

BOOL WINAPI NoVirtualTerminal(HANDLE h, DWORD mode) {
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return FALSE;
    return host::real.SetConsoleMode(h, mode);
}

std::string ConsoleRow(HANDLE out, SHORT row) {
    char text[81] = {};
    DWORD n = 0;
    ReadConsoleOutputCharacterA(out, text, 80, COORD{0, row}, &n);
    std::string s(text, n);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Where the console takes no VT100 moves (consoles before Windows 10), the
// model's moves are carried out through the console API. Needs a console:
// tests/stages/50-windows.sh runs it in a terminal.
TEST(Console, WithoutVirtualTerminalModeTheConsoleApiDrawsTheModel) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(out, &mode)) GTEST_SKIP() << "standard output is no console";
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
    DWORD n;
    FillConsoleOutputCharacterA(out, ' ', DWORD(info.dwSize.X) * DWORD(info.dwSize.Y), COORD{0, 0}, &n);
    SetConsoleCursorPosition(out, COORD{0, 0});
    host::sys.SetConsoleMode = NoVirtualTerminal;
    host::reset_screen_for_test(1);
    dos::printf("\nScanning : ");
    dos::_setcursortype(0);
    for (const char* name : {"LONGERNAME.EXE", "B.EXE"}) {
        dos::gotoxy(12, 2);
        dos::printf("%67s", "");
        dos::gotoxy(12, 2);
        dos::printf("%s", name);
    }
    dos::printf("\nFound strain of %s !", "W95.CIH1.x");
    dos::printf("   Removed");
    host::flush_screen_for_test();
    host::sys.SetConsoleMode = host::real.SetConsoleMode;
    EXPECT_EQ(ConsoleRow(out, 1), "Scanning : B.EXE");
    EXPECT_EQ(ConsoleRow(out, 2), "Found strain of W95.CIH1.x !   Removed");
    ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
    EXPECT_EQ(info.dwCursorPosition.Y, 3) << "the next output starts a row of its own";
    EXPECT_EQ(info.dwCursorPosition.X, 0);
    CONSOLE_CURSOR_INFO cursor;
    ASSERT_TRUE(GetConsoleCursorInfo(out, &cursor));
    EXPECT_TRUE(cursor.bVisible) << "the cursor is shown again";
    host::reset_screen_for_test(1);
}

BOOL WINAPI IgnoreEvent(DWORD) { return TRUE; }

// Ctrl-C during a repair (setcbrk(0)) waits until the repair lets it go,
// then ends the run. The child writes its "repair" in full before the event
// takes effect. (Wine's GenerateConsoleCtrlEvent gives no Ctrl-Break.)
TEST(Console, CtrlCWaitsForTheRepair) {
    DWORD mode;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) GTEST_SKIP() << "standard output is no console";
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    const std::string done = std::string(tmp) + "vz_held_repair";  // the child's name too
    DeleteFileA(done.c_str());
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    SetConsoleCtrlHandler(IgnoreEvent, TRUE);  // the event reaches this process too
    EXPECT_EXIT(
        {
            host::reset_screen_for_test(1);
            dos::printf("\nScanning : ");  // the screen starts, with the console handler
            dos::setcbrk(0);
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            Sleep(500);  // the handler runs on a thread of its own
            dos::printf("B.EXE");  // a DOS call while held: the run goes on
            HANDLE h = CreateFileA(done.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            CloseHandle(h);
            dos::setcbrk(1);
            ExitProcess(7);  // not reached: setcbrk(1) ends the run
        },
        ::testing::ExitedWithCode(int(0xC000013A)), "");
    SetConsoleCtrlHandler(IgnoreEvent, FALSE);
    EXPECT_NE(GetFileAttributesA(done.c_str()), INVALID_FILE_ATTRIBUTES) << "the repair was finished first";
    DeleteFileA(done.c_str());
}

}  // namespace
