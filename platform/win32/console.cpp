// The screen's host side on Windows. A console takes the model's VT100
// moves in virtual-terminal mode; where that mode is missing, the few moves
// the model makes are carried out through the console API. A pipe or file
// gets the transcript with CR LF line ends, as DOS wrote them.
#include <io.h>

#include <string>

#include "platform/internal.h"
#include "platform/win32/host.h"

namespace plat {

static HANDLE console = INVALID_HANDLE_VALUE;
static DWORD saved_mode = 0;
static UINT saved_codepage = 0;
static bool vt = false;

static HANDLE HandleOf(int fd) { return HANDLE(_get_osfhandle(fd)); }

void RestoreConsole() {
    if (console == INVALID_HANDLE_VALUE) return;
    if (CursorHidden) {
        CONSOLE_CURSOR_INFO cursor;
        if (GetConsoleCursorInfo(console, &cursor)) {
            cursor.bVisible = TRUE;
            SetConsoleCursorInfo(console, &cursor);
        }
        CursorHidden = 0;
    }
    host::sys.SetConsoleMode(console, saved_mode);
    if (saved_codepage) SetConsoleOutputCP(saved_codepage);
}

static void RestoreAtExit() { RestoreConsole(); }

bool ConsoleIsTerminal(int fd) {
    HANDLE h = HandleOf(fd);
    DWORD mode;
    if (h == INVALID_HANDLE_VALUE || !host::sys.GetConsoleMode(h, &mode)) return false;
    if (console == INVALID_HANDLE_VALUE) atexit(RestoreAtExit);
    console = h;
    saved_mode = mode;
    // The program's text is in the ANSI code page (UTF-8 where the manifest
    // takes effect); the console shows it so for the run.
    saved_codepage = GetConsoleOutputCP();
    if (saved_codepage == GetACP() || !SetConsoleOutputCP(GetACP())) saved_codepage = 0;
    // Line feeds keep their carriage return: the model relies on it.
    DWORD want = (mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) &
                 ~DWORD(DISABLE_NEWLINE_AUTO_RETURN);
    vt = host::sys.SetConsoleMode(h, want) != 0;
    return true;
}

// ---- the console API, where virtual-terminal mode is missing ---------------

static bool Here(HANDLE h, CONSOLE_SCREEN_BUFFER_INFO& info) {
    return GetConsoleScreenBufferInfo(h, &info) != 0;
}

static void Move(HANDLE h, int dx, int dy, bool to_left) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!Here(h, info)) return;
    COORD at = info.dwCursorPosition;
    at.X = SHORT(to_left ? 0 : at.X + dx);
    at.Y = SHORT(at.Y + dy);
    if (at.X >= info.dwSize.X) at.X = SHORT(info.dwSize.X - 1);
    if (at.Y < 0) at.Y = 0;
    SetConsoleCursorPosition(h, at);
}

// Blanks from the cursor to the end of the buffer (CSI J).
static void EraseBelow(HANDLE h) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!Here(h, info)) return;
    COORD at = info.dwCursorPosition;
    DWORD cells = DWORD(info.dwSize.X) * DWORD(info.dwSize.Y - at.Y) - DWORD(at.X), n;
    FillConsoleOutputCharacterA(h, ' ', cells, at, &n);
    FillConsoleOutputAttribute(h, info.wAttributes, cells, at, &n);
}

static void Cursor(HANDLE h, bool visible) {
    CONSOLE_CURSOR_INFO cursor;
    if (!GetConsoleCursorInfo(h, &cursor)) return;
    cursor.bVisible = visible;
    SetConsoleCursorInfo(h, &cursor);
}

static void Text(HANDLE h, const char* data, size_t len) {
    DWORD n;
    if (len) WriteConsoleA(h, data, DWORD(len), &n, nullptr);
}

// Carries out the model's output: text, "\r", "\n", and CSI n A, B, C,
// J, ?25h and ?25l.
static void Interpret(HANDLE h, const char* data, size_t len) {
    size_t text = 0;
    for (size_t i = 0; i < len; i++) {
        if (data[i] == '\r') {
            Text(h, data + text, i - text);
            Move(h, 0, 0, true);
            text = i + 1;
            continue;
        }
        if (data[i] != '\033' || i + 1 >= len || data[i + 1] != '[') continue;
        Text(h, data + text, i - text);
        size_t j = i + 2;
        bool query = j < len && data[j] == '?';
        if (query) j++;
        int n = 0;
        for (; j < len && data[j] >= '0' && data[j] <= '9'; j++) n = n * 10 + (data[j] - '0');
        char code = j < len ? data[j] : 0;
        if (query && n == 25 && (code == 'h' || code == 'l')) Cursor(h, code == 'h');
        if (!query && code == 'A') Move(h, 0, -n, false);
        if (!query && code == 'B') Move(h, 0, n, false);
        if (!query && code == 'C') Move(h, n, 0, false);
        if (!query && code == 'J') EraseBelow(h);
        i = j;
        text = j + 1;
    }
    Text(h, data + text, len - text);
}

// The columns of the buffer, where the console wraps.
int ConsoleWidth(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    return Here(HandleOf(fd), info) ? info.dwSize.X : 0;
}

long ConsoleWrite(int fd, bool terminal, const char* data, size_t len) {
    HANDLE h = HandleOf(fd);
    if (terminal && !vt) {
        Interpret(h, data, len);
        return long(len);
    }
    std::string out;
    if (!terminal) {
        out.reserve(len + len / 16);
        for (size_t i = 0; i < len; i++) {
            if (data[i] == '\n') out += '\r';
            out += data[i];
        }
        data = out.data();
    }
    size_t size = terminal ? len : out.size();
    DWORD n = 0;
    if (!host::sys.WriteFile(h, data, DWORD(size), &n, nullptr) || n != size) return -1;
    return long(len);
}

uint64_t ConsoleClock() {
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return uint64_t(now.QuadPart / frequency.QuadPart) * 1000000000u +
           uint64_t(now.QuadPart % frequency.QuadPart) * 1000000000u / uint64_t(frequency.QuadPart);
}

}  // namespace plat
