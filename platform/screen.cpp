// The 80 x 25 text screen. The program draws on a model of it; a terminal
// is brought up to date from the model with VT100 moves (coalesced, never a
// tenth of a second behind), and anything else gets a transcript: each row
// once, when a line feed leaves it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/internal.h"
#include "platform/plaintext.h"

namespace plat {

constexpr int COLUMNS = 80;
constexpr int ROWS = 25;
constexpr uint32_t BLANK = ' ';
constexpr uint32_t TAB_COVER = 1;  // transcript: a column a tab stepped over
constexpr uint64_t FLUSH_NS = 100000000;
// Reading the clock costs as much as the rest of a call: while calls come
// fast (CLOCK_EVERY of them from one reading to the next within FAST_NS),
// it is read once in CLOCK_EVERY calls, so a redraw comes at most
// CLOCK_EVERY - 1 calls late.
constexpr uint64_t FAST_NS = 1000000;
constexpr int CLOCK_EVERY = 8;

// A cell holds one character: its UTF-8 bytes packed from the low byte up.
// A row is its first used cells; all past them are blank, so blanks to the
// row's end only shorten it (the progress row's field is blanked for each
// name). The room past used is kept, its contents stale.
struct Row {
    std::vector<uint32_t> cells;
    size_t used = 0;
};

static struct Screen {
    bool ready = false;
    bool tty = false;
    int fd = 1;
    Row rows[ROWS + 1];  // 1-based
    int x = 1, y = 1;
    bool changed = false;
    // Terminal only: what it shows, where its cursor is, the lowest row it
    // has been given a line feed into (below it there may be no row yet).
    Row shown[ROWS + 1];
    // tx is 0 when unknown (the terminal may be waiting to wrap); cols is
    // how many columns the terminal shows, at most the model's 80.
    int tx = 1, ty = 1, maxrow = 1;
    int cols = COLUMNS;
    bool hidden = false;
    std::string out;
    uint64_t last_flush = 0;
    uint64_t last_read = 0;  // of the clock, by a tick
    int unread = 0;          // ticks left before the clock is read again
} S;

// In a helper, every screen call is handed back for the run to repeat; the
// calls one screen call makes of another are not.
static int inner = 0;
static bool HandingBack() { return InHelper && inner == 0; }

static uint8_t* PutWord(uint8_t* p, uint32_t w) {
    for (int i = 0; i < 4; i++) *p++ = uint8_t(w >> (8 * i));
    return p;
}

static void WriteOut() {
    if (InHelper) {  // the run shows what its helper draws
        S.out.clear();
        return;
    }
    size_t done = 0;
    while (done < S.out.size()) {
        long n = ConsoleWrite(S.fd, S.tty, S.out.data() + done, S.out.size() - done);
        if (n <= 0) break;  // nowhere to show it; the scan goes on
        done += size_t(n);
    }
    S.out.clear();
}

static void AppendCell(std::string& to, uint32_t cell) {
    for (; cell; cell >>= 8) to += char(cell & 0xFF);
}

static uint32_t CellAt(const Row& row, int col) {
    return col <= int(row.used) ? row.cells[size_t(col - 1)] : BLANK;
}

// n cells of one character, sixteen stores at a time.
static void FillCells(uint32_t* cells, size_t n, uint32_t cell) {
    if (n < 16) {
        for (size_t k = 0; k < n; k++) cells[k] = cell;
        return;
    }
    for (size_t k = 0; k + 16 <= n; k += 16)
        for (int j = 0; j < 16; j++) cells[k + size_t(j)] = cell;
    for (int j = 0; j < 16; j++) cells[n - 16 + size_t(j)] = cell;  // the last, over some done
}

// Room in row up to end, and blanks from its end to from: seldom needed.
[[gnu::cold]] static void MakeRoom(Row& row, size_t from, size_t end) {
    if (row.cells.size() < end) row.cells.resize(end);
    if (row.used < from) FillCells(row.cells.data() + row.used, from - row.used, BLANK);
}

// Cells from to from + n of row, for the caller to set: the row takes them
// in, blanking any between its end and from.
static uint32_t* Span(Row& row, size_t from, size_t n) {
    size_t end = from + n;
    if (row.cells.size() < end || row.used < from) MakeRoom(row, from, end);
    row.used = std::max(row.used, end);
    return row.cells.data() + from;
}

// ---- terminal --------------------------------------------------------------

static void Csi(int n, char code) {
    S.out += "\033[" + std::to_string(n) + code;
}

static void MoveTerminal(int x, int y) {
    if (y > S.ty) {
        if (y <= S.maxrow) {
            Csi(y - S.ty, 'B');
        } else {
            if (S.ty < S.maxrow) Csi(S.maxrow - S.ty, 'B');
            S.out.append(size_t(y - S.maxrow), '\n');  // the driver adds the CR
            S.maxrow = y;
            S.tx = 1;
        }
    } else if (y < S.ty) {
        Csi(S.ty - y, 'A');
    }
    S.ty = y;
    x = std::min(x, S.cols);
    if (x != S.tx) {
        if (S.tx != 1) S.out += '\r';
        if (x > 1) Csi(x - 1, 'C');
        S.tx = x;
    }
}

// A row is cut at the terminal's width, never wrapped by it.
static void RenderRow(int r) {
    const Row& want = S.rows[r];
    Row& have = S.shown[r];
    int width = std::min(int(std::max(want.used, have.used)), S.cols);
    int first = 0, last = 0;
    for (int c = 1; c <= width; c++) {
        if (CellAt(want, c) == CellAt(have, c)) continue;
        if (!first) first = c;
        last = c;
    }
    if (first) {
        MoveTerminal(first, r);
        for (int c = first; c <= last; c++) AppendCell(S.out, CellAt(want, c));
        S.tx = last < S.cols ? last + 1 : 0;
    }
    have = want;
}

// The terminal's width, the model's 80 columns when it is wider or says
// nothing. A change clears the cursor's row and all below it, to be drawn
// again at the new width; the rows above are done.
static void FollowWidth() {
    int width = ConsoleWidth(S.fd);
    width = width <= 0 || width > COLUMNS ? COLUMNS : width;
    if (width == S.cols) return;
    S.cols = width;
    S.out += "\r\033[J";
    S.tx = 1;
    for (int r = S.ty; r <= ROWS; r++) S.shown[r].used = 0;
    S.changed = true;
}

static void Render() {
    FollowWidth();
    for (int r = 1; r <= ROWS; r++) RenderRow(r);
    // The terminal's cursor waits at the start of the cursor's row (it is
    // hidden while the walk draws): a terminal made narrower, which may
    // rewrap the row, keeps it on the row's first line, where a redraw starts.
    MoveTerminal(1, S.y);
    S.changed = false;
}

static void Flush() {
    if (S.tty) FollowWidth();  // a resize is drawn even when nothing else changed
    if (S.tty && S.changed) Render();
    if (!S.out.empty()) WriteOut();
    S.last_flush = ConsoleClock();
}

// ---- the model -------------------------------------------------------------

// Transcript: the row a line feed leaves, trailing blanks removed.
static void EmitRow(int r) {
    std::string line;
    const Row& row = S.rows[r];
    for (size_t c = 0; c < row.used; c++)
        if (row.cells[c] != TAB_COVER) AppendCell(line, row.cells[c]);
    size_t end = line.find_last_not_of(' ');
    line.erase(end == std::string::npos ? 0 : end + 1);
    S.out += line;
    S.out += '\n';
}

static void Scroll() {
    if (S.tty) {
        Render();
        S.out += '\n';  // the terminal scrolls (or moves down) with the model
        S.tx = 1;
    }
    for (int r = 1; r < ROWS; r++) {
        std::swap(S.rows[r], S.rows[r + 1]);
        std::swap(S.shown[r], S.shown[r + 1]);
    }
    S.rows[ROWS].used = 0;
    S.shown[ROWS].used = 0;
}

static void LineFeed() {
    if (!S.tty) {
        // A row of a transcript is out as soon as it is whole: a find, a
        // repair or an error is in the log before the run goes on, even if
        // the run is killed. Rows are few: progress is drawn over in place.
        EmitRow(S.y);
        WriteOut();
    }
    S.x = 1;
    if (S.y < ROWS)
        S.y++;
    else
        Scroll();
}

static void SetCell(uint32_t cell) {
    *Span(S.rows[S.y], size_t(S.x - 1), 1) = cell;
    S.x++;
    if (S.tty && S.x > COLUMNS) LineFeed();  // DOS wraps at once at column 80
}

static int Utf8Length(uint32_t lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// A continuation byte joins the character before it, so a UTF-8 name
// takes one column per character, as the terminal shows it.
static bool JoinContinuation(unsigned char b) {
    if ((b & 0xC0) != 0x80 || S.x < 2) return false;
    Row& row = S.rows[S.y];
    if (int(row.used) < S.x - 1) return false;
    uint32_t& cell = row.cells[size_t(S.x - 2)];
    int have = cell > 0xFFFFFF ? 4 : cell > 0xFFFF ? 3 : cell > 0xFF ? 2 : 1;
    if (have >= Utf8Length(cell & 0xFF)) return false;
    cell |= uint32_t(b) << (8 * have);
    return true;
}

static void Tab() {
    int stop = ((S.x - 1) / 8 + 1) * 8 + 1;
    if (S.tty) {
        int row = S.y;
        while (S.x < stop && S.y == row) SetCell(BLANK);
        return;
    }
    SetCell('\t');
    while (S.x < stop) SetCell(TAB_COVER);
}

// The first output finds out where it goes: seldom run, kept out of the
// callers so each of them stays a few instructions.
[[gnu::cold, gnu::noinline]] static void ReadyNow() {
    S.ready = true;
    S.tty = ConsoleIsTerminal(S.fd);
    if (S.tty) {
        TickNeeded = 1;  // redraws are due by the clock
        int width = ConsoleWidth(S.fd);
        if (width > 0 && width < COLUMNS) S.cols = width;
    }
    static bool registered = false;
    if (!registered) {
        registered = true;
        atexit(ScreenFinish);
        InstallSignalHandlers();
    }
}

static void Ready() {
    if (!S.ready) ReadyNow();
}

// A run of plain characters that stays on the row, stored at once.
static size_t PutPlain(const char* text, size_t len) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t n = PlainRun(bytes, len);
    if (S.tty) n = std::min(n, size_t(COLUMNS - S.x));  // the wrap is SetCell's
    if (n == 0) return 0;
    uint32_t* cells = Span(S.rows[S.y], size_t(S.x - 1), n);
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        unsigned char block[16];  // a copy the stores cannot alias: they go in a block
        memcpy(block, bytes + k, 16);
        for (int j = 0; j < 16; j++) cells[k + size_t(j)] = block[j];
    }
    for (; k < n; k++) cells[k] = bytes[k];
    S.x += int(n);
    return n;
}

