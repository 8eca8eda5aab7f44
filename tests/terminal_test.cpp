// The program in a real terminal (tmux, 80 x 25): what the screen and its
// scrollback show must be what the transcript of the same run says.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fsutil.h"
#include "support/infect.h"
#include "support/peimage.h"
#include "support/program.h"

namespace {

std::vector<uint8_t> Program(bool infected) {
    std::vector<uint8_t> image = testpe::Build(testpe::SmallProgram());
    if (infected) {
        testinfect::InfectOptions o;
        o.fragments = {{64}};
        std::string why;
        EXPECT_TRUE(testinfect::Infect(image, o, &why)) << why;
    }
    return image;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

struct Tmux {
    std::string socket;
    std::string Cmd(const std::string& args) { return "tmux -S '" + socket + "' " + args; }
    std::string Out(const std::string& args) {
        return testfs::Run({"sh", "-c", Cmd(args) + " 2>/dev/null"}).out;
    }
    // Runs a shell command in a new pane of 25 rows, 80 columns unless said.
    bool Start(const std::string& command, int columns = 80) {
        return system(Cmd("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y 25 \"" + command +
                          "\"")
                          .c_str()) == 0;
    }
    // What capture-pane (with these arguments) shows once it holds text, or
    // after about a minute (a loaded machine is slow, but the text comes).
    std::string WaitFor(const std::string& text, const std::string& capture = "") {
        std::string screen;
        for (int i = 0; i < 3000 && screen.find(text) == std::string::npos; i++) {
            usleep(20000);
            screen = Out("capture-pane -p " + capture);
        }
        return screen;
    }
    ~Tmux() { Out("kill-server"); }
};

// What the program writes to a pseudo-terminal of 80 x 25 with TERM as
// given (null: unset), the terminal's carriage returns taken out.
std::string InPty(const std::string& dir, const char* term) {
    struct winsize size = {25, 80, 0, 0};
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (term) setenv("TERM", term, 1);
        else unsetenv("TERM");
        execl(VIRAZAP_BIN, VIRAZAP_BIN, "TREE", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    if (pid < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buf, size_t(n));
    close(master);
    waitpid(pid, nullptr, 0);
    std::string text;
    for (char c : out)
        if (c != '\r') text += c;
    return text;
}

// A terminal that cannot take cursor moves gets what a pipe gets.
TEST(Terminal, ADumbTerminalGetsTheTranscript) {
    testfs::TempDir tmp;
    testfs::MakeDirs(tmp.path + "/TREE");
    testfs::WriteFile(tmp.path + "/TREE/AAAAAAAA.EXE", Program(false));
    testfs::WriteFile(tmp.path + "/TREE/B.EXE", Program(true));
    testfs::RunResult piped = testfs::Run({VIRAZAP_BIN, "TREE"}, tmp.path);
    for (const char* term : {static_cast<const char*>(nullptr), "", "dumb"})
        EXPECT_EQ(InPty(tmp.path, term), piped.out) << (term ? term : "unset");
    EXPECT_NE(InPty(tmp.path, "xterm").find("\033["), std::string::npos) << "a real terminal is drawn on";
}

TEST(Terminal, ScreenAndScrollbackShowWhatTheTranscriptSays) {
    REQUIRE_TOOL("tmux");
    testfs::TempDir tmp;
    // A long name first, so a shorter one drawn over it must clear it; then
    // enough finds to scroll the 25 rows.
    for (const char* tree : {"/PIPE", "/TTY"}) {
        testfs::MakeDirs(tmp.path + tree + "/SUB");
        testfs::WriteFile(tmp.path + tree + "/AAAAAAAA.EXE", Program(false));
        for (int i = 0; i < 12; i++)
            testfs::WriteFile(tmp.path + tree + "/SUB/B" + std::to_string(i) + ".EXE", Program(true));
    }
    testfs::RunResult piped = testprog::Virazap({"PIPE", "/REPAIR"}, tmp.path);
    ASSERT_EQ(piped.status, 1);

    Tmux t{tmp.path + "/tmux.sock"};
    std::string run = std::string("cd '") + tmp.path + "' && " + testprog::ShellCommand() +
                      " TTY /REPAIR; echo EXIT=\\$?; sleep 60";
    ASSERT_TRUE(t.Start(run));
    std::string screen = t.WaitFor("EXIT=", "-J -S -100");
    ASSERT_NE(screen.find("EXIT=1"), std::string::npos) << screen;
    std::string expected = piped.out;
    for (size_t at; (at = expected.find("PIPE")) != std::string::npos;) expected.replace(at, 4, "TTY");
    EXPECT_EQ(Trimmed(screen), Trimmed(expected) + "\nEXIT=1");
    EXPECT_EQ(Trimmed(t.Out("display -p '#{cursor_flag}'")), "1") << "the cursor is shown again";
}

std::string Text(const std::string& path);
int ChildOf(const std::string& pid);

// A repair that finds its file locked by another run says so on the find's
// row while it waits; Ctrl-C or SIGTERM ends the wait, and the run, at once
// (nothing is written before the lock), with the cursor shown and the
// shell's next line on a row of its own. The lock is held to the end: a run
// that went on waiting would have said " Cannot open skipped" after it.
TEST(Terminal, ASignalEndsTheWaitForAnotherRunAtOnce) {
    REQUIRE_TOOL("tmux");
    struct Case {
        const char* how;
        int status;
    } cases[] = {{"C-c", 130}, {"TERM", 143}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        testfs::TempDir tmp;
        testfs::MakeDirs(tmp.path + "/BIG");
        testfs::WriteText(tmp.path + "/BIG/A.TXT", "text");  // the cursor is hidden after the first file
        testfs::WriteFile(tmp.path + "/BIG/B.EXE", Program(true));
        // What a run that went on would still have to do.
        for (int d = 0; d < 10; d++) {
            std::string dir = tmp.path + "/BIG/D" + std::to_string(d);
            testfs::MakeDirs(dir);
            for (int f = 0; f < 10; f++) testfs::WriteText(dir + "/F" + std::to_string(f) + ".TXT", "text");
        }
        int locked = testfs::HoldWriteLock(tmp.path + "/BIG/B.EXE");
        Tmux t{tmp.path + "/tmux.sock"};
        std::string run = std::string("cd '") + tmp.path + "' && trap 'echo' INT; '" + VIRAZAP_BIN +
                          "' BIG /REPAIR; echo EXIT=\\$?; sleep 60";
        ASSERT_TRUE(t.Start(run));
        std::string screen = t.WaitFor("waiting for another run");
        ASSERT_NE(screen.find("Scanning : BIG\\B.EXE\nFound strain of W95.CIH1.x !   waiting for another run\u2026"),
                  std::string::npos)
            << screen;
        EXPECT_EQ(t.Out("display -p '#{cursor_flag}'"), "0\n") << "hidden while the walk runs";
        int pid = ChildOf(Trimmed(t.Out("display -p '#{pane_pid}'")));
        ASSERT_GT(pid, 0);
        ASSERT_EQ(Trimmed(Text("/proc/" + std::to_string(pid) + "/comm")), "virazap");
        if (c.status == 130)
            t.Out("send-keys C-c");
        else
            ASSERT_EQ(kill(pid, SIGTERM), 0);
        screen = t.WaitFor("EXIT=");
        close(locked);
        EXPECT_NE(screen.find("Found strain of W95.CIH1.x !\n"), std::string::npos) << screen;
        EXPECT_NE(screen.find("\nEXIT=" + std::to_string(c.status)), std::string::npos) << screen;
        EXPECT_EQ(screen.find("waiting for another run"), std::string::npos) << "the note goes with the wait";
        EXPECT_EQ(screen.find("Cannot open skipped"), std::string::npos) << "the wait was not sat out";
        EXPECT_EQ(screen.find("End of Scan"), std::string::npos) << "the run was cut short";
        EXPECT_EQ(t.Out("display -p '#{cursor_flag}'"), "1\n");
        EXPECT_EQ(testfs::ReadFile(tmp.path + "/BIG/B.EXE"), Program(true)) << "left as it was";
    }
}

std::string Text(const std::string& path) {
    std::vector<uint8_t> b = testfs::ReadFile(path);
    return std::string(b.begin(), b.end());
}

// The pid of the pane's command's child: the program the shell runs.
int ChildOf(const std::string& pid) {
    std::string text = Text("/proc/" + pid + "/task/" + pid + "/children");
    return text.empty() ? -1 : std::stoi(text);
}

// The pid of the program once the shell `shell` runs it, or -1 once the
// shell has gone past it (to its "sleep") without it being seen.
int WaitForProgram(const std::string& shell) {
    for (int i = 0; i < 60000; i++) {
        int child = ChildOf(shell);
        std::string comm = child > 0 ? Trimmed(Text("/proc/" + std::to_string(child) + "/comm")) : "";
        if (comm == "virazap") return child;
        if (comm == "sleep") return -1;
        usleep(1000);
    }
    return -1;
}

// The state letter of /proc/<pid>/stat ('T' stopped, 'Z' ended), or 0 when
// there is no such process.
char StateOf(int pid) {
    std::string stat = Text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// True once the stopped process `pid` has signal `sig` pending for it as a
// whole (what kill() and the terminal send); false once it is gone.
bool WaitForPending(int pid, int sig) {
    for (int i = 0; i < 60000 && StateOf(pid) == 'T'; i++) {
        std::string status = Text("/proc/" + std::to_string(pid) + "/status");
        size_t at = status.find("ShdPnd:");
        if (at != std::string::npos && (std::stoull(status.substr(at + 7), nullptr, 16) >> (sig - 1) & 1)) return true;
        usleep(1000);
    }
    return false;
}

// True once `pid` is stopped; false once it has ended instead.
bool WaitForStopped(int pid) {
    for (int i = 0; i < 60000; i++) {
        char state = StateOf(pid);
        if (state == 'T') return true;
        if (state == 0 || state == 'Z' || state == 'X') return false;
        usleep(1000);
    }
    return false;
}

// A /REPAIR run over a thousand infected files in a real terminal, ended
// by Ctrl-C, SIGTERM or SIGHUP at a random moment: every file is as it was
// or exactly repaired (or, too short to repair, under exactly one of its two
// names with its bytes), the run's status is the signal's, and the cursor
// is shown again. The moments are printed, to replay a failure.
TEST(Terminal, ARepairEndedBySignalsLeavesEveryFileWhole) {
    REQUIRE_TOOL("tmux");
    std::vector<uint8_t> clean = testpe::Build(testpe::SmallProgram());
    std::vector<std::vector<uint8_t>> variants;
    for (int v = 0; v < 4; v++) {
        testinfect::InfectOptions o;
        o.strain = v % 2 ? testinfect::Strain::Remix : testinfect::Strain::Cih1;
        o.fragments = {{uint32_t(16 + 8 * v)}};
        if (v == 3) o.entrySize = 60;  // quarantined, not repaired
        std::vector<uint8_t> b = clean;
        std::string why;
        EXPECT_TRUE(testinfect::Infect(b, o, &why)) << why;
        variants.push_back(b);
    }
    struct Case {
        const char* how;
        int status;
    } cases[] = {{"C-c", 130}, {"TERM", 143}, {"HUP", 129}};
    std::mt19937 random(std::random_device{}());
    // Among the infected files, text files that no run changes. The run
    // lasts long enough to be cut at a random moment, mostly after its
    // screen was first brought up to date (the cursor hidden there).
    testfs::TempDir tmp;
    for (int d = 0; d < 10; d++) {
        std::string dir = tmp.path + "/TREE/D" + std::to_string(d);
        testfs::MakeDirs(dir);
        for (int f = 0; f < 600; f++) testfs::WriteText(dir + "/T" + std::to_string(f) + ".TXT", "text");
    }
    std::vector<std::string> names;
    for (int i = 0; i < 1000; i++)
        names.push_back(tmp.path + "/TREE/D" + std::to_string(i / 100) + "/P" + std::to_string(i));
    // One run from the tree as infected; true when the signal came while it
    // ran (a negative delay: no signal, the run goes to its end).
    auto Run = [&](const Case& c, int delay, int* took_ms) {
        for (size_t i = 0; i < names.size(); i++) {
            unlink((names[i] + ".VXE").c_str());
            testfs::WriteFile(names[i] + ".EXE", variants[i % variants.size()]);
        }
        // A server of its own each time: a new one on the socket of the one
        // just killed may meet it still going, and go down with it.
        static int servers = 0;
        Tmux t{tmp.path + "/tmux" + std::to_string(servers++) + ".sock"};
        std::string run = std::string("cd '") + tmp.path + "' && trap 'echo' INT; '" + VIRAZAP_BIN +
                          "' TREE /REPAIR; echo EXIT=\\$?; sleep 60";
        EXPECT_TRUE(t.Start(run));
        // Moments count from the program's start, not the shell's: under
        // load the shell may take long to get there.
        int pid = WaitForProgram(Trimmed(t.Out("display -p '#{pane_pid}'")));
        auto started = std::chrono::steady_clock::now();
        if (delay < 0) {
            std::string screen = t.WaitFor("EXIT=");
            EXPECT_NE(screen.find("EXIT=1"), std::string::npos) << screen;
            *took_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started).count());
            return false;
        }
        if (pid <= 0) return false;  // it came and went unseen
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // Stopped where it is, the run takes the signal at that moment once
        // it goes on. The terminal's Ctrl-C comes when tmux gets to write
        // it: the run goes on only once the signal waits for it.
        if (kill(pid, SIGSTOP) != 0 || !WaitForStopped(pid)) return false;  // it had ended already
        int sig = std::string(c.how) == "C-c" ? SIGINT : std::string(c.how) == "TERM" ? SIGTERM : SIGHUP;
        if (sig == SIGINT)
            t.Out("send-keys C-c");
        else
            kill(pid, sig);
        EXPECT_TRUE(WaitForPending(pid, sig)) << c.how << " never reached the stopped run";
        kill(pid, SIGCONT);
        std::string screen = t.WaitFor("EXIT=");
        // Past its last DOS call (its totals written, exiting) the run has
        // nothing left to cut: a miss, to be tried again.
        if (screen.find("EXIT=1") != std::string::npos && screen.find("files scanned.") != std::string::npos)
            return false;
        EXPECT_NE(screen.find("EXIT=" + std::to_string(c.status)), std::string::npos) << screen;
        EXPECT_EQ(t.Out("display -p '#{cursor_flag}'"), "1\n");
        return true;
    };
    int window_ms = 0;
    Run(cases[0], -1, &window_ms);
    for (int round = 0; round < 3; round++) {
        for (const Case& c : cases) {
            int delay = 0;
            bool cut = false;
            for (int tries = 0; tries < 10 && !cut; tries++) {
                delay = std::uniform_int_distribution<int>(0, std::max(1, window_ms >> tries) - 1)(random);
                cut = Run(c, delay, nullptr);
            }
            SCOPED_TRACE(std::string(c.how) + " after " + std::to_string(delay) + " ms of " +
                         std::to_string(window_ms));
            EXPECT_TRUE(cut);
            for (size_t i = 0; i < names.size(); i++) {
                const std::vector<uint8_t>& before = variants[i % variants.size()];
                bool kept = testfs::Exists(names[i] + ".EXE");
                bool renamed = testfs::Exists(names[i] + ".VXE");
                ASSERT_NE(kept, renamed) << names[i] << ": one name, never none or two";
                std::vector<uint8_t> now = testfs::ReadFile(names[i] + (kept ? ".EXE" : ".VXE"));
                bool quarantined = i % variants.size() == 3;
                EXPECT_TRUE(now == before || (!quarantined && now == clean)) << names[i];
                EXPECT_TRUE(kept || quarantined) << names[i];
            }
        }
    }
}

// Ctrl-C in a Windows console ends the run at the next DOS call, with the
// cursor shown again. Windows reports a program ended so as
// STATUS_CONTROL_C_EXIT (0xC000013A), of which the shell sees the low byte.
TEST(Terminal, CtrlCEndsAWindowsRunAtOnce) {
    if (testprog::WindowsBuild().empty()) GTEST_SKIP() << "VIRAZAP_EXE names no Windows build";
    REQUIRE_TOOL("tmux");
    REQUIRE_TOOL("wine");
    testfs::TempDir tmp;
    for (int d = 0; d < 40; d++) {
        std::string dir = tmp.path + "/BIG/D" + std::to_string(d);
        testfs::MakeDirs(dir);
        for (int f = 0; f < 200; f++) testfs::WriteText(dir + "/F" + std::to_string(f) + ".TXT", "text");
    }
    Tmux t{tmp.path + "/tmux.sock"};
    std::string run = std::string("cd '") + tmp.path + "' && " + testprog::ShellCommand() +
                      " BIG; echo EXIT=\\$?; sleep 60";
    ASSERT_TRUE(t.Start(run));
    t.WaitFor("Scanning : BIG");
    t.Out("send-keys C-c");
    std::string screen = t.WaitFor("EXIT=");
    EXPECT_NE(screen.find("\nEXIT=58"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("End of Scan"), std::string::npos) << "the run was cut short";
    EXPECT_EQ(t.Out("display -p '#{cursor_flag}'"), "1\n");
}

// Each line of text cut after `width` characters, from line `change` on
// after `later` characters, trailing blanks removed: what a terminal that
// narrow (resized at that line) shows of the transcript.
std::string CutLines(const std::string& text, size_t width, size_t change = std::string::npos,
                     size_t later = 0) {
    std::string out, line;
    size_t number = 0;
    for (size_t i = 0; i <= text.size(); i++) {
        if (i < text.size() && text[i] != '\n') {
            line += text[i];
            continue;
        }
        if (line.size() > (number >= change ? later : width)) line.resize(number >= change ? later : width);
        out += Trimmed(line) + (i < text.size() ? "\n" : "");
        line.clear();
        number++;
    }
    return out;
}

// Trees of one layout under two names of one length: the transcript of one
// says what the terminal must show of the other. Names run past 30 columns;
// one directory's name holds an escape and a control character.
void PutTwinTrees(const std::string& root) {
    for (const char* tree : {"/PIPE", "/TTYS"}) {
        std::string base = root + tree;
        std::string deep = base + "/A LONG DIRECTORY NAME/AND ANOTHER ONE";
        testfs::MakeDirs(deep);
        testfs::MakeDirs(base + "/ESC\x1b[2J\x01");
        testfs::WriteFile(base + "/AAAAAAAA.EXE", Program(false));
        testfs::WriteFile(base + "/ESC\x1b[2J\x01/BAD.EXE", Program(true));
        for (int i = 0; i < 4; i++) testfs::WriteFile(deep + "/B" + std::to_string(i) + ".EXE", Program(true));
        for (int i = 0; i < 4; i++) testfs::WriteFile(base + "/Z" + std::to_string(i) + ".EXE", Program(true));
    }
}

std::string Renamed(std::string text) {
    for (size_t at; (at = text.find("PIPE")) != std::string::npos;) text.replace(at, 4, "TTYS");
    return text;
}

// A terminal narrower than 80 columns shows every row cut at its width,
// never wrapped onto the next: the screen is the transcript, cut. A typed
// path's control characters are "?" there too.
TEST(Terminal, ANarrowTerminalShowsEachRowCutAtItsWidth) {
    REQUIRE_TOOL("tmux");
    testfs::TempDir tmp;
    PutTwinTrees(tmp.path);
    testfs::RunResult piped = testprog::Virazap({"PIPE/ESC\x1b[2J\x01", "PIPE", "/REPAIR"}, tmp.path);
    ASSERT_EQ(piped.status, 1);
    ASSERT_NE(piped.out.find("Scanning : PIPE/ESC?[2J?\\BAD.EXE"), std::string::npos) << piped.out;
    testfs::WriteText(tmp.path + "/run.sh", "cd '" + tmp.path + "' && " + testprog::ShellCommand() +
                                                " \"TTYS/$(printf 'ESC\\033[2J\\001')\" TTYS /REPAIR; echo EXIT=$?; sleep 60\n");
    for (int width : {30, 79}) {
        PutTwinTrees(tmp.path);  // as infected as before the last run
        Tmux t{tmp.path + "/tmux" + std::to_string(width) + ".sock"};
        ASSERT_TRUE(t.Start("sh '" + tmp.path + "/run.sh'", width));
        std::string screen = t.WaitFor("EXIT=", "-S -100");
        EXPECT_EQ(Trimmed(screen), Trimmed(CutLines(Renamed(piped.out), size_t(width))) + "\nEXIT=1") << width;
    }
}

// A terminal made narrower or wider during the run: the row the cursor is
// on and every row after it are drawn at the new width; the rows before it
// are the terminal's to rewrap. The run is caught waiting for a file that
// another run holds locked, its screen up to date; the terminal is resized
// then, and the lock let go.
TEST(Terminal, AResizedTerminalIsDrawnAtItsNewWidth) {
    REQUIRE_TOOL("tmux");
    testfs::TempDir tmp;
    PutTwinTrees(tmp.path);
    testfs::RunResult piped = testprog::Virazap({"PIPE", "/REPAIR"}, tmp.path);
    ASSERT_EQ(piped.status, 1);
    const std::string waits = "Scanning : TTYS\\Z2.EXE\nFound strain of W95.CIH1.x !";
    std::string expected = Renamed(piped.out);
    ASSERT_NE(expected.find(waits), std::string::npos) << expected;
    size_t row = size_t(std::count(expected.begin(), expected.begin() + long(expected.find(waits)), '\n')) + 1;
    struct Case {
        int from, to;
    } cases[] = {{80, 20}, {80, 36}, {30, 80}, {36, 20}};
    int round = 0;
    for (const Case& c : cases) {
        PutTwinTrees(tmp.path);
        int locked = testfs::HoldWriteLock(tmp.path + "/TTYS/Z2.EXE");
        // A server of its own each round: the last one may still be ending.
        Tmux t{tmp.path + "/tmux" + std::to_string(++round) + ".sock"};
        ASSERT_TRUE(t.Start("cd '" + tmp.path + "' && " + testprog::ShellCommand() +
                                " TTYS /REPAIR; echo EXIT=\\$?; sleep 60",
                            c.from));
        std::string screen = t.WaitFor(CutLines(waits, size_t(c.from)));
        ASSERT_NE(screen.find(CutLines(waits, size_t(c.from))), std::string::npos) << screen;
        t.Out("resize-window -x " + std::to_string(c.to));
        for (int i = 0; i < 500 && Trimmed(t.Out("display -p '#{pane_width}'")) != std::to_string(c.to); i++)
            usleep(20000);
        close(locked);
        screen = t.WaitFor("EXIT=", "-J -S -100");
        EXPECT_EQ(Trimmed(screen), Trimmed(CutLines(expected, size_t(c.from), row, size_t(c.to))) + "\nEXIT=1")
            << c.from << " to " << c.to;
    }
}

// A drive that is not there says why on standard error, the same terminal
// as the screen: the line takes a row of its own, and the screen drawn
// after it stays what the transcript says.
TEST(Terminal, WhyADriveIsNotThereTakesARowOfItsOwn) {
    REQUIRE_TOOL("tmux");
    testfs::TempDir tmp;
    for (const char* tree : {"/PIPE", "/TTY"}) {
        testfs::MakeDirs(tmp.path + tree);
        for (int i = 0; i < 4; i++)
            testfs::WriteFile(tmp.path + tree + "/B" + std::to_string(i) + ".EXE", Program(i % 2 == 0));
    }
    std::string image = tmp.path + "/none.img";
    testfs::RunResult piped = testfs::Run({"sh", "-c", "exec \"$0\" 'T:\\' PIPE 2>/dev/null", VIRAZAP_BIN},
                                          tmp.path, {"VIRAZAP_DRIVE_T=" + image});
    ASSERT_EQ(piped.status, 1) << "two of the files are infected";
    Tmux t{tmp.path + "/tmux.sock"};
    std::string run = std::string("cd '") + tmp.path + "' && VIRAZAP_DRIVE_T='" + image + "' " +
                      testprog::ShellCommand() + " 'T:\\\\' TTY; echo EXIT=\\$?; sleep 60";
    ASSERT_TRUE(t.Start(run));
    std::string screen = t.WaitFor("EXIT=", "-J -S -100");
    std::string expected = piped.out;
    for (size_t at; (at = expected.find("PIPE")) != std::string::npos;) expected.replace(at, 4, "TTY");
    expected.insert(expected.find("Error : Path not found"), "Drive T: " + image + ": not found\n");
    EXPECT_EQ(Trimmed(screen), Trimmed(expected) + "\nEXIT=1");
}

}  // namespace