void ScreenPut(const char* text, size_t len) {
    Ready();
    if (HandingBack()) HandBackScreen(ScreenCall::Put, text, len);
    for (size_t i = 0; i < len; i++) {
        if (size_t n = PutPlain(text + i, len - i)) {
            i += n - 1;
            continue;
        }
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\n')
            LineFeed();
        else if (b == '\r')
            S.x = 1;
        else if (b == '\t')
            Tab();
        else if (b == '\b')
            S.x = S.x > 1 ? S.x - 1 : 1;
        else if (b < 0x20 || b == 0x7F)
            continue;  // no other control character reaches the screen
        else if (!JoinContinuation(b))
            SetCell(b);
    }
    S.changed = true;
}

void ScreenFill(char fill, size_t count) {
    Ready();
    if (HandingBack()) {
        uint8_t call[5] = {uint8_t(fill)};
        PutWord(call + 1, uint32_t(count));
        HandBackScreen(ScreenCall::Fill, reinterpret_cast<const char*>(call), sizeof call);
    }
    while (count) {
        size_t n = count;
        if (S.tty) n = std::min(n, size_t(COLUMNS - S.x));  // the wrap is SetCell's
        if (n == 0) {
            SetCell(uint32_t(static_cast<unsigned char>(fill)));
            count--;
            continue;
        }
        Row& row = S.rows[S.y];
        size_t from = size_t(S.x - 1);
        if (fill == ' ' && from + n >= row.used)
            row.used = std::min(row.used, from);
        else
            FillCells(Span(row, from, n), n, uint32_t(static_cast<unsigned char>(fill)));
        S.x += int(n);
        count -= n;
    }
    S.changed = true;
}

void ScreenGoto(int x, int y) {
    Ready();
    if (HandingBack()) {
        uint8_t call[8];
        PutWord(PutWord(call, uint32_t(x)), uint32_t(y));
        HandBackScreen(ScreenCall::Goto, reinterpret_cast<const char*>(call), sizeof call);
    }
    if (x < 1 || x > COLUMNS || y < 1 || y > ROWS) return;
    S.x = x;
    S.y = y;
    S.changed = true;
}

int ScreenX() { return S.x; }
int ScreenY() { return S.y; }

void ScreenCursor(bool visible) {
    Ready();
    if (HandingBack()) {
        char call = visible ? 1 : 0;
        HandBackScreen(ScreenCall::Cursor, &call, 1);
    }
    if (!S.tty || visible != S.hidden) return;
    S.hidden = !visible;
    CursorHidden = S.hidden;
    S.out += visible ? "\033[?25h" : "\033[?25l";
}

void ScreenFinish() {
    if (!S.ready || InHelper) return;  // a helper's screen is the run's
    bool row_used = false;
    const Row& row = S.rows[S.y];
    for (size_t c = 0; c < row.used; c++)
        if (row.cells[c] != BLANK) row_used = true;
    // The shell's prompt, or the next run's text, starts on a row of its own.
    if ((S.tty && S.x > 1) || (!S.tty && row_used)) LineFeed();
    S.changed = true;
    if (S.tty) {
        Render();
        ScreenCursor(true);
    }
    WriteOut();
}

void ScreenAside(const std::string& line) {
    Ready();
    if (HandingBack()) HandBackScreen(ScreenCall::Aside, line.data(), line.size());
    inner++;
    if (S.tty && ConsoleIsTerminal(2)) {
        std::string row = "\n" + line;
        ScreenPut(row.data(), row.size());
        Flush();
    } else {
        Flush();
        std::string whole = line + "\n";
        if (!InHelper) ConsoleWrite(2, false, whole.data(), whole.size());
    }
    inner--;
}

// A line a run says at most once, though its helpers each meet the cause.
void ScreenAsideOnce(const std::string& line) {
    static std::vector<std::string> said;
    for (const std::string& s : said)
        if (s == line) return;
    said.push_back(line);
    if (!HandingBack()) {
        ScreenAside(line);
        return;
    }
    HandBackScreen(ScreenCall::AsideOnce, line.data(), line.size());
    inner++;  // the helper's model takes the row as the run's will
    ScreenAside(line);
    inner--;
}

void ScreenFlush() {
    if (HandingBack()) HandBackScreen(ScreenCall::Flush, "", 0);
    if (S.ready && S.tty) Flush();  // a transcript's whole rows are out already
}

// What the note covers: the cursor's row and the cursor as they were.
static struct Note {
    bool shown = false;
    Row row;
    int x = 1, y = 1;
} N;

void ScreenNote(const char* text) {
    if (!S.ready || !S.tty || N.shown) return;  // a transcript would never show it
    N = {true, S.rows[S.y], S.x, S.y};
    size_t room = size_t(COLUMNS - S.x);  // up to the last column but one: no wrap
    size_t len = strlen(text), fits = 0;
    for (size_t columns = 0; fits < len && columns < room; columns++)
        do fits++;
        while (fits < len && (static_cast<unsigned char>(text[fits]) & 0xC0) == 0x80);
    ScreenPut(text, fits);
    Flush();
}

void ScreenNoteGone() {
    if (!N.shown) return;
    size_t noted = S.rows[N.y].used;
    S.rows[N.y] = N.row;
    S.x = N.x;
    S.y = N.y;
    // The terminal may have echoed a key (^C) on the row meanwhile, and moved
    // its cursor: the row is drawn anew from its start to the note's end (a
    // cell of 0 is none the model ever holds).
    Row& shown = S.shown[N.y];
    shown.cells.assign(std::max(shown.used, noted), 0);
    shown.used = shown.cells.size();
    S.tx = 0;
    S.changed = true;
    N.shown = false;
    Flush();
}

volatile sig_atomic_t TickNeeded = 0;
volatile sig_atomic_t SignalCaught = 0;

void TickNow() {
    if (SignalCaught && SignalPending()) DieOfPendingSignal();
    TickScreen();
}

void TickScreen() {
    // A transcript's rows are out as soon as they are whole: nothing of it
    // waits for the clock.
    if (!S.ready || !S.tty || (!S.changed && S.out.empty())) return;
    if (S.unread > 0) {
        S.unread--;
        return;
    }
    uint64_t now = ConsoleClock();
    S.unread = now - S.last_read < FAST_NS ? CLOCK_EVERY - 1 : 0;
    S.last_read = now;
    if (now - S.last_flush >= FLUSH_NS) Flush();
}

}  // namespace plat

namespace dos {

void screentoerror() {
    if (!plat::S.ready) plat::S.fd = 2;
}

}  // namespace dos

namespace host {

void reset_screen_for_test(int fd) {
    plat::S = plat::Screen();
    plat::TickNeeded = 0;  // as at start: no terminal yet, no signal caught
    plat::S.fd = fd;
}

void flush_screen_for_test() { plat::ScreenFinish(); }

}  // namespace host
